#include <gtest/gtest.h>

#include "core/white_space.hpp"

TEST(WhiteSpace, TrimsUnicodeBlanksOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  a b\t\r\n", "a b"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8", "x"},  // no-break, ideographic, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero-width space is not white space
      {" \xFF ", "\xFF"},                           // broken UTF-8 is kept as it is
      {" \xC2", "\xC2"},
      {"", ""},
      {" \t ", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(wc::trim_white_space(in), out) << in;
  EXPECT_TRUE(wc::is_blank("\xC2\xA0 "));
  EXPECT_FALSE(wc::is_blank(" ."));
}
