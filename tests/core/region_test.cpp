/*
 * Checks that text yields an upper-cased region code only when trimming leaves exactly two ASCII
 * letters: "  de\t" gives "DE", while "d e" gives nothing.
 */
#include <gtest/gtest.h>

#include "core/region.hpp"

namespace wc {
namespace {

TEST(RegionCode, IsTwoAsciiLettersUpperCased) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  de\t", "DE"}, {"At", "AT"},       {"deu", std::nullopt},       {"d1", std::nullopt},
      {"", std::nullopt}, {"  ", std::nullopt}, {"\xC3\xA9" "a", std::nullopt}, {"d e", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(region_code_from_text(text), expected) << '"' << text << '"';
}

}  // namespace
}  // namespace wc
