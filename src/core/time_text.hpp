#pragma once
// Date-times written as text by web services and stream playlists.
#include <optional>
#include <string_view>

namespace wc {

// "YYYY-MM-DD(T|t| )HH:MM:SS[.fraction](Z|z|+HH:MM|-HH:MM)" as Unix seconds, to the millisecond.
// The offset's colon may be left out ("+0000"), as HLS packagers write it. None for anything
// else, including dates that do not exist.
std::optional<double> parse_rfc3339_seconds(std::string_view text);

}  // namespace wc
