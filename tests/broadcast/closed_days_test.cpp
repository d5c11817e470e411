#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <nlohmann/json.hpp>

#include "broadcast/analytics.hpp"
#include "broadcast/closed_days.hpp"
#include "broadcast/reports.hpp"
#include "broadcast/store.hpp"
#include "broadcast/store_private.hpp"
#include "testing/temp_root.hpp"

namespace wc::broadcast {
namespace {

// TZ for the life of the object; the process default afterwards.
class ZoneInUse {
 public:
  explicit ZoneInUse(const char* zone) { use(zone); }
  ~ZoneInUse() {
    ::unsetenv("TZ");
    ::tzset();
  }
  static void use(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
};

// 2026-10-30 12:00 UTC: the month before holds the end of summer time in Berlin (10-25).
constexpr double kLateOctoberNoon = 1793361600;
constexpr double kHour = 3600;
constexpr double kOneDay = 86400;

// Three stations (one paused) with 40 days of plays and listener counts on every whole hour
// (so some fall exactly on local midnights), a rotation of 23 tracks and a few plays that
// are no songs.
struct RotationHistory {
  wc::testing::TempRoot root;
  std::filesystem::path file = root.path() / "broadcast.sqlite";
  BroadcastStore store{file};
  double now = kLateOctoberNoon;

  RotationHistory() {
    const char* ids[] = {"a", "b", "p"};
    for (int s = 0; s < 3; ++s) {
      MonitoredStation station;
      station.id = ids[s];
      station.name = std::string("Station ") + ids[s];
      station.stream_url = "http://127.0.0.1:1/" + station.id;
      station.added_at = 1;
      station.is_paused = s == 2;
      store.upsert_station(station);
    }
    // One transaction for the whole history (the store's inserts run inside it).
    store.with_connection([](SqliteDb& db) { ASSERT_TRUE(db.exec("BEGIN")); });
    for (int hour = -40 * 24; hour <= 0; ++hour) {
      const double at = now + hour * kHour;
      for (int s = 0; s < 3; ++s) {
        const int n = ((hour + 2000) * 7 + s * 5) % 23;
        add_play(ids[s], at, n, (hour + s) % 11 != 0);
        store.insert_listeners(ids[s], at, ((hour + 2000) * 13 + s) % 50);
      }
    }
    store.with_connection([](SqliteDb& db) { ASSERT_TRUE(db.exec("COMMIT")); });
  }

