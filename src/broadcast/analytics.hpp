#pragma once
// What the monitor's figures share: the range a range word names, the three range reads of
// the history, tracks aggregated from plays, the availability share and local calendar
// facts of an instant. Nothing here writes to the store.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "broadcast/records.hpp"
#include "broadcast/store.hpp"

namespace wc::broadcast {

struct AnalyticsRange {
  double from = 0;  // a local midnight
  double to = 0;    // the time of the call
};

// "today": since today's local midnight; "month": today and the 29 days before; every other
// word (case matters): today and the six days before.
AnalyticsRange analytics_range_bounds(std::string_view word, double now);

// The start of the local day holding `instant`; the UTC day start when that local midnight
// does not exist. The earlier one when it occurs twice.
double local_day_start(double instant);

struct LocalDayInfo {
  int date = 0;     // year * 10000 + month * 100 + day
  int weekday = 0;  // 0 = Sunday
  int hour = 0;
};
LocalDayInfo local_day_info(double instant);

// `local_day_info` for many instants in a row, as figures over months of plays need it: the
// zone's offset is read at both ends of each six-hour span and, where they agree, applied by
// arithmetic; a span holding a change of offset asks the zone for every instant.
class LocalCalendar {
 public:
  LocalDayInfo info(double instant);

 private:
  std::int64_t span_ = INT64_MIN;
  std::int64_t offset_ = 0;
  bool uniform_ = false;
};

// "%Y-%m-%d %H:%M:%S" in local time; empty when the instant has no local time.
std::string format_local_timestamp(double instant);

struct AvailabilityRow {
  std::string station_id;
  double from = 0;  // cut to the range
  double to = 0;
  StreamState state = StreamState::offline;
};

struct ListenerRow {
  std::string station_id;
  double at = 0;
  std::int64_t count = 0;
};

struct TrackRow {
  std::string track_key;
  std::string artist;
  std::string title;
  std::uint64_t plays = 0;
  std::uint64_t stations = 0;
};

// The range reads of the stations `ids`; none when a statement could not be run (an empty
// id list reads nothing and yields an empty list). Rows that cannot be read are skipped.
std::optional<std::vector<PlayRow>> query_play_rows(BroadcastStore& store, const std::vector<std::string>& ids,
                                                    double from, double to);
std::optional<std::vector<AvailabilityRow>> query_availability_rows(BroadcastStore& store,
                                                                    const std::vector<std::string>& ids,
                                                                    double from, double to);
std::optional<std::vector<ListenerRow>> query_listener_rows(BroadcastStore& store,
                                                            const std::vector<std::string>& ids, double from,
                                                            double to);

// Song plays grouped by track key: most played first, then by key.
std::vector<TrackRow> aggregate_track_rows(std::span<const PlayRow> plays,
                                           std::optional<std::size_t> limit = std::nullopt);

// Available time (online or without titles) over all time; none when no time is covered.
std::optional<double> availability_share(std::span<const AvailabilityRow> rows);

nlohmann::ordered_json track_rows_json(std::span<const TrackRow> rows);
nlohmann::ordered_json play_rows_json(std::span<const PlayRow> rows);

}  // namespace wc::broadcast
