#pragma once
// The monitor's figures over one range, as the view draws them: the overview of all
// stations, one station's detail, two stations compared and one station's listener series.
// Each answers null (the series: an empty list) when the store cannot be used.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace wc::broadcast {

class BroadcastStore;

// Key figures, the 200 most played tracks, per-station statistics, outages of a minute or
// more (newest first) and listener statistics.
nlohmann::ordered_json broadcast_snapshot(BroadcastStore& store, std::string_view range, double now);

// One station's play log (newest first, at most 500), top tracks and artists, the
// weekday-by-hour grid of its songs and the tracks it played for the first time.
nlohmann::ordered_json broadcast_station_detail(BroadcastStore& store, const std::string& id, std::string_view range,
                                                bool songs_only, double now);

// Tracks both stations played, those only one played, and the Jaccard index of their keys.
nlohmann::ordered_json broadcast_compare(BroadcastStore& store, const std::string& a, const std::string& b,
                                         std::string_view range, double now);

// The station's mean listener count per bucket (15 min for "today", 6 h for "month", else
// 1 h); buckets without samples are left out.
nlohmann::ordered_json broadcast_listener_series(BroadcastStore& store, const std::string& id,
                                                 std::string_view range, double now);

}  // namespace wc::broadcast
