#pragma once
// What the station catalogue's commands need from the rest of the process; the
// composition root fills it once. Unset members fall back to the process-wide ones.
#include <string>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "stations/directory.hpp"

namespace wc::stations {

struct StationServices {
  // Directory requests, probes and the globe cache block; they run here.
  BlockingPool* blocking = nullptr;
  // Ages of the globe cache and the probe's body limits.
  Clock* clock = nullptr;
  // The stream of the built-in first recommendation.
  std::string default_station_stream = std::string(kDefaultStationStreamUrl);

  BlockingPool& blocking_pool() const { return blocking ? *blocking : runtime().blocking_pool(); }
  Clock& time() const { return clock ? *clock : system_clock(); }
};

}  // namespace wc::stations
