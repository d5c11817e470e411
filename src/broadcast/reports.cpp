#include "broadcast/reports.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "broadcast/analytics.hpp"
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
constexpr double kOutageJoinGap = 1.0;
constexpr double kShortestOutage = 60;
constexpr double kCurrentListenersAge = 900;
constexpr double kCurrentListenersAhead = 60;

nlohmann::ordered_json share_json(std::optional<double> share) {
  return share ? json_number(*share) : nlohmann::ordered_json(nullptr);
}

struct Outage {
  std::string station_id;
  double from = 0;
  double to = 0;
};

std::vector<Outage> merged_outages(const std::vector<AvailabilityRow>& rows) {
  std::vector<const AvailabilityRow*> offline;
  for (const auto& row : rows)
    if (row.state == StreamState::offline) offline.push_back(&row);
  std::ranges::stable_sort(offline, [](const AvailabilityRow* a, const AvailabilityRow* b) {
    if (a->station_id != b->station_id) return a->station_id < b->station_id;
    return a->from < b->from;
  });
  std::vector<Outage> outages;
  for (const auto* row : offline) {
    if (!outages.empty() && outages.back().station_id == row->station_id &&
        row->from - outages.back().to <= kOutageJoinGap) {
      outages.back().to = std::max(outages.back().to, row->to);
    } else {
      outages.push_back({row->station_id, row->from, row->to});
    }
  }
  std::erase_if(outages, [](const Outage& o) { return o.to - o.from < kShortestOutage; });
  std::ranges::stable_sort(outages, [](const Outage& a, const Outage& b) { return a.from > b.from; });
  return outages;
}

nlohmann::ordered_json listener_stats(std::vector<ListenerRow> rows, double to) {
  std::ranges::stable_sort(rows, [](const ListenerRow& a, const ListenerRow& b) { return a.at < b.at; });
  double sum = 0;
  const ListenerRow* peak = &rows.front();
  for (const auto& row : rows) {
    sum += static_cast<double>(row.count);
    if (row.count > peak->count) peak = &row;
  }
  const ListenerRow& newest = rows.back();
  const double age = to - newest.at;
  nlohmann::ordered_json out;
  out["current"] = age >= -kCurrentListenersAhead && age <= kCurrentListenersAge ? nlohmann::ordered_json(newest.count)
                                                                                  : nlohmann::ordered_json(nullptr);
  out["average"] = json_number(sum / static_cast<double>(rows.size()));
  out["peak"] = peak->count;
  out["peakAt"] = json_number(peak->at);
  out["samples"] = rows.size();
  return out;
}

// The keys the station played as songs before `before`.
std::unordered_set<std::string> known_track_keys(BroadcastStore& store, const std::string& id, double before) {
  std::unordered_set<std::string> keys;
  store.with_connection([&](SqliteDb& db) {
    auto statement =
        db.prepare("SELECT DISTINCT track_key FROM plays WHERE is_song=1 AND started_at<? AND station_id IN (?)");
    if (!statement || !statement->bind_all(before, id)) return;
    while (true) {
      auto step = statement->step();
      if (!step || !*step) return;
      if (statement->column_type(0) == SqliteType::text) keys.insert(statement->column_text(0));
    }
  });
  return keys;
}

}  // namespace

nlohmann::ordered_json broadcast_snapshot(BroadcastStore& store, std::string_view range, double now) {
  if (!store.available()) return nullptr;
  const auto [from, to] = analytics_range_bounds(range, now);
  const auto stations = store.load_stations();
  std::vector<std::string> ids;
  for (const auto& station : stations) ids.push_back(station.id);
  const auto plays = query_play_rows(store, ids, from, to).value_or(std::vector<PlayRow>{});
  const auto availability = query_availability_rows(store, ids, from, to).value_or(std::vector<AvailabilityRow>{});

  std::unordered_set<std::string_view> all_keys;
  std::uint64_t song_plays = 0;
  for (const auto& play : plays)
    if (play.is_song) {
      ++song_plays;
      all_keys.insert(play.track_key);
    }

  nlohmann::ordered_json out;
  out["from"] = json_number(from);
  out["to"] = json_number(to);
  out["summary"] = {
      {"stations", std::ranges::count_if(stations, [](const auto& s) { return !s.is_paused; })},
      {"plays", song_plays},
      {"uniqueTracks", all_keys.size()},
      {"availability", share_json(availability_share(availability))},
  };
  out["topTracks"] = track_rows_json(aggregate_track_rows(plays, kSnapshotTracks));

  auto stats = nlohmann::ordered_json::object();
  for (const auto& id : ids) {
    std::uint64_t count = 0;
    std::unordered_set<std::string_view> keys;
    std::unordered_set<int> days;
    for (const auto& play : plays) {
      if (play.station_id != id || !play.is_song) continue;
      ++count;
      keys.insert(play.track_key);
      days.insert(local_day_info(play.started_at).date);
    }
    std::vector<AvailabilityRow> own;
    for (const auto& row : availability)
      if (row.station_id == id) own.push_back(row);
    const double n = static_cast<double>(count);
    stats[id] = {
        {"stationId", id},
        {"plays", count},
        {"uniqueTracks", keys.size()},
        {"activeDays", days.size()},
        {"playsPerDay", days.empty() ? 0.0 : n / static_cast<double>(days.size())},
        {"repeatRate", count == 0 ? 0.0 : (n - static_cast<double>(keys.size())) / n},
        {"availability", share_json(availability_share(own))},
    };
  }
  out["stats"] = std::move(stats);

  auto outages = nlohmann::ordered_json::array();
  for (const auto& outage : merged_outages(availability))
    outages.push_back({{"stationId", outage.station_id}, {"from", json_number(outage.from)}, {"to", json_number(outage.to)}});
  out["outages"] = std::move(outages);

  const auto listeners = query_listener_rows(store, ids, from, to).value_or(std::vector<ListenerRow>{});
  auto listener_out = nlohmann::ordered_json::object();
  for (const auto& id : ids) {
    std::vector<ListenerRow> own;
    for (const auto& row : listeners)
      if (row.station_id == id) own.push_back(row);
    if (!own.empty()) listener_out[id] = listener_stats(std::move(own), to);
  }
  out["listenerStats"] = std::move(listener_out);
  return out;
}

