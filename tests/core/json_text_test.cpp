/*
 * Compares the functions that append JSON strings and numbers to a buffer with the JSON library's
 * own dump of the same values.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "core/json_text.hpp"

// The hand-written text must be what the JSON library writes for the same value: pages and
// scripts read answers of both kinds.
TEST(JsonText, WritesWhatTheJsonLibraryWrites) {
  // The NUL text needs an explicit length, or it would end at its first byte. One literal is split
  // before "de" because the hex escape would otherwise take in those letters.
  const std::string_view texts[] = {
      "", "plain", "quote \" and back\\slash", "\b\f\n\r\t", std::string_view("\x00\x01\x1f", 3), "\x7f",
      "\xC3\xBCn\xC3\xAF c\xC3\xB6" "de \xF0\x9F\x8E\xB5", "</script><img src=x onerror=alert(1)>", "tail\\",
  };
  for (auto text : texts) {
    std::string out;
    wc::append_json_string(out, text);
    EXPECT_EQ(out, nlohmann::json(std::string(text)).dump()) << text;
  }
  // NaN and infinity come out as null, and negative zero keeps its sign.
  const double numbers[] = {0.0, -0.0, 120.0, 239.99999999999997, 0.1, -1.5, 1e21, 1e-7, 123456789012345680.0,
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  for (double number : numbers) {
    std::string out;
    wc::append_json_number(out, number);
    EXPECT_EQ(out, nlohmann::json(number).dump()) << number;
  }
  for (std::int64_t number : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max()}) {
    // Starting from "x" shows that the text is appended, not assigned.
    std::string out = "x";
    wc::append_json_integer(out, number);
    EXPECT_EQ(out, "x" + nlohmann::json(number).dump());
  }
}
