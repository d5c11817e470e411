#pragma once
// The user's settings: one process-wide record, loaded from settings.json in the data
// folder on first use and written back whole by `save_settings`. Readers take a copy;
// writers change their own fields through `settings_update` and then save.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace wc {

// Recording options, globally and per station. Stored as given; `normalize_engine_settings`
// applies the limits when they are taken for use.
struct EngineSettings {
  std::int64_t leadInSec = 0;
  std::int64_t leadOutSec = 0;
  std::int64_t minDurationSec = 45;
  bool skipJingles = true;
  bool lossless = false;
  bool continuous = false;
  bool songsNeedSeparator = false;
  std::vector<std::string> ignoreTitles;
  bool allowInvalidCerts = false;
  bool bbcTitles = false;

  bool operator==(const EngineSettings&) const = default;
};

struct Settings {
  std::optional<std::string> radioSaveDir;
  std::optional<std::string> namePattern;
  std::optional<std::string> folderPattern;
  EngineSettings engine;
  // Keyed by station id; sorted so that saving twice gives the same file.
  std::map<std::string, EngineSettings, std::less<>> engineStations;
  bool trayShow = true;
  bool keepRunning = false;
  bool lidEnabled = false;
  bool lidOffered = false;
  std::optional<bool> telemetryEnabled;  // none: the user has not decided

  bool operator==(const Settings&) const = default;
};

// Strict readers: an object (known keys and their snake_case aliases, unknown keys skipped,
// a key given twice refused) or an array of the values in key order. Any fault fails the
// whole value with INVALID_VALUE and a message naming the place.
Result<Settings> settings_from_text(std::string_view text);
Result<Settings> settings_from_json(const nlohmann::json& value);
Result<Settings> settings_from_json(const nlohmann::ordered_json& value);
Result<EngineSettings> engine_settings_from_json(const nlohmann::json& value);
Result<EngineSettings> engine_settings_from_json(const nlohmann::ordered_json& value);

// Writers, keys in their fixed order; absent values are null.
void to_json(nlohmann::ordered_json& json, const EngineSettings& engine);
void to_json(nlohmann::ordered_json& json, const Settings& settings);
std::string settings_pretty(const Settings& settings);   // the file
std::string settings_compact(const Settings& settings);  // command answers

// Lead-in and lead-out clamped to 0..30 s, minimum duration to 0..600 s, ignore entries
// trimmed, blank ones dropped, at most 100 kept.
EngineSettings normalize_engine_settings(EngineSettings engine);
// The station's own options when it has an entry under exactly that id, else the global
// ones; normalised either way.
EngineSettings engine_settings_for_station(std::string_view station_id);

// data folder + "settings.json"; creates the data folder.
std::filesystem::path settings_path();

Settings settings_read();
// Applies `change` under the write lock. Do no I/O inside; call `save_settings` afterwards.
void settings_update(const std::function<void(Settings&)>& change);
// Writes the current record. Saves are serialised, so the last one writes the latest state.
// An unreadable settings.json found at load is moved aside as settings.corrupt.json before
// it is first replaced. Fails with FILE_SAVE_FAILED; the record in memory keeps its values.
Status save_settings();

// Forgets the record so that the next use loads it again (tests switch data folders).
void settings_reset_for_tests();

}  // namespace wc
