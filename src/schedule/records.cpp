/*
 * Turns planned recordings into JSON and back, refusing bad input instead of repairing it. Text
 * enters through schedule_list_from_text, which hands each array element to
 * read_scheduled_recording, which calls read_field key by key; the first fault ends the reading
 * and travels up as a text, gaining the entry's index on the way. The word tables serve both
 * directions, indexed by enum value, while the key table sets the field positions for reading.
 */
#include "schedule/records.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_describe.hpp"
#include "core/json_strict.hpp"

namespace wc::schedule {
namespace {

using Json = nlohmann::json;
using Fault = std::unexpected<std::string>;

// The words must stand in the order of the enumerators: the reader casts an index to the enum and
// the writer indexes by the enum. "weekly" sits at 2, as does RepeatRule::weekly; a word inserted
// in one place only would shift those after it.
constexpr std::array<std::string_view, 2> kModes = {"splitTracks", "fullShow"};
constexpr std::array<std::string_view, 6> kRules = {"none", "daily", "weekly", "weekdays", "monthlyDate",
                                                    "monthlyWeekday"};
// This is the order of the array form and of the case numbers in read_field. The first five are
// the required ones, so an optional key must not come before position 5.
constexpr std::array<const char*, 9> kKeys = {"id",         "station",    "start",       "end",       "mode",
                                              "repeatRule", "repeatDays", "repeatEvery", "monthlyNth"};

std::string in_key(std::string_view key, std::string message) { return fmt::format("{}: {}", key, message); }

template <std::size_t N>
std::expected<std::size_t, std::string> read_variant(const Json& value, const std::array<std::string_view, N>& names) {
  if (!value.is_string()) return Fault(invalid_type_text(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return i;
  std::string allowed;
  for (std::size_t i = 0; i < N; ++i) allowed += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  return Fault(fmt::format("unknown variant `{}`, expected one of {}", text, allowed));
}

// An integer of the target type; fractions, wrong types and values out of range refuse.
template <class T>
std::expected<T, std::string> read_integer(const Json& value, std::string_view type_name) {
  // is_number_integer is true for unsigned values as well, so this test has to come first;
  // otherwise a value above the i64 range would be read as signed. For u8 the limit is 255: 255
  // passes, 256 is refused before the cast could cut it to 0.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return Fault(invalid_value_text(value, type_name));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return Fault(invalid_value_text(value, type_name));
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        return Fault(invalid_value_text(value, type_name));
    }
    return static_cast<T>(v);
  }
  return Fault(invalid_type_text(value, type_name));
}

// One field by its position in key order.
std::expected<void, std::string> read_field(ScheduledRecording& entry, std::size_t index, const Json& value) {
  auto fail = [&](std::string message) { return Fault(in_key(kKeys[index], std::move(message))); };
  switch (index) {
    case 0:
      if (!value.is_string()) return fail(invalid_type_text(value, "a string"));
      entry.id = value.get<std::string>();
      return {};
    case 1: {
      auto station = read_station(value);
      if (!station) return fail(station.error());
      entry.station = std::move(*station);
      return {};
    }
    case 2:
    case 3: {
      auto seconds = read_integer<std::int64_t>(value, "i64");
      if (!seconds) return fail(seconds.error());
      (index == 2 ? entry.start : entry.end) = *seconds;
      return {};
    }
    case 4: {
      auto mode = read_variant(value, kModes);
      if (!mode) return fail(mode.error());
      entry.mode = static_cast<ScheduleMode>(*mode);
      return {};
    }
    case 5: {
      auto rule = read_variant(value, kRules);
      if (!rule) return fail(rule.error());
      entry.repeatRule = static_cast<RepeatRule>(*rule);
      return {};
    }
    case 6: {
      if (!value.is_array()) return fail(invalid_type_text(value, "a sequence"));
      entry.repeatDays.clear();
      for (const auto& day : value) {
        auto d = read_integer<std::uint8_t>(day, "u8");
        if (!d) return fail(d.error());
        entry.repeatDays.push_back(*d);
      }
      return {};
    }
    case 7: {
      auto every = read_integer<std::uint32_t>(value, "u32");
      if (!every) return fail(every.error());
      entry.repeatEvery = *every;
      return {};
    }
    default: {
      auto nth = read_integer<std::int8_t>(value, "i8");
      if (!nth) return fail(nth.error());
      entry.monthlyNth = *nth;
      return {};
    }
  }
}

}  // namespace

ScheduleRead read_scheduled_recording(const nlohmann::json& value) {
  ScheduledRecording entry;
  if (value.is_array()) {
    // Five is the least because positions 0 to 4 are required. With seven values, repeatEvery and
    // monthlyNth keep their defaults of 1 and 0. slotTime has no position and stays empty in this
    // form.
    if (value.size() < 5 || value.size() > kKeys.size())
      return Fault(fmt::format("invalid length {}, expected struct ScheduledRecording with 9 elements", value.size()));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = read_field(entry, i, value[i]); !read) return Fault(read.error());
    return entry;
  }
  if (!value.is_object()) return Fault(invalid_type_text(value, "struct ScheduledRecording"));
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    auto found = value.find(kKeys[i]);
    if (found == value.end()) {
      // Only an absent optional key takes its default. A repeatEvery that is present but null goes
      // to read_field and is refused there for its type.
      if (i < 5) return Fault(fmt::format("missing field `{}`", kKeys[i]));
      continue;
    }
    if (auto read = read_field(entry, i, *found); !read) return Fault(read.error());
  }
  // Unlike with repeatEvery, null counts as absent here. The range is one day, 0 to 86399: 7200 is
  // 02:00, while 86400 would be the next midnight and refuses the entry.
  if (auto found = value.find("slotTime"); found != value.end() && !found->is_null()) {
    auto seconds = read_integer<std::int32_t>(*found, "i32");
    if (!seconds || *seconds < 0 || *seconds >= 86400)
      return Fault(in_key("slotTime", invalid_value_text(*found, "seconds of a day")));
    entry.slotTime = *seconds;
  }
  return entry;
}

