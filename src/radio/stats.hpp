#pragma once
// Counts of stored recordings per station, kept in recording_stats.json in the data folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.hpp"

namespace wc::radio {

struct RecordingStats {
  std::uint64_t total = 0;
  std::map<std::string, std::uint64_t, std::less<>> byDay;      // local "%Y-%m-%d"
  std::map<std::string, std::uint64_t, std::less<>> byStation;  // by station name
  std::uint64_t todayCount = 0;  // as the file had it; updates leave it alone

  bool operator==(const RecordingStats&) const = default;
};

// The file's content; anything not exactly of this shape (a key twice, a negative or
// fractional count, a byte-order mark, no JSON at all) reads as the empty record.
RecordingStats recording_stats_from_text(std::string_view text);
// Compact: "total", "byDay", "byStation", "todayCount".
std::string recording_stats_text(const RecordingStats& stats);

std::filesystem::path recording_stats_path();
std::string stats_today_key(const Clock& clock = system_clock());

// Counts one stored track for today and the station and writes the file; failures only logged.
void record_stats_update(std::string_view station_name, const Clock& clock = system_clock());
// The answer of `recording_stats`: the counts, with "todayCount" for today's date.
nlohmann::ordered_json recording_stats_json(const Clock& clock = system_clock());

// Forgets the counts in memory so that the next use reads the file again (tests).
void recording_stats_reset_for_tests();

}  // namespace wc::radio
