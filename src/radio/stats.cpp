/*
 * Keeps one process-wide set of recording counts that mirrors a JSON file. The first use reads the
 * file under the store's mutex; later uses work on the copy in memory, so an outside change to the
 * file goes unnoticed and the next update overwrites it. An update raises the total, the day and
 * the station together, then writes the whole record out.
 */
#include "radio/stats.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include <spdlog/spdlog.h>

#include "core/folders.hpp"
#include "core/json_store.hpp"
#include "core/json_strict.hpp"
#include "radio/local_time.hpp"
#include "stations/station.hpp"

namespace wc::radio {
namespace {

struct StatsStore {
  std::mutex mutex;
  std::optional<RecordingStats> stats;
};

StatsStore& store() {
  static StatsStore instance;
  return instance;
}

// Under the store's lock.
RecordingStats& loaded(StatsStore& s) {
  if (!s.stats) {
    // No text to read starts the counts at zero, and so does text the parser rejects; the next
    // update then replaces that file.
    auto text = read_text_file(recording_stats_path());
    s.stats = text ? recording_stats_from_text(*text) : RecordingStats{};
  }
  return *s.stats;
}

bool read_count(const nlohmann::json& value, std::uint64_t& count) {
  // The JSON parser stores 3 as unsigned, but -3 as signed and 3.0 as floating point, so those two
  // are refused.
  if (!value.is_number_unsigned()) return false;
  count = value.get<std::uint64_t>();
  return true;
}

bool read_counts(const nlohmann::json& value, std::map<std::string, std::uint64_t, std::less<>>& counts) {
  if (!value.is_object()) return false;
  // `counts[key]` adds the entry before its value is checked, so a refusal leaves the map half
  // filled; the caller must discard it.
  for (const auto& [key, count] : value.items())
    if (!read_count(count, counts[key])) return false;
  return true;
}

}  // namespace

RecordingStats recording_stats_from_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return {};
  const auto parsed = parse_json_refusing_duplicates(text);
  if (!parsed || !parsed->is_object()) return {};
  RecordingStats stats;
  // An absent key keeps its zero or empty default, but one bad value drops everything:
  // {"total":5,"todayCount":-1} yields a total of 0.
  bool ok = true;
  if (auto it = parsed->find("total"); it != parsed->end()) ok = ok && read_count(*it, stats.total);
  if (auto it = parsed->find("byDay"); it != parsed->end()) ok = ok && read_counts(*it, stats.byDay);
  if (auto it = parsed->find("byStation"); it != parsed->end()) ok = ok && read_counts(*it, stats.byStation);
  if (auto it = parsed->find("todayCount"); it != parsed->end()) ok = ok && read_count(*it, stats.todayCount);
  return ok ? stats : RecordingStats{};
}

namespace {

nlohmann::ordered_json stats_value(const RecordingStats& stats) {
  nlohmann::ordered_json json;
  json["total"] = stats.total;
  // Set up front so that an empty map is written as {} instead of the key being absent.
  json["byDay"] = nlohmann::ordered_json::object();
  for (const auto& [day, count] : stats.byDay) json["byDay"][day] = count;
  json["byStation"] = nlohmann::ordered_json::object();
  for (const auto& [station, count] : stats.byStation) json["byStation"][station] = count;
  json["todayCount"] = stats.todayCount;
  return json;
}

}  // namespace

std::string recording_stats_text(const RecordingStats& stats) { return compact_json(stats_value(stats)); }

std::filesystem::path recording_stats_path() { return data_dir() / "recording_stats.json"; }

std::string stats_today_key(const Clock& clock) { return local_time_text(clock.now(), "%Y-%m-%d"); }

void record_stats_update(std::string_view station_name, const Clock& clock) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  auto& stats = loaded(s);
  // The counts in memory stay raised when the write fails, so the next successful write includes
  // them.
  ++stats.total;
  ++stats.byDay[stats_today_key(clock)];
  ++stats.byStation[std::string(station_name)];
  // Written while the lock is held, so that two updates never write out of order.
  if (auto saved = write_text_atomic(recording_stats_path(), recording_stats_text(stats)); !saved)
    spdlog::warn("Recording counts not saved: {}", saved.error().text());
}

nlohmann::ordered_json recording_stats_json(const Clock& clock) {
  RecordingStats copy;
  {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    copy = loaded(s);
  }
  const auto today = copy.byDay.find(stats_today_key(clock));
  // A stored 7 from yesterday becomes 0 when `byDay` has no entry for today.
  copy.todayCount = today == copy.byDay.end() ? 0 : today->second;
  return stats_value(copy);
}

void recording_stats_reset_for_tests() {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.stats.reset();
}

}  // namespace wc::radio
