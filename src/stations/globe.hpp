#pragma once
// The stations shown on the globe: up to 3000 of the directory's most-clicked stations
// with a position, kept for a week in globe_stations.json so the globe opens without
// waiting for the directory.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "stations/directory.hpp"
#include "stations/station.hpp"

namespace wc::stations {

inline constexpr const char* kGlobeStationsFile = "globe_stations.json";
inline constexpr std::chrono::seconds kGlobeCacheFreshFor{7 * 24 * 3600};

std::filesystem::path globe_stations_path();  // in the data folder
std::string globe_stations_url();             // the directory search with its geo parameters

// Both coordinates present, |lat| <= 90, |long| <= 180, and not both within 0.0001 of 0
// (a point at 0,0 stands for a missing position). Not-a-number fails every test.
bool has_globe_position(const Station& station);

// The cached list while it is younger than a week (by its modification time on `clock`;
// a time in the future counts as stale) and not empty, unless `force`. Otherwise a fresh
// fetch, kept to stations with a position and written to the cache; when that gives
// nothing, the cached list whatever its age, else none. Never fails; `reached` is false when
// a fetch was made and the directory could not be reached.
DirectoryAnswer globe_stations(bool force, Clock& clock = system_clock());

}  // namespace wc::stations