std::expected<std::vector<ScheduledRecording>, std::string> schedule_list_from_text(std::string_view text) {
  auto parsed = parse_json_refusing_duplicates(text);
  if (!parsed) return Fault(parsed.error());
  if (!parsed->is_array()) return Fault(invalid_type_text(*parsed, "a sequence"));
  std::vector<ScheduledRecording> entries;
  entries.reserve(parsed->size());
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    auto entry = read_scheduled_recording((*parsed)[i]);
    if (!entry) return Fault(fmt::format("entry {}: {}", i, entry.error()));
    entries.push_back(std::move(*entry));
  }
  return entries;
}

nlohmann::ordered_json scheduled_recording_json(const ScheduledRecording& entry) {
  nlohmann::ordered_json out;
  out["id"] = entry.id;
  out["station"] = station_json(entry.station);
  out["start"] = entry.start;
  out["end"] = entry.end;
  out["mode"] = mode_word(entry.mode);
  out["repeatRule"] = repeat_word(entry.repeatRule);
  // Created before the loop so that an entry without days still carries the key, with an empty
  // array.
  out["repeatDays"] = nlohmann::ordered_json::array();
  for (auto day : entry.repeatDays) out["repeatDays"].push_back(day);
  out["repeatEvery"] = entry.repeatEvery;
  out["monthlyNth"] = entry.monthlyNth;
  // Left out when unset, so the entry reads back without it and its start's time of day goes on
  // counting.
  if (entry.slotTime) out["slotTime"] = *entry.slotTime;
  return out;
}

nlohmann::ordered_json schedule_list_json(std::span<const ScheduledRecording> entries) {
  // Made an array explicitly, since a default-made value is null: an empty list would then be
  // written as null, which schedule_list_from_text refuses.
  auto out = nlohmann::ordered_json::array();
  for (const auto& entry : entries) out.push_back(scheduled_recording_json(entry));
  return out;
}

// There is no bounds check, so the value must be one of the named enumerators, as it is after
// read_variant.
std::string_view mode_word(ScheduleMode mode) { return kModes[static_cast<std::size_t>(mode)]; }
std::string_view repeat_word(RepeatRule rule) { return kRules[static_cast<std::size_t>(rule)]; }

}  // namespace wc::schedule
