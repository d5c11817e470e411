#pragma once
// Acting on one station across every store that keeps it: the favourites, the logos and
// groups, the per-station recording options and the schedule. Each store is changed under
// its own lock, one after the other (never two at once), and announces its own change;
// there is no transaction across them.
#include <string>

#include "core/error.hpp"
#include "stations/services.hpp"
#include "stations/station.hpp"

namespace wc::stations {

// Replaces the stored copies of the station `old_id` by `station` (whose id may differ) and
// carries its logo and recording options over to the new id. Answers the station unchanged;
// a station the favourites could not keep (see `station_is_storable`) is refused before any
// store is touched.
Result<Station> station_update(const StationServices& services, const std::string& old_id, const Station& station);

// Removes the station from the favourites and/or from every group. Its logo, recording
// options and scheduled recordings stay.
void station_forget(const StationServices& services, const std::string& id, bool favorites, bool groups);

}  // namespace wc::stations
