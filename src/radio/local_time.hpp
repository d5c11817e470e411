#pragma once
// Local calendar times of recordings: file names, show titles and the day keys of the counts.
#include <ctime>
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.hpp"

namespace wc::radio {

// The local date and time of a Unix time; none outside what the calendar can hold.
std::optional<std::tm> unix_to_local_datetime(std::int64_t unix_seconds);

// `format` (strftime) of a Unix time in local time; empty when the time cannot be shown.
std::string local_time_text(std::int64_t unix_seconds, const char* format);
std::string local_time_text(Clock::WallTime time, const char* format);

}  // namespace wc::radio
