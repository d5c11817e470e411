#pragma once
// What the station catalogue's commands reach: the process's two station stores, the event
// hub their changes are announced on, and the schedule's part of a station edit. The
// composition root builds one of each store per process and hands the same ones to every
// other user (wishlist, backup).
#include <functional>
#include <memory>
#include <string>

#include "shell/events.hpp"
#include "stations/favorites.hpp"
#include "stations/station.hpp"
#include "stations/station_meta.hpp"

namespace wc::stations {

// Gives every scheduled recording of `old_id` the edited station, then saves and announces the
// schedule when any entry changed.
using ScheduleStationUpdate = std::function<void(const std::string& old_id, const Station& station)>;

struct StationServices {
  std::shared_ptr<FavoriteStationStore> favorites;  // none: the commands answer NOT_IMPLEMENTED
  std::shared_ptr<StationMetaStore> meta;
  std::shared_ptr<shell::EventHub> events;  // none: changes are not announced
  ScheduleStationUpdate update_schedule = [](const std::string&, const Station&) {};
};

}  // namespace wc::stations
