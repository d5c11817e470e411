/*
 * Parses a date-time strictly from left to right with one cursor, checks the ranges, and converts
 * the result to Unix seconds in UTC.
 */
#include "core/time_text.hpp"

#include <chrono>

namespace wc {

std::optional<double> parse_rfc3339_seconds(std::string_view text) {
  std::size_t at = 0;
  // Reads exactly count digits and moves the cursor only on success.
  auto digits = [&](std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at += count;
    return value;
  };
  // Consumes one character if it is any of the choices; otherwise the cursor stays, which lets
  // callers test for optional parts.
  auto literal = [&](std::string_view choices) {
    if (at >= text.size() || choices.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
  };

  auto year = digits(4);
  if (!year || !literal("-")) return std::nullopt;
  auto month = digits(2);
  if (!month || !literal("-")) return std::nullopt;
  auto day = digits(2);
  if (!day || !literal("Tt ")) return std::nullopt;
  auto hour = digits(2);
  if (!hour || !literal(":")) return std::nullopt;
  auto minute = digits(2);
  if (!minute || !literal(":")) return std::nullopt;
  auto second = digits(2);
  if (!second) return std::nullopt;
  int millis = 0;
  if (literal(".")) {
    std::size_t first = at;
    // The scale runs 100, 10, 1, then 0, so further digits are consumed but add nothing: ".5"
    // gives 500 and ".1239" gives 123.
    for (int scale = 100; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
      millis += (text[at] - '0') * scale;
    if (at == first) return std::nullopt;
  }
  int offset_minutes = 0;
  if (!literal("Zz")) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    int sign = text[at++] == '-' ? -1 : 1;
    auto offset_hours = digits(2);
    if (!offset_hours) return std::nullopt;
    literal(":");  // HLS packagers also write the offset without its colon
    auto offset_mins = digits(2);
    if (!offset_mins || *offset_hours > 23 || *offset_mins > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-02:30" gives -150.
    offset_minutes = sign * (*offset_hours * 60 + *offset_mins);
  }
  // Trailing text is rejected here. Second 60 is allowed for leap seconds and counts as the first
  // second of the next minute.
  if (at != text.size() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  auto days = std::chrono::sys_days(date).time_since_epoch().count();
  // Local time minus its offset is UTC: 1970-01-02T00:00:00+01:00 gives 86400 - 3600 = 82800.
  auto seconds = days * 86400LL + *hour * 3600LL + *minute * 60LL + *second - offset_minutes * 60LL;
  return static_cast<double>(seconds) + millis / 1000.0;
}

}  // namespace wc
