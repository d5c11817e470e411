/*
 * Turns the stored plays, availability intervals and listener counts into the JSON the view draws.
 * Each report checks that the store is available, resolves the range name and `now` into `from`
 * and `to`, reads the rows, aggregates them in memory and then builds its JSON. A row query that
 * fails counts as an empty list, so a report still comes out. Nothing is kept between calls. The
 * string views and pointers in the local maps and sets point into row vectors of the same call, so
 * those vectors must not change while they are in use.
 */
#include "broadcast/reports.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "broadcast/analytics.hpp"
#include "broadcast/overview.hpp"
#include "broadcast/store_private.hpp"
#include "broadcast/title_key.hpp"
#include "core/unicode_text.hpp"

namespace wc::broadcast {
namespace {

constexpr std::size_t kSnapshotTracks = 200;
constexpr std::size_t kDetailPlays = 500;
constexpr std::size_t kDetailTracks = 25;
constexpr std::size_t kDetailArtists = 15;
constexpr std::size_t kDetailNewEntries = 20;
constexpr std::size_t kCompareRows = 20;
// Seconds between the end of one offline row and the start of the next that still make one outage:
// a gap of exactly 1.0 joins, 1.5 starts a new outage.
constexpr double kOutageJoinGap = 1.0;
constexpr double kShortestOutage = 60;
// A station's newest count is shown as current when it was taken at most 900 seconds before the
// range's end or at most 60 seconds after it.
constexpr double kCurrentListenersAge = 900;
constexpr double kCurrentListenersAhead = 60;

// Keeps an unknown share apart from a share of zero: no value becomes null, 0.0 stays 0.0.
nlohmann::ordered_json share_json(std::optional<double> share) {
  return share ? json_number(*share) : nlohmann::ordered_json(nullptr);
}

struct Outage {
  std::string station_id;
  double from = 0;
  double to = 0;
};

// Groups the offline rows by station and time, joins neighbours, then drops what is too short.
// Rows of 0 to 40 and 40.5 to 70 seconds join into 0 to 70 and are kept, although either alone is
// under a minute.
std::vector<Outage> merged_outages(const std::vector<AvailabilityRow>& rows) {
  std::vector<const AvailabilityRow*> offline;
  for (const auto& row : rows)
    if (row.state == StreamState::offline) offline.push_back(&row);
  // The joining below looks only at the last outage built, so a station's rows have to be adjacent
  // and ascending by start.
  std::ranges::stable_sort(offline, [](const AvailabilityRow* a, const AvailabilityRow* b) {
    if (a->station_id != b->station_id) return a->station_id < b->station_id;
    return a->from < b->from;
  });
  std::vector<Outage> outages;
  for (const auto* row : offline) {
    if (!outages.empty() && outages.back().station_id == row->station_id &&
        row->from - outages.back().to <= kOutageJoinGap) {
      // The later row can end first: 20 to 50 after 0 to 100 must leave the end at 100.
      outages.back().to = std::max(outages.back().to, row->to);
    } else {
      outages.push_back({row->station_id, row->from, row->to});
    }
  }
  // Has to follow the joining, or a long outage stored as short pieces would vanish. Exactly 60
  // seconds stays.
  std::erase_if(outages, [](const Outage& o) { return o.to - o.from < kShortestOutage; });
  // Latest start first across stations; equal starts keep the station order of the first sort.
  std::ranges::stable_sort(outages, [](const Outage& a, const Outage& b) { return a.from > b.from; });
  return outages;
}

// Which of `keys` the station played as a song before `before`: one index probe per key,
// where a scan of everything before the range would read months of history.
std::unordered_set<std::string> known_track_keys(BroadcastStore& store, const std::string& id, double before,
                                                 const std::unordered_set<std::string_view>& keys) {
  // Filled until a statement fails; keys not probed by then are absent and so count as new for the
  // caller.
  std::unordered_set<std::string> known;
  store.with_connection([&](SqliteDb& db) {
    auto statement =
        db.prepare("SELECT 1 FROM plays WHERE station_id=? AND track_key=? AND is_song=1 AND started_at<? LIMIT 1");
    if (!statement) return;
    for (std::string_view key : keys) {
      // One prepared statement serves all keys, so it is reset before each new binding.
      if (!statement->reset() || !statement->bind_all(id, key, before)) return;
      auto step = statement->step();
      if (!step) return;
      if (*step) known.emplace(key);
    }
  });
  return known;
}

}  // namespace

// The position in `ids` is the common index: the vectors in `songs` are read at the same position,
// so `ids` must keep its order after the query. Paused stations are part of all figures except the
// `stations` count.
nlohmann::ordered_json broadcast_snapshot(BroadcastStore& store, std::string_view range, double now) {
  if (!store.available()) return nullptr;
  const auto [from, to] = analytics_range_bounds(range, now);
  const auto stations = store.load_stations();
  std::vector<std::string> ids;
  for (const auto& station : stations) ids.push_back(station.id);
  const OverviewFigures songs = overview_figures(store, ids, from, to, kSnapshotTracks);
  const auto availability = query_availability_rows(store, ids, from, to).value_or(std::vector<AvailabilityRow>{});

  std::uint64_t song_plays = 0;
  for (auto plays : songs.plays) song_plays += plays;
  nlohmann::ordered_json out;
  out["from"] = json_number(from);
  out["to"] = json_number(to);
  out["summary"] = {
      {"stations", std::ranges::count_if(stations, [](const auto& s) { return !s.is_paused; })},
      {"plays", song_plays},
      {"uniqueTracks", songs.unique_tracks},
      {"availability", share_json(availability_share(availability))},
  };
  out["topTracks"] = track_rows_json(songs.top_tracks);

  auto stats = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::vector<AvailabilityRow> own;
    for (const auto& row : availability)
      if (row.station_id == ids[i]) own.push_back(row);
    const double n = static_cast<double>(songs.plays[i]);
    const double days = static_cast<double>(songs.active_days[i]);
    // `playsPerDay` divides by the days with plays, not by the length of the range: 120 plays on 4
    // active days give 30. `repeatRate` is the part of plays that repeat a track: 120 plays of 90
    // tracks give 30 / 120 = 0.25. Both are 0 where the divisor would be 0.
    stats[ids[i]] = {
        {"stationId", ids[i]},
        {"plays", songs.plays[i]},
        {"uniqueTracks", songs.unique[i]},
        {"activeDays", songs.active_days[i]},
        {"playsPerDay", days == 0 ? 0.0 : n / days},
        {"repeatRate", n == 0 ? 0.0 : (n - static_cast<double>(songs.unique[i])) / n},
        {"availability", share_json(availability_share(own))},
    };
  }
  out["stats"] = std::move(stats);

