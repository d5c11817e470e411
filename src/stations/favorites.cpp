/*
 * Keeps the favourite stations as a list in memory, backed by a JSON file. The store loads the
 * file on first use, hands out copies, and sends edits through change, which applies the edit,
 * saves the list and then announces it. Toggle, remove and move are edits of that kind: they work
 * on the plain list and answer whether it changed, and that answer alone decides whether anything
 * is written or announced.
 */
#include "stations/favorites.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "core/folders.hpp"
#include "core/json_store.hpp"
#include "core/white_space.hpp"
#include "stations/codes.hpp"
#include "stations/store_file.hpp"

namespace fs = std::filesystem;

namespace wc::stations {
namespace {

using nlohmann::json;

// JSON has no form for infinity or not-a-number, so such a coordinate is written as null.
nlohmann::ordered_json file_coordinate(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// Keys are added in alphabetical order, and ordered_json keeps them so. They must stay the names
// station_from_radio_browser reads, since loading goes through it.
nlohmann::ordered_json file_entry(const Station& station) {
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["bitrate"] = station.bitrate;
  entry["codec"] = station.codec;
  entry["country"] = station.country;
  if (station.favicon && !station.favicon->empty()) entry["favicon"] = *station.favicon;
  if (station.geoLat) entry["geo_lat"] = file_coordinate(*station.geoLat);
  if (station.geoLong) entry["geo_long"] = file_coordinate(*station.geoLong);
  entry["name"] = station.name;
  entry["stationuuid"] = station.id;
  entry["url_resolved"] = station.streamUrl;
  return entry;
}

nlohmann::ordered_json file_value(const std::vector<Station>& list) {
  nlohmann::ordered_json stations = nlohmann::ordered_json::array();
  for (const auto& station : list) stations.push_back(file_entry(station));
  return {{"stations", std::move(stations)}, {"version", 1}};
}

}  // namespace

fs::path favorites_path() { return data_dir() / "favorites.json"; }

// The record's own equality compares optionals the same way: both absent, or both present
// and equal (not-a-number equals nothing).
bool station_eq(const Station& a, const Station& b) { return a == b; }

std::string favorites_file_text(const std::vector<Station>& list) { return pretty_json(file_value(list)); }

std::vector<Station> load_favorite_stations(const fs::path& file) {
  auto value = read_store_file(file, false);
  if (!value) return {};
  // Points into value, which must outlive the loop below.
  const json* elements = nullptr;
  if (value->is_array()) {
    elements = &*value;
  } else if (value->is_object()) {
    auto it = value->find("stations");
    if (it != value->end() && it->is_array()) elements = &*it;
  }
  if (!elements) {
    set_store_file_aside(file, "neither a list of stations nor an object with one");
    return {};
  }
  std::vector<Station> list;
  std::set<std::string, std::less<>> ids;
  for (const auto& element : *elements) {
    // The file keeps the directory's key names, so it reads exactly as a directory answer does.
    auto station = station_from_radio_browser(element);
    // The first entry with an id wins: a, b, a loads as a, b.
    if (station && ids.insert(station->id).second) list.push_back(std::move(*station));
  }
  return list;
}

void save_favorite_stations(const fs::path& file, const std::vector<Station>& list) {
  save_store_file(file, file_value(list));
}

FavoriteStationStore::FavoriteStationStore(fs::path file) : file_(std::move(file)) {}

// Takes list_lock_ itself, so callers must not hold it yet. If the load throws, call_once stays
// open and the next call tries again.
void FavoriteStationStore::load_once() {
  std::call_once(loaded_, [this] {
    std::lock_guard list(list_lock_);
    list_ = load_favorite_stations(file_);
  });
}

std::vector<Station> FavoriteStationStore::snapshot() {
  load_once();
  std::lock_guard list(list_lock_);
  return list_;
}

// The edit runs under list_lock_, so it must not call back into the store, and it must leave the
// list alone when it answers false. change_lock_ is held until the announcement is made, so that
// announcements follow the order of the changes. list_lock_ is released before it, which lets
// other threads take a snapshot meanwhile.
void FavoriteStationStore::change(shell::EventHub* events, const std::function<bool(std::vector<Station>&)>& edit) {
  load_once();
  std::lock_guard change(change_lock_);
  std::vector<Station> copy;
  bool changed = false;
  {
    std::lock_guard list(list_lock_);
    changed = edit(list_);
    if (changed) {
      save_favorite_stations(file_, list_);
      copy = list_;
    }
  }
  if (changed) announce(events, kFavoriteStationsChanged, nlohmann::ordered_json(copy));
}

Status station_is_storable(const Station& station) {
  if (station.id.empty()) return fail(codes::kStationIncomplete, "id");
  if (is_blank(station.name)) return fail(codes::kStationIncomplete, "name");
  if (station.streamUrl.empty()) return fail(codes::kStationIncomplete, "streamUrl");
  return {};
}

std::size_t favorites_remove_by_id(std::vector<Station>& list, std::string_view id) {
  return std::erase_if(list, [&](const Station& s) { return s.id == id; });
}

// The target is a gap in the list as it stands before the move, from 0 to its length. With A B C
// D, ids C and A and gap 3, the block is A C in list order, whatever the order of the ids. Both
// stood before the gap, so it shifts to 3 - 2 = 1 in the rest B D, and the result is B A C D.
std::vector<Station> moved_stations(const std::vector<Station>& list, const std::vector<std::string>& ids,
                                    std::int64_t to) {
  const auto length = static_cast<std::int64_t>(list.size());
  const auto gap = static_cast<std::size_t>(std::clamp<std::int64_t>(to, 0, length));
  // One look at each id sent, against the favourites' own ids: the work grows with the list
  // sent only by that look, and what is kept is bounded by the favourites.
  std::unordered_set<std::string_view> held;
  for (const auto& station : list) held.insert(station.id);
  std::unordered_set<std::string_view> wanted;
  for (const auto& id : ids)
    if (held.contains(id)) wanted.insert(id);
  std::vector<Station> block;
  std::vector<Station> rest;
  std::size_t before_gap = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (wanted.contains(list[i].id)) {
      block.push_back(list[i]);
      if (i < gap) ++before_gap;
    } else {
      rest.push_back(list[i]);
    }
  }
  // No id matched: the unchanged list lets the caller see that there is nothing to save.
  if (block.empty()) return list;
  const auto at = rest.begin() + static_cast<std::ptrdiff_t>(gap - before_gap);
  rest.insert(at, block.begin(), block.end());
  return rest;
}

Result<bool> favorite_stations_toggle(FavoriteStationStore& store, shell::EventHub* events, const Station& station) {
  Status storable;
  bool added = false;
  store.change(events, [&](std::vector<Station>& list) {
    // Removal comes before the check, so a listed station can be taken out even when the record
    // sent has no name or stream address.
    if (favorites_remove_by_id(list, station.id) > 0) return true;
    storable = station_is_storable(station);
    if (!storable) return false;
    list.push_back(station);
    added = true;
    return true;
  });
  if (!storable) return std::unexpected(storable.error());
  return added;
}

void favorites_remove_station(FavoriteStationStore& store, shell::EventHub* events, std::string_view id) {
  store.change(events, [&](std::vector<Station>& list) { return favorites_remove_by_id(list, id) > 0; });
}

void favorite_stations_move(FavoriteStationStore& store, shell::EventHub* events, const std::vector<std::string>& ids,
                            std::int64_t to) {
  store.change(events, [&](std::vector<Station>& list) {
    auto next = moved_stations(list, ids, to);
    // A move can end where it began: A in A B C moved to gap 0 or 1 gives the same order, and
    // nothing is written or announced.
    if (std::ranges::equal(next, list, station_eq)) return false;
    list = std::move(next);
    return true;
  });
}

}  // namespace wc::stations
