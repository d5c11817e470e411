#pragma once
// The user's station logos and station groups: one `StationMeta` per process, kept in
// station-meta.json in the data folder. Every writer takes the store lock, changes, saves
// while still locked, copies, releases and then announces "station-meta-changed" with the
// copy; nothing is written or announced when nothing changed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "shell/events.hpp"
#include "stations/station.hpp"

namespace wc::stations {

inline constexpr const char* kStationMetaChanged = "station-meta-changed";
// More groups are never created; a file with more loads in full.
inline constexpr std::size_t kMaxStationGroups = 200;
inline constexpr std::size_t kMaxGroupNameLength = 60;  // characters
inline constexpr std::size_t kMaxLogoUrlBytes = 2048;
inline constexpr std::size_t kMaxLogoDataBytes = 1'500'000;

struct StationGroup {
  std::string id;  // a random UUID made at creation, never changed
  std::string name;
  // Added and removed together by the commands; a file may hold lists that do not match.
  std::vector<std::string> stationIds;
  std::vector<Station> stations;  // each member as it was when added or last edited
};

struct StationMeta {
  std::map<std::string, std::string, std::less<>> logos;  // station id -> logo
  std::vector<StationGroup> groups;                       // in display order
};

// The data folder joined with "station-meta.json".
std::filesystem::path station_meta_path();

// An http(s) address of at most 2048 bytes without white space, or a PNG, JPEG, WebP or GIF
// base64 data address of at most 1,500,000 bytes; the scheme compared without case.
bool station_logo_is_valid(std::string_view text);

// White-space runs become one blank, ends trimmed, cut to 60 characters; none when empty.
std::optional<std::string> normalize_group_name(std::string_view text);

// The file's form: an object with optional "logos" and "groups" (other keys ignored) or the
// array [logos, groups]; groups likewise as an object or an array of their four fields, their
// stations read strictly. Fails with INVALID_VALUE. Nothing is cleaned up here.
Result<StationMeta> station_meta_from_json(const nlohmann::json& value);
void to_json(nlohmann::ordered_json& json, const StationGroup& group);
void to_json(nlohmann::ordered_json& json, const StationMeta& meta);

// The file's meta with invalid logos and groups without id or name dropped. Missing file:
// empty. Any other failure moves the file aside as station-meta.corrupt.json: empty.
StationMeta load_station_meta(const std::filesystem::path& file);
void save_station_meta(const std::filesystem::path& file, const StationMeta& meta);

class StationMetaStore {
 public:
  // The file is read on the first access, whichever operation comes first.
  explicit StationMetaStore(std::filesystem::path file);
  StationMetaStore(const StationMetaStore&) = delete;
  StationMetaStore& operator=(const StationMetaStore&) = delete;

  StationMeta snapshot();

  // One change sequence. `edit` changes the meta and answers whether it changed; it must not
  // use the store itself (the lock is not re-entrant) nor take another store's lock.
  void change(shell::EventHub* events, const std::function<bool(StationMeta&)>& edit);

 private:
  void load_once();

  std::filesystem::path file_;
  std::once_flag loaded_;
  std::mutex lock_;
  StationMeta meta_;
};

// Removes the station's logo and hands it back.
std::optional<std::string> station_logo_take(StationMeta& meta, std::string_view station_id);

// False when the logo is refused; a logo that is null or blank removes the station's logo.
bool station_logo_set(StationMetaStore& store, shell::EventHub* events, std::string_view station_id,
                      const std::optional<std::string>& logo);
// The new group's id; none when the name is empty after normalising or 200 groups exist.
std::optional<std::string> station_group_create(StationMetaStore& store, shell::EventHub* events,
                                                std::string_view name, const std::optional<Station>& station);
void station_group_rename(StationMetaStore& store, shell::EventHub* events, std::string_view id,
                          std::string_view name);
void station_group_delete(StationMetaStore& store, shell::EventHub* events, std::string_view id);
// True when the station was added to the group; false when removed or the group is unknown.
bool station_group_toggle(StationMetaStore& store, shell::EventHub* events, std::string_view group_id,
                          const Station& station);
// Moves the group by `delta` places, stopping at either end.
void station_group_move(StationMetaStore& store, shell::EventHub* events, std::string_view id, std::int64_t delta);

}  // namespace wc::stations
