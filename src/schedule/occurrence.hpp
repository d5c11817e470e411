#pragma once
// Where a repeating slot goes next: the next day its rule allows, at the planned local
// wall-clock time, with the same length in seconds, in a given time zone (the local one in
// the running program, named zones in tests).
#include <cstdint>
#include <optional>

#include "schedule/records.hpp"

namespace date {
class time_zone;
}

namespace wc::schedule {

// The entry moved to its first occurrence whose end lies after `now`; none for "none", for a
// rule that matches no day within its search window, and outside the calendar. The result
// carries the planned local time of day in `slotTime`.
std::optional<ScheduledRecording> next_occurrence(const ScheduledRecording& entry, std::int64_t now,
                                                  const date::time_zone& zone);

// The start of a new "weekdays" or "monthlyWeekday" entry moved to the first day (within 800)
// that fits its rule, the end by as much; other entries unchanged. Fills `slotTime` from the
// start when it is missing.
ScheduledRecording adjust_new_entry(ScheduledRecording entry, const date::time_zone& zone);

// The instant of a local date (days since 1970-01-01) and time of day: the earlier one in a
// repeated hour, one hour later in a skipped one; none when that does not exist either.
std::optional<std::int64_t> resolve_local_time(std::int64_t local_day, std::int32_t seconds_of_day,
                                               const date::time_zone& zone);

}  // namespace wc::schedule
