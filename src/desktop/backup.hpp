#pragma once
// The configuration backup: favourites, groups and logos, per-station recording options,
// schedules and settings, with the front end's recent stations and preferences, in one JSON
// file that moves to another machine. `read_bundle` is the one reader; export, inspect and
// import are the three commands' bodies.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace wc::shell {
class EventHub;
}
namespace wc::stations {
class FavoriteStationStore;
class StationMetaStore;
}  // namespace wc::stations

namespace wc::desktop {

inline constexpr const char* kBackupApp = "Wavecask Studio";
inline constexpr const char* kNotABackup = "not-a-backup";
// The parts in the order they are listed and applied.
inline constexpr std::array<const char*, 4> kBackupParts = {"stations", "stationSettings", "schedules", "settings"};
// A bundle is a small settings file: larger ones, and anything but a regular file, are refused.
inline constexpr std::uintmax_t kMaxBundleBytes = std::uintmax_t{64} << 20;
// Deeper than any record in a bundle; the front end's values are written back on import.
inline constexpr std::size_t kMaxBundleDepth = 64;
inline constexpr std::size_t kMaxRecentStations = 30;

struct Bundle {
  std::string app;
  std::uint32_t format = 0;
  std::string created;
  std::map<std::string, nlohmann::json> parts;
};

// The bundle at `path`; fails with "not-a-backup" or the system's message for a file that
// cannot be read (the message is the error's code).
Result<Bundle> read_bundle(const std::filesystem::path& path);

// RFC 3339 local time with its offset, fractions only when not zero (3, 6 or 9 digits).
std::string backup_created_text(std::chrono::system_clock::time_point at);

// What the backup reads and changes. The schedule hooks come from the schedule store; when
// they are empty the part "schedules" is neither written nor applied.
struct BackupStores {
  std::shared_ptr<stations::FavoriteStationStore> favorites;
  std::shared_ptr<stations::StationMetaStore> meta;
  shell::EventHub* events = nullptr;
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<nlohmann::json()> schedules;  // the list as an array
  // Adds the schedules whose ids the list does not hold; answers how many were added; emits
  // the list's change event.
  std::function<std::size_t(const nlohmann::json& schedules)> import_schedules;
};

// The file's text for the chosen parts (unknown names ignored).
std::string backup_text(const BackupStores& stores, const std::vector<std::string>& parts,
                        const nlohmann::json& frontend);
// Writes through an exclusive temporary file with an unpredictable name beside the target.
Status export_backup(const BackupStores& stores, const std::filesystem::path& path,
                     const std::vector<std::string>& parts, const nlohmann::json& frontend);

// {created, parts, stations, groups, stationSettings, schedules}
Result<nlohmann::ordered_json> inspect_backup(const std::filesystem::path& path);

// {stations, groups, stationSettings, schedules, settings, frontend[, notSaved]}
Result<nlohmann::ordered_json> import_backup(const BackupStores& stores, const std::filesystem::path& path,
                                             const std::vector<std::string>& parts);

// Whether an imported radio folder may be taken: absolute, an existing folder after links,
// and not inside a hidden folder.
bool radio_folder_importable(const std::string& folder);

}  // namespace wc::desktop