nlohmann::ordered_json broadcast_station_detail(BroadcastStore& store, const std::string& id, std::string_view range,
                                                bool songs_only, double now) {
  if (!store.available()) return nullptr;
  const auto [from, to] = analytics_range_bounds(range, now);
  const auto plays = query_play_rows(store, {id}, from, to).value_or(std::vector<PlayRow>{});
  auto known = known_track_keys(store, id, from);

  std::vector<PlayRow> log;
  for (auto it = plays.rbegin(); it != plays.rend(); ++it)
    if (!songs_only || it->is_song) log.push_back(*it);
  const std::size_t total = log.size();
  if (log.size() > kDetailPlays) log.resize(kDetailPlays);

  struct Artist {
    std::string text;
    std::uint64_t plays = 0;
    std::unordered_set<std::string_view> keys;
  };
  std::vector<Artist> artists;
  std::unordered_map<std::string, std::size_t> artist_index;
  std::array<std::array<std::uint64_t, 24>, 7> grid{};
  std::vector<const PlayRow*> songs;
  for (const auto& play : plays) {
    if (!play.is_song) continue;
    songs.push_back(&play);
    auto [found, fresh] = artist_index.try_emplace(broadcast_title_key(play.artist), artists.size());
    if (fresh) artists.push_back({play.artist, 0, {}});
    artists[found->second].plays += 1;
    artists[found->second].keys.insert(play.track_key);
    const auto day = local_day_info(play.started_at);
    grid[static_cast<std::size_t>(day.weekday)][static_cast<std::size_t>(day.hour)] += 1;
  }
  std::vector<std::pair<std::string, const Artist*>> ordered;
  for (const auto& artist : artists) ordered.emplace_back(unicode_lower(artist.text), &artist);
  std::ranges::stable_sort(ordered, [](const auto& a, const auto& b) {
    if (a.second->plays != b.second->plays) return a.second->plays > b.second->plays;
    return a.first < b.first;
  });
  if (ordered.size() > kDetailArtists) ordered.resize(kDetailArtists);

  std::ranges::stable_sort(songs, [](const PlayRow* a, const PlayRow* b) { return a->started_at < b->started_at; });
  std::vector<PlayRow> entries;
  for (const auto* play : songs)
    if (known.insert(play->track_key).second) entries.push_back(*play);
  std::ranges::reverse(entries);
  if (entries.size() > kDetailNewEntries) entries.resize(kDetailNewEntries);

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
      if (only_a.size() < kCompareRows) only_a.push_back(row);
      continue;
    }
    shared.push_back({row.track_key, row.artist, row.title, row.plays + found->second, 2});
  }
  for (const auto& row : tracks_b)
    if (!keys_a.contains(row.track_key) && only_b.size() < kCompareRows) only_b.push_back(row);
  const std::size_t common = shared.size();
  std::ranges::sort(shared, [](const TrackRow& x, const TrackRow& y) {
    if (x.plays != y.plays) return x.plays > y.plays;
    return x.track_key < y.track_key;
  });
  if (shared.size() > kCompareRows) shared.resize(kCompareRows);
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
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> buckets;  // number → sum, samples
  for (const auto& row : query_listener_rows(store, {id}, from, to).value_or(std::vector<ListenerRow>{})) {
    if (row.station_id != id || row.at < from) continue;
    auto& [sum, samples] = buckets[static_cast<std::int64_t>((row.at - from) / bucket)];
    sum += row.count;
    samples += 1;
  }
  for (const auto& [k, totals] : buckets)
    out.push_back({{"at", json_number(from + static_cast<double>(k) * bucket)},
                   {"listeners", json_number(static_cast<double>(totals.first) / static_cast<double>(totals.second))}});
  return out;
}

}  // namespace wc::broadcast