  auto outages = nlohmann::ordered_json::array();
  for (const auto& outage : merged_outages(availability))
    outages.push_back({{"stationId", outage.station_id}, {"from", json_number(outage.from)}, {"to", json_number(outage.to)}});
  out["outages"] = std::move(outages);

  auto listener_out = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const ListenerTally& figures = songs.listeners[i];
    // A station without samples gets no entry, which also keeps the average below from dividing by
    // zero.
    if (figures.samples == 0) continue;
    // Negative when the newest count lies after `to`. With `to` at 10000, a count from 9200 is 800
    // seconds old and current; one from 9000 is 1000 seconds old and gives null.
    const double age = to - figures.newest_at;
    listener_out[ids[i]] = {
        {"current", age >= -kCurrentListenersAhead && age <= kCurrentListenersAge ? nlohmann::ordered_json(figures.newest)
                                                                                  : nlohmann::ordered_json(nullptr)},
        {"average", json_number(static_cast<double>(figures.sum) / static_cast<double>(figures.samples))},
        {"peak", figures.peak},
        {"peakAt", json_number(figures.peak_at)},
        {"samples", figures.samples},
    };
  }
  out["listenerStats"] = std::move(listener_out);
  return out;
}

// `songs_only` narrows the play log and `totalPlays` alone; artists, grid and new entries use
// songs either way. `plays` backs the views in `candidates`, `artist_of_text` and each artist's
// `keys`, so it has to outlive them unchanged.
nlohmann::ordered_json broadcast_station_detail(BroadcastStore& store, const std::string& id, std::string_view range,
                                                bool songs_only, double now) {
  if (!store.available()) return nullptr;
  const auto [from, to] = analytics_range_bounds(range, now);
  const auto plays = query_play_rows(store, {id}, from, to).value_or(std::vector<PlayRow>{});
  std::unordered_set<std::string_view> candidates;
  for (const auto& play : plays)
    if (play.is_song) candidates.insert(play.track_key);
  auto known = known_track_keys(store, id, from, candidates);

  // The log shows the newest plays only; the rest are counted, not copied.
  std::vector<PlayRow> log;
  std::size_t total = 0;
  // Walks from the back, so the log is newest first as long as the query returns plays in
  // ascending time. Counting goes on past the limit: 620 matching plays give 500 log rows and a
  // total of 620.
  for (auto it = plays.rbegin(); it != plays.rend(); ++it) {
    if (songs_only && !it->is_song) continue;
    if (++total <= kDetailPlays) log.push_back(*it);
  }

  // One artist under its folded key: the first spelling met is the one shown, and `keys` counts
  // distinct tracks.
  struct Artist {
    std::string text;
    std::uint64_t plays = 0;
    std::unordered_set<std::string_view> keys;
  };
  std::vector<Artist> artists;
  // Holds positions in `artists` rather than pointers, because that vector still grows and may
  // move its elements.
  std::unordered_map<std::string, std::size_t> artist_index;
  // An artist's text recurs through the range: its folded key is worked out once.
  std::unordered_map<std::string_view, std::size_t> artist_of_text;
  std::array<std::array<std::uint64_t, 24>, 7> grid{};
  std::vector<const PlayRow*> songs;
  LocalCalendar calendar;
  for (const auto& play : plays) {
    if (!play.is_song) continue;
    songs.push_back(&play);
    auto known_text = artist_of_text.find(play.artist);
    if (known_text == artist_of_text.end()) {
      // The size before the push is the position the new artist will take, so a fresh key must be
      // followed by exactly one push. Spellings that fold to the same key share one entry.
      auto [found, fresh] = artist_index.try_emplace(broadcast_title_key(play.artist), artists.size());
      if (fresh) artists.push_back({play.artist, 0, {}});
      known_text = artist_of_text.emplace(play.artist, found->second).first;
    }
    Artist& artist = artists[known_text->second];
    artist.plays += 1;
    artist.keys.insert(play.track_key);
    const auto day = calendar.info(play.started_at);
    // A play counts once, in the hour it started, however long it ran.
    grid[static_cast<std::size_t>(day.weekday)][static_cast<std::size_t>(day.hour)] += 1;
  }
  std::vector<std::pair<std::string, const Artist*>> ordered;
  // The lowered text is worked out once per artist instead of in each comparison. Pointers are
  // fine from here on, as `artists` no longer grows.
  for (const auto& artist : artists) ordered.emplace_back(unicode_lower(artist.text), &artist);
  std::ranges::stable_sort(ordered, [](const auto& a, const auto& b) {
    if (a.second->plays != b.second->plays) return a.second->plays > b.second->plays;
    return a.first < b.first;
  });
  if (ordered.size() > kDetailArtists) ordered.resize(kDetailArtists);

  // Ascending start makes the first hit per key in the next loop the track's earliest play in the
  // range.
  std::ranges::stable_sort(songs, [](const PlayRow* a, const PlayRow* b) { return a->started_at < b->started_at; });
  std::vector<const PlayRow*> fresh;
  // `known` begins with the keys played before the range and takes in each key met here, so the
  // insert succeeds once per new track. A new track played at 10 and 20 yields only the play at
  // 10.
  for (const auto* play : songs)
    if (known.insert(play->track_key).second) fresh.push_back(play);
  std::vector<PlayRow> entries;
  // Backwards, so the most recent first plays survive the limit.
  for (auto it = fresh.rbegin(); it != fresh.rend() && entries.size() < kDetailNewEntries; ++it)
    entries.push_back(**it);

  nlohmann::ordered_json out;
  out["plays"] = play_rows_json(log);
  out["totalPlays"] = total;
  out["topTracks"] = track_rows_json(aggregate_track_rows(plays, kDetailTracks));
  auto top_artists = nlohmann::ordered_json::array();
  for (const auto& [lower, artist] : ordered)
    top_artists.push_back({{"artist", artist->text}, {"plays", artist->plays}, {"tracks", artist->keys.size()}});
  out["topArtists"] = std::move(top_artists);
  out["hourGrid"] = grid;
  out["newEntries"] = play_rows_json(entries);
  return out;
}

