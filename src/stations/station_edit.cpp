#include "stations/station_edit.hpp"

#include <algorithm>
#include <set>

#include <spdlog/spdlog.h>

#include "core/settings.hpp"

namespace wc::stations {
namespace {

// Keeps the first element of each key, in order.
template <class T, class Key>
void keep_first_of_each(std::vector<T>& items, Key key) {
  std::set<std::string, std::less<>> seen;
  std::erase_if(items, [&](const T& item) { return !seen.insert(std::string(key(item))).second; });
}

void update_favorites(FavoriteStationStore& store, shell::EventHub* events, const std::string& old_id,
                      const Station& station) {
  store.change(events, [&](std::vector<Station>& list) {
    auto edited = std::ranges::find_if(list, [&](const Station& s) { return s.id == old_id; });
    if (edited == list.end() || station_eq(*edited, station)) return false;
    *edited = station;
    // Of the entries that now share the new id, the first in list order stays.
    keep_first_of_each(list, [](const Station& s) -> const std::string& { return s.id; });
    return true;
  });
}

void update_meta(StationMetaStore& store, shell::EventHub* events, const std::string& old_id,
                 const Station& station) {
  store.change(events, [&](StationMeta& meta) {
    bool changed = false;
    if (station.id != old_id) {
      if (auto logo = station_logo_take(meta, old_id)) {
        meta.logos.insert_or_assign(station.id, std::move(*logo));
        changed = true;
      }
    }
    for (auto& group : meta.groups) {
      // A listed id counts as a change even when it stays the same, so the group's copies
      // are written and announced with the edit.
      for (auto& member : group.stationIds) {
        if (member != old_id) continue;
        member = station.id;
        changed = true;
      }
      for (auto& copy : group.stations) {
        if (copy.id != old_id || station_eq(copy, station)) continue;
        copy = station;
        changed = true;
      }
      keep_first_of_each(group.stationIds, [](const std::string& id) -> const std::string& { return id; });
      keep_first_of_each(group.stations, [](const Station& s) -> const std::string& { return s.id; });
    }
    return changed;
  });
}

// The recording options follow the station to its new id. Decided on a copy first; when the
// entry has gone in between, nothing moves but the file is still written.
void move_recording_options(const std::string& old_id, const std::string& new_id) {
  if (!settings_read().engineStations.contains(old_id)) return;
  settings_update([&](Settings& settings) {
    auto entry = settings.engineStations.extract(old_id);
    if (entry.empty()) return;
    settings.engineStations.insert_or_assign(new_id, std::move(entry.mapped()));
  });
  if (auto saved = save_settings(); !saved) spdlog::warn("{}", saved.error().text());
}

}  // namespace

Result<Station> station_update(const StationServices& services, const std::string& old_id, const Station& station) {
  if (auto storable = station_is_storable(station); !storable) return std::unexpected(storable.error());
  auto* events = services.events.get();
  if (services.favorites) update_favorites(*services.favorites, events, old_id, station);
  if (services.meta) update_meta(*services.meta, events, old_id, station);
  if (station.id != old_id) move_recording_options(old_id, station.id);
  if (services.update_schedule) services.update_schedule(old_id, station);
  return station;
}

void station_forget(const StationServices& services, const std::string& id, bool favorites, bool groups) {
  auto* events = services.events.get();
  if (favorites && services.favorites) favorites_remove_station(*services.favorites, events, id);
  if (!groups || !services.meta) return;
  services.meta->change(events, [&](StationMeta& meta) {
    bool changed = false;
    for (auto& group : meta.groups) {
      changed = std::erase(group.stationIds, id) > 0 || changed;
      changed = std::erase_if(group.stations, [&](const Station& s) { return s.id == id; }) > 0 || changed;
    }
    return changed;
  });
}

}  // namespace wc::stations
