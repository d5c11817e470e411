#pragma once
// The broadcast monitor's records: a monitored station, the outcome of one check, a
// station's live status and the settings file "broadcast.json", each next to its reader
// and writer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace wc::broadcast {

// Stations are checked in rounds (economy) or watched over one open connection (precise).
enum class MonitorMode : std::uint8_t { economy, precise };

struct MonitoredStation {
  std::string id;
  std::string name;
  std::string stream_url;
  std::string country;
  MonitorMode mode = MonitorMode::economy;
  std::string group;
  double added_at = 0;
  bool is_own = false;
  bool is_paused = false;
};

// Reads a station as the front end sends it: "id", "name" and "streamUrl" required, unknown
// keys ignored, a "mode" other than the two words refuses the record.
std::expected<MonitoredStation, std::string> read_monitored_station(const nlohmann::json& value);
nlohmann::ordered_json monitored_station_json(const MonitoredStation& station);

enum class StreamState : std::uint8_t { online, no_titles, offline };
std::string_view stream_state_word(StreamState state);

struct ProbeOutcome {
  StreamState state = StreamState::offline;
  std::string title;  // empty: no title
};

struct StationLiveStatus {
  std::optional<StreamState> state;
  std::string title;
  double last_check = 0;
  std::optional<std::int64_t> listeners;
  std::optional<double> offline_since;
  bool outage_notified = false;
};

nlohmann::ordered_json live_status_json(const StationLiveStatus& live);

struct BroadcastSettings {
  bool monitoring = false;
  bool notify_outages = true;
  std::uint64_t retention_months = 13;
};

// A file that is missing, unreadable, not one JSON object, names a key twice or holds a
// value of the wrong type reads as all defaults.
BroadcastSettings load_broadcast_settings(const std::filesystem::path& file);
BroadcastSettings parse_broadcast_settings(std::string_view text);
// Written through the atomic writer, so a crash or a full disk keeps the previous file.
void save_broadcast_settings(const std::filesystem::path& file, const BroadcastSettings& settings);

// A JSON number, or null when not finite.
nlohmann::ordered_json json_number(double value);

}  // namespace wc::broadcast
