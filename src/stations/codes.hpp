#pragma once
// Error codes of the station catalogue, as the front end receives them.
namespace wc::stations::codes {

// A station that would be stored without a name, id or stream address; the detail names the
// field. The favourites file could not give it back at the next start.
inline constexpr const char* kStationIncomplete = "STATION_INCOMPLETE";

}  // namespace wc::stations::codes
