#pragma once
// The overview's figures of every station over a range: song plays, distinct tracks, active
// days and listener counts per station, and the most played tracks with their texts. Finished
// days come from the store's memory of them (`closed_days`), today from the history.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/analytics.hpp"
#include "broadcast/closed_days.hpp"

namespace wc::broadcast {

class BroadcastStore;

struct OverviewFigures {
  std::vector<std::uint64_t> plays;  // per station, in list order
  std::vector<std::size_t> unique;
  std::vector<std::size_t> active_days;
  std::vector<ListenerTally> listeners;
  std::size_t unique_tracks = 0;
  std::vector<TrackRow> top_tracks;
};

// The figures of the stations `ids` over [from, to): plays and their local dates before `to`,
// listener counts up to and including it; at most `limit` top tracks.
OverviewFigures overview_figures(BroadcastStore& store, const std::vector<std::string>& ids, double from, double to,
                                 std::size_t limit);

}  // namespace wc::broadcast
