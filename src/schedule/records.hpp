#pragma once
// A planned recording of a station: one slot (its current or next occurrence) and the rule
// by which it repeats. The JSON form is the one of sniper_schedule.json, of the commands'
// answers and of "sniper-changed".
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "stations/station.hpp"

namespace wc::schedule {

enum class ScheduleMode : std::uint8_t { split_tracks, full_show };
enum class RepeatRule : std::uint8_t { none, daily, weekly, weekdays, monthly_date, monthly_weekday };

struct ScheduledRecording {
  std::string id;
  Station station;
  std::int64_t start = 0;  // Unix seconds
  std::int64_t end = 0;
  ScheduleMode mode = ScheduleMode::split_tracks;
  RepeatRule repeatRule = RepeatRule::none;
  std::vector<std::uint8_t> repeatDays;  // 1 = Monday ... 7 = Sunday; empty: Monday to Friday
  std::uint32_t repeatEvery = 1;         // weeks, for weekly and weekdays; 0 counts as 1
  std::int8_t monthlyNth = 0;            // 1..5 (0 counts as 1), negative: the last
  // "slotTime": the local time of day (seconds) the user planned. A start moved out of a
  // skipped hour keeps the planned time here, so later occurrences return to it. None in
  // entries written before it existed: the start's own local time of day counts.
  std::optional<std::int32_t> slotTime;

  bool operator==(const ScheduledRecording&) const = default;
};

using ScheduleRead = std::expected<ScheduledRecording, std::string>;

// The one reader of an entry: an object (unknown keys ignored; "id", "station", "start",
// "end", "mode" required), or an array of five to nine values in key order. Enumerations are
// matched exactly; a value out of range refuses the entry. Repeated keys are refused by the
// text readers below (a parsed value no longer shows them).
ScheduleRead read_scheduled_recording(const nlohmann::json& value);

// The entries of sniper_schedule.json: one array; any bad entry refuses the whole text.
std::expected<std::vector<ScheduledRecording>, std::string> schedule_list_from_text(std::string_view text);

nlohmann::ordered_json scheduled_recording_json(const ScheduledRecording& entry);
nlohmann::ordered_json schedule_list_json(std::span<const ScheduledRecording> entries);

std::string_view mode_word(ScheduleMode mode);
std::string_view repeat_word(RepeatRule rule);

}  // namespace wc::schedule
