#pragma once
// The user's favourite stations: one ordered list per process, kept in favorites.json in
// the data folder under the radio directory's own key names. Every writer follows one
// change sequence: change lock, list lock, change, save while still locked, copy, release
// the list, announce "favorite-stations-changed" with the copy, release the change lock.
// Nothing is written or announced when nothing changed. Ids are unique within the list.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "shell/events.hpp"
#include "stations/station.hpp"

namespace wc::stations {

inline constexpr const char* kFavoriteStationsChanged = "favorite-stations-changed";

// The data folder joined with "favorites.json".
std::filesystem::path favorites_path();

// All nine fields equal; coordinates both absent or numerically equal (not-a-number never is).
bool station_eq(const Station& a, const Station& b);

// The file's exact text: {"stations": [...], "version": 1}, each station with the keys
// bitrate, codec, country, favicon (when not empty), geo_lat, geo_long (when present; null
// when not finite), name, stationuuid, url_resolved.
std::string favorites_file_text(const std::vector<Station>& list);

// The list in the file: the object form or a bare array, entries read as the directory's
// answers are (a later duplicate id dropped). Missing file: empty. Any other failure moves
// the file aside as favorites.corrupt.json and gives an empty list.
std::vector<Station> load_favorite_stations(const std::filesystem::path& file);
void save_favorite_stations(const std::filesystem::path& file, const std::vector<Station>& list);

class FavoriteStationStore {
 public:
  // The file is read on the first access, whichever operation comes first.
  explicit FavoriteStationStore(std::filesystem::path file);
  FavoriteStationStore(const FavoriteStationStore&) = delete;
  FavoriteStationStore& operator=(const FavoriteStationStore&) = delete;

  std::vector<Station> snapshot();

  // One change sequence. `edit` changes the list and answers whether it changed; it must not
  // use the store itself. The change lock is re-entrant because the event is sent under it
  // and back-end listeners run on the emitting thread: one of them may change the list again.
  void change(shell::EventHub* events, const std::function<bool(std::vector<Station>&)>& edit);

 private:
  void load_once();

  std::filesystem::path file_;
  std::once_flag loaded_;
  std::recursive_mutex change_lock_;
  std::mutex list_lock_;
  std::vector<Station> list_;
};

// A station the file could not give back (blank name, empty id or stream address) is refused
// with STATION_INCOMPLETE rather than stored and silently lost at the next start.
Status station_is_storable(const Station& station);

// Removes every entry with this id (the others keep their order); answers how many went.
std::size_t favorites_remove_by_id(std::vector<Station>& list, std::string_view id);

// The list with the entries whose id is listed moved together, in their list order, to the
// gap `to` of the current list (clamped to 0..length).
std::vector<Station> moved_stations(const std::vector<Station>& list, const std::vector<std::string>& ids,
                                    std::int64_t to);

// Removes every favourite with the station's id, or appends the station when there was none;
// written and announced either way. True when appended.
Result<bool> favorite_stations_toggle(FavoriteStationStore& store, shell::EventHub* events,
                                      const Station& station);
// Written and announced only when an entry was removed.
void favorites_remove_station(FavoriteStationStore& store, shell::EventHub* events, std::string_view id);
// Written and announced only when the order changed.
void favorite_stations_move(FavoriteStationStore& store, shell::EventHub* events, const std::vector<std::string>& ids,
                            std::int64_t to);

}  // namespace wc::stations
