#pragma once
// Publication times and episode lengths as feeds write them: RFC 2822 and ISO forms, zone names
// instead of offsets, wrong day names, "h:mm:ss" and plain seconds. Both answer "no value"
// rather than failing.
#include <cstdint>
#include <optional>
#include <string_view>

namespace wc::podcasts {

// Unix seconds of the instant, or none.
std::optional<std::int64_t> parse_pub_date(std::string_view text);
// Seconds, never negative, infinite or NaN; 0 for unknown.
double parse_itunes_duration(std::string_view text);

// Strict RFC 2822 date-time ("[Tue, ]10 Jun 2003 04:00:00 +0200"); a day name that does not
// fit the date is refused.
std::optional<std::int64_t> parse_rfc2822(std::string_view text);

}  // namespace wc::podcasts