// Joins the two stations' track lists by key. Each list is capped only in the output; the
// similarity uses the full key sets.
nlohmann::ordered_json broadcast_compare(BroadcastStore& store, const std::string& a, const std::string& b,
                                         std::string_view range, double now) {
  if (!store.available()) return nullptr;
  const auto [from, to] = analytics_range_bounds(range, now);
  const auto tracks_a = aggregate_track_rows(query_play_rows(store, {a}, from, to).value_or(std::vector<PlayRow>{}));
  const auto tracks_b = aggregate_track_rows(query_play_rows(store, {b}, from, to).value_or(std::vector<PlayRow>{}));
  std::unordered_map<std::string_view, std::uint64_t> plays_b;
  for (const auto& row : tracks_b) plays_b.emplace(row.track_key, row.plays);
  std::unordered_set<std::string_view> keys_a;
  for (const auto& row : tracks_a) keys_a.insert(row.track_key);

  std::vector<TrackRow> shared, only_a, only_b;
  for (const auto& row : tracks_a) {
    auto found = plays_b.find(row.track_key);
    if (found == plays_b.end()) {
      // A full list stops the copying, not the loop, since later rows may still be shared.
      if (only_a.size() < kCompareRows) only_a.push_back(row);
      continue;
    }
    shared.push_back({row.track_key, row.artist, row.title, row.plays + found->second, 2});
  }
  for (const auto& row : tracks_b)
    if (!keys_a.contains(row.track_key) && only_b.size() < kCompareRows) only_b.push_back(row);
  // Taken before the list is cut to 20 rows, otherwise the similarity would be too low.
  const std::size_t common = shared.size();
  // The summed plays no longer follow station a's order. The key decides ties, so equal counts
  // come out in the same order each time.
  std::ranges::sort(shared, [](const TrackRow& x, const TrackRow& y) {
    if (x.plays != y.plays) return x.plays > y.plays;
    return x.track_key < y.track_key;
  });
  if (shared.size() > kCompareRows) shared.resize(kCompareRows);
  // Size of the union, shared keys counted once: 30 and 40 keys with 20 in common give 50, and a
  // similarity of 20 / 50 = 0.4.
  const std::size_t all = keys_a.size() + plays_b.size() - common;

  nlohmann::ordered_json out;
  out["shared"] = track_rows_json(shared);
  out["onlyA"] = track_rows_json(only_a);
  out["onlyB"] = track_rows_json(only_b);
  out["similarity"] = all == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(all);
  return out;
}

