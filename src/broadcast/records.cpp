/*
 * Converts the monitor's stations, live status and settings to and from JSON. The two readers
 * differ in strictness: a station that does not fit is refused with a text saying why, while
 * settings that do not fit silently become the defaults. The writers use ordered objects, so keys
 * come out in the order they are set here. Station keys and mode words are spelled the same in
 * reader and writer and must change together.
 */
#include "broadcast/records.hpp"

#include <cmath>
#include <system_error>
#include <nlohmann/json.hpp>

#include "core/json_describe.hpp"
#include "core/json_store.hpp"
#include "core/json_strict.hpp"

namespace wc::broadcast {
namespace {

using Json = nlohmann::json;

std::string refused(std::string_view key, std::string_view expected, const Json& value) {
  return "\"" + std::string(key) + "\": " + invalid_type_text(value, expected);
}

// Reads an optional key into `out`; a present value of the wrong type refuses.
template <class T>
bool take(const Json& object, std::string_view key, T& out, std::string& error) {
  // An absent key leaves `out` untouched, so the caller's initial value acts as the default. A
  // null counts as present and is refused.
  auto found = object.find(std::string(key));
  if (found == object.end()) return true;
  const Json& value = *found;
  if constexpr (std::is_same_v<T, std::string>) {
    // The comma expression stores the message and returns false in one statement.
    if (!value.is_string()) return error = refused(key, "a string", value), false;
    out = value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return error = refused(key, "a boolean", value), false;
    out = value.get<bool>();
  } else {
    if (!value.is_number()) return error = refused(key, "a number", value), false;
    out = value.get<double>();
  }
  return true;
}

}  // namespace

// Reports the first problem only. Presence of the three required keys is checked before any type,
// so {"id": 5} is refused for its missing `name`, not for the number. Unknown keys are ignored,
// and empty strings are accepted.
std::expected<MonitoredStation, std::string> read_monitored_station(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type_text(value, "a station object"));
  MonitoredStation station;
  std::string error;
  for (const char* key : {"id", "name", "streamUrl"})
    if (!value.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
  // Read as text first, because the enum needs its own check; "economy" leaves the station's mode
  // at its initial value.
  std::string mode = "economy";
  // The chain stops at the first `take` that fails, so `error` holds that field's message.
  if (!take(value, "id", station.id, error) || !take(value, "name", station.name, error) ||
      !take(value, "streamUrl", station.stream_url, error) || !take(value, "country", station.country, error) ||
      !take(value, "mode", mode, error) || !take(value, "group", station.group, error) ||
      !take(value, "addedAt", station.added_at, error) || !take(value, "isOwn", station.is_own, error) ||
      !take(value, "isPaused", station.is_paused, error))
    return std::unexpected(error);
  if (mode == "precise")
    station.mode = MonitorMode::precise;
  else if (mode != "economy")
    return std::unexpected("\"mode\": unknown variant `" + mode + "`, expected `economy` or `precise`");
  return station;
}

// JSON has no form for NaN or infinity, so they are written as an explicit null.
nlohmann::ordered_json json_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

nlohmann::ordered_json monitored_station_json(const MonitoredStation& station) {
  nlohmann::ordered_json out;
  out["id"] = station.id;
  out["name"] = station.name;
  out["streamUrl"] = station.stream_url;
  out["country"] = station.country;
  out["mode"] = station.mode == MonitorMode::precise ? "precise" : "economy";
  out["group"] = station.group;
  out["addedAt"] = json_number(station.added_at);
  out["isOwn"] = station.is_own;
  out["isPaused"] = station.is_paused;
  return out;
}

std::string_view stream_state_word(StreamState state) {
  switch (state) {
    case StreamState::online: return "online";
    case StreamState::no_titles: return "no_titles";
    case StreamState::offline: return "offline";
  }
  // Reached only by a value outside the enum. With no default case in the switch, compilers can
  // warn when a new state is left out.
  return "offline";
}

// A missing state or listener count becomes null, which keeps "not known" apart from "offline" and
// from a count of 0.
nlohmann::ordered_json live_status_json(const StationLiveStatus& live) {
  nlohmann::ordered_json out;
  out["state"] = live.state ? nlohmann::ordered_json(std::string(stream_state_word(*live.state))) : nullptr;
  out["title"] = live.title;
  out["lastCheck"] = json_number(live.last_check);
  out["listeners"] = live.listeners ? nlohmann::ordered_json(*live.listeners) : nullptr;
  return out;
}

// All or nothing: one bad value discards the good ones too, so {"monitoring": true,
// "retentionMonths": -1} gives plain defaults. Repeated keys and text that is not an object do the
// same. Missing keys keep their default and unknown keys are skipped.
BroadcastSettings parse_broadcast_settings(std::string_view text) {
  const BroadcastSettings defaults;
  auto parsed = parse_json_refusing_duplicates(text);
  if (!parsed || !parsed->is_object()) return defaults;
  BroadcastSettings settings;
  for (const auto& [key, value] : parsed->items()) {
    if (key == "monitoring" || key == "notifyOutages") {
      if (!value.is_boolean()) return defaults;
      (key == "monitoring" ? settings.monitoring : settings.notify_outages) = value.get<bool>();
    } else if (key == "retentionMonths") {
      // Negative and fractional numbers are of the wrong type.
      if (!value.is_number_unsigned()) return defaults;
      // A whole number written as 12.0 does not get this far, since it parses as floating point.
      settings.retention_months = value.get<std::uint64_t>();
    }
  }
  return settings;
}

// A file that cannot be read, as before the first save, gives the defaults without an error.
BroadcastSettings load_broadcast_settings(const std::filesystem::path& file) {
  auto text = read_text_file(file);
  if (!text) return {};
  return parse_broadcast_settings(*text);
}

void save_broadcast_settings(const std::filesystem::path& file, const BroadcastSettings& settings) {
  nlohmann::ordered_json out;
  out["monitoring"] = settings.monitoring;
  out["notifyOutages"] = settings.notify_outages;
  out["retentionMonths"] = settings.retention_months;
  // A failure to create the folder is not handled here, because the write that follows then fails
  // as well.
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  (void)write_json_atomic(file, out);  // a failed write keeps the previous file, as is
}

}  // namespace wc::broadcast
