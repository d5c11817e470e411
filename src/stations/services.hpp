#pragma once
// What the station catalogue's commands need from the rest of the process; the composition
// root fills it once. The blocking pool and the clock fall back to the process-wide ones when
// unset. The composition root builds one of each store per process and hands the same ones to
// every other user (wishlist, backup).
#include <functional>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "shell/events.hpp"
#include "stations/directory.hpp"
#include "stations/favorites.hpp"
#include "stations/station.hpp"
#include "stations/station_meta.hpp"

namespace wc::stations {

// Gives every scheduled recording of `old_id` the edited station, then saves and announces the
// schedule when any entry changed.
using ScheduleStationUpdate = std::function<void(const std::string& old_id, const Station& station)>;

struct StationServices {
  // Directory requests, probes and the globe cache block; they run here.
  BlockingPool* blocking = nullptr;
  // Ages of the globe cache and the probe's body limits.
  Clock* clock = nullptr;
  // The stream of the built-in first recommendation.
  std::string default_station_stream = std::string(kDefaultStationStreamUrl);

  std::shared_ptr<FavoriteStationStore> favorites;  // none: the commands answer NOT_IMPLEMENTED
  std::shared_ptr<StationMetaStore> meta;
  std::shared_ptr<shell::EventHub> events;  // none: changes are not announced
  ScheduleStationUpdate update_schedule = [](const std::string&, const Station&) {};

  BlockingPool& blocking_pool() const { return blocking ? *blocking : runtime().blocking_pool(); }
  Clock& time() const { return clock ? *clock : system_clock(); }
};

}  // namespace wc::stations