nlohmann::ordered_json broadcast_listener_series(BroadcastStore& store, const std::string& id,
                                                 std::string_view range, double now) {
  auto out = nlohmann::ordered_json::array();
  if (!store.available()) return out;
  const auto [from, to] = analytics_range_bounds(range, now);
  const double bucket = range == "today" ? 900 : range == "month" ? 21600 : 3600;
  // An ordered map, so the series comes out in time order without a sort.
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> buckets;  // number → sum, samples
  for (const auto& row : query_listener_rows(store, {id}, from, to).value_or(std::vector<ListenerRow>{})) {
    // The cast below truncates toward zero, so a count taken shortly before `from` would land in
    // bucket 0.
    if (row.station_id != id || row.at < from) continue;
    // With `from` at 1000 and a width of 900, a count at 2900 falls into 1900 / 900 = bucket 2,
    // reported at its start, 2800. A new bucket starts at zero.
    auto& [sum, samples] = buckets[static_cast<std::int64_t>((row.at - from) / bucket)];
    sum += row.count;
    samples += 1;
  }
  // A bucket exists only once a sample was added, so the divisor is at least 1.
  for (const auto& [k, totals] : buckets)
    out.push_back({{"at", json_number(from + static_cast<double>(k) * bucket)},
                   {"listeners", json_number(static_cast<double>(totals.first) / static_cast<double>(totals.second))}});
  return out;
}

}  // namespace wc::broadcast