  void add_play(const std::string& station, double at, int track, bool song = true) {
    const std::string artist = song ? "Artist " + std::to_string(track % 7) : "";
    const std::string title = song ? "Track " + std::to_string(track) : "News";
    store.insert_play({station, at, at + 180, song ? artist + " - " + title : title, artist, title,
                       song ? "artist " + std::to_string(track % 7) + "|track " + std::to_string(track) : "", song});
  }
};

// What the overview must show, from the plain range reads of every play and count.
nlohmann::ordered_json plain_figures(BroadcastStore& store, std::string_view range, double now) {
  const auto [from, to] = analytics_range_bounds(range, now);
  std::vector<std::string> ids;
  for (const auto& station : store.load_stations()) ids.push_back(station.id);
  const auto plays = *query_play_rows(store, ids, from, to);
  nlohmann::ordered_json out;
  out["topTracks"] = track_rows_json(aggregate_track_rows(plays, 200));
  out["uniqueTracks"] = aggregate_track_rows(plays).size();
  for (const auto& id : ids) {
    std::vector<PlayRow> own;
    std::set<int> dates;
    for (const auto& play : plays)
      if (play.station_id == id && play.is_song) own.push_back(play), dates.insert(local_day_info(play.started_at).date);
    out["stats"][id] = {{"plays", own.size()}, {"uniqueTracks", aggregate_track_rows(own).size()}, {"activeDays", dates.size()}};
  }
  const auto counts = *query_listener_rows(store, ids, from, to);
  for (const auto& row : counts) {
    auto& figures = out["listeners"][row.station_id];
    if (figures.is_null() || row.count > figures["peak"].get<std::int64_t>())
      figures["peak"] = row.count, figures["peakAt"] = row.at;
    figures["samples"] = figures.value("samples", 0) + 1;
    figures["sum"] = figures.value("sum", 0) + row.count;
  }
  return out;
}

// The same figures as the overview answers them.
nlohmann::ordered_json overview_figures_of(const nlohmann::ordered_json& snapshot) {
  nlohmann::ordered_json out;
  out["topTracks"] = snapshot["topTracks"];
  out["uniqueTracks"] = snapshot["summary"]["uniqueTracks"];
  for (const auto& [id, stats] : snapshot["stats"].items())
    out["stats"][id] = {{"plays", stats["plays"]}, {"uniqueTracks", stats["uniqueTracks"]}, {"activeDays", stats["activeDays"]}};
  for (const auto& [id, figures] : snapshot["listenerStats"].items()) {
    const auto samples = figures["samples"].get<std::int64_t>();
    out["listeners"][id] = {{"peak", figures["peak"]},
                            {"peakAt", figures["peakAt"]},
                            {"samples", samples},
                            {"sum", std::llround(figures["average"].get<double>() * static_cast<double>(samples))}};
  }
  return out;
}

TEST(BroadcastClosedDays, RememberedDaysGiveTheFiguresOfThePlainReads) {
  ZoneInUse zone("Europe/Berlin");
  RotationHistory history;
  for (const char* range : {"month", "week", "today"}) {
    const auto cold = broadcast_snapshot(history.store, range, history.now);
    const auto warm = broadcast_snapshot(history.store, range, history.now);
    EXPECT_EQ(warm, cold) << range;
    EXPECT_EQ(overview_figures_of(warm), plain_figures(history.store, range, history.now)) << range;
  }
  // The month's 29 finished days of each station, one of them 25 hours long, and the 52 past
  // quarter hours of today (13:00 in Berlin); nothing older.
  EXPECT_EQ(history.store.closed_days().span_count(), 3u * (29u + 52u));
  EXPECT_GT(history.store.closed_days().bytes(), 0u);
  // A warm overview reads today's rows only: a change the memory is not told of (here made
  // behind the store's back) stays unseen in finished days until the memory forgets them.
  history.store.with_connection([](SqliteDb& db) { ASSERT_TRUE(db.exec("UPDATE plays SET is_song = 1")); });
  const auto before = broadcast_snapshot(history.store, "week", history.now);
  history.store.closed_days().forget_all();
  const auto after = broadcast_snapshot(history.store, "week", history.now);
  EXPECT_NE(after["summary"]["plays"], before["summary"]["plays"]);
  EXPECT_EQ(overview_figures_of(after), plain_figures(history.store, "week", history.now));
}

// Each way history before today changes: the warm overview afterwards equals the one a store
// without memory computes, and the plain reads.
TEST(BroadcastClosedDays, ChangesOfFinishedDaysAreNotServedFromMemory) {
  struct Case {
    const char* name;
    // Changes the history (or the zone) and answers the time of the next overview.
    std::function<double(RotationHistory&)> change;
  };
  const Case cases[] = {
      {"a station's history removed",
       [](RotationHistory& h) {
         auto stations = h.store.load_stations();
         h.store.remove_station("b", false);
         h.store.upsert_station(stations[1]);
         h.add_play("b", h.now - 30, 4);
         return h.now;
       }},
      {"retention clean-up within the range",
       [](RotationHistory& h) {
         h.store.delete_history_before(h.now - 5.5 * kOneDay);
         return h.now;
       }},
      {"a play inserted into a finished day",
       [](RotationHistory& h) {
         h.add_play("a", h.now - 3 * kOneDay + 60, 99);
         return h.now;
       }},
      {"a listener count inserted into a finished day",
       [](RotationHistory& h) {
         h.store.insert_listeners("a", h.now - 2 * kOneDay + 60, 1000);
         return h.now;
       }},
      {"a play and a listener count inserted earlier today",
       [](RotationHistory& h) {
         h.add_play("b", h.now - 2 * kHour + 60, 96);
         h.store.insert_listeners("b", h.now - 2 * kHour + 60, 1002);
         return h.now;
       }},
      {"another time zone",
       [](RotationHistory& h) {
         ZoneInUse::use("America/New_York");
         return h.now;
       }},
      {"a new day after plays of today",
       [](RotationHistory& h) {
         h.add_play("a", h.now + 60, 98);
         h.store.insert_listeners("a", h.now + 60, 1001);
         return h.now + kOneDay;
       }},
      {"the clock set back a day, then forward again",
       [](RotationHistory& h) {
         (void)broadcast_snapshot(h.store, "month", h.now - kOneDay);
         h.add_play("a", h.now - kOneDay + 60, 97);
         return h.now;
       }},
  };
  for (const auto& c : cases) {
    ZoneInUse zone("Europe/Berlin");
    RotationHistory history;
    const auto earlier = broadcast_snapshot(history.store, "month", history.now);
    (void)broadcast_snapshot(history.store, "week", history.now);
    const double now = c.change(history);
    BroadcastStore without_memory(history.file);
    for (const char* range : {"month", "week"}) {
      const auto warm = broadcast_snapshot(history.store, range, now);
      EXPECT_EQ(warm, broadcast_snapshot(without_memory, range, now)) << c.name << ", " << range;
      EXPECT_EQ(overview_figures_of(warm), plain_figures(history.store, range, now)) << c.name << ", " << range;
    }
    EXPECT_NE(broadcast_snapshot(history.store, "month", now), earlier) << c.name;
    EXPECT_LE(history.store.closed_days().span_count(), 3u * (29u + 100u)) << c.name;
  }
}

TEST(BroadcastClosedDays, ListenerTalliesAppendAsIfAddedInOrder) {
  const std::vector<std::pair<double, std::int64_t>> counts = {{1, 5}, {2, 9}, {3, 9}, {4, 2}, {5, 9}, {6, 1}};
  ListenerTally whole;
  for (const auto& [at, count] : counts) whole.add(at, count);
  for (std::size_t cut = 0; cut <= counts.size(); ++cut) {
    ListenerTally first, second;
    for (std::size_t i = 0; i < counts.size(); ++i) (i < cut ? first : second).add(counts[i].first, counts[i].second);
    first.append(second);
    EXPECT_EQ(std::tie(first.samples, first.sum, first.peak, first.peak_at, first.newest, first.newest_at),
              std::tie(whole.samples, whole.sum, whole.peak, whole.peak_at, whole.newest, whole.newest_at))
        << cut;
  }
  EXPECT_EQ(whole.peak_at, 2);
}

}  // namespace
}  // namespace wc::broadcast
