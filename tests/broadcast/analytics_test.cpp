/*
 * Fills a temporary broadcast database with a small known history and checks the reports drawn
 * from it: ranges, snapshot, station detail, comparison, listener series and CSV export. Most
 * cases set the zone to UTC and pass a fixed noon as the current time, so "today" covers exactly
 * twelve hours and the expected figures can be worked out by hand. The shared bench places rows on
 * and just outside the edges of that range. Tests add their own rows on top, so a change to the
 * bench shifts counts and row ids in several of them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <tuple>
#include <nlohmann/json.hpp>

#include "broadcast/analytics.hpp"
#include "broadcast/codes.hpp"
#include "broadcast/export.hpp"
#include "broadcast/reports.hpp"
#include "broadcast/store.hpp"
#include "broadcast/store_private.hpp"
#include "core/codes.hpp"
#include "testing/temp_root.hpp"

namespace wc::broadcast {
namespace {

// Sets TZ for the scope of one case.
class ZoneForCase {
 public:
  // Changing the variable alone isn't enough; tzset makes the C library read it. The zone belongs
  // to the whole process, so two of these must not overlap, and the destructor removes TZ instead
  // of restoring an earlier value.
  explicit ZoneForCase(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneForCase() {
    ::unsetenv("TZ");
    ::tzset();
  }
};

// 2026-01-01 00:00 UTC, a Thursday; the history's "today" runs from here to noon.
constexpr double kMidnight = 1767225600;
constexpr double kNoon = kMidnight + 43200;

MonitoredStation station_named(std::string id, std::string name, bool paused = false) {
  MonitoredStation s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.stream_url = "http://127.0.0.1:1/" + s.id;
  s.added_at = 1;
  s.is_paused = paused;
  return s;
}

// Each play lasts 100 s. Anything that isn't a song gets an empty key, which keeps it out of the
// track counts. The key and raw title are built before the return line moves artist and title
// away.
PlayRow play(std::string station, double at, std::string artist, std::string title, bool song = true) {
  std::string key = song ? artist + "|" + title : "";
  std::string raw = artist.empty() ? title : artist + " - " + title;
  return {std::move(station), at, at + 100, raw, std::move(artist), std::move(title), std::move(key), song};
}

// A store with three stations (one paused) and a small history around 2026-01-01.
struct HistoryBench {
  // Comes before the store so that the database is closed before its folder is removed.
  wc::testing::TempRoot root;
  BroadcastStore store{root.path() / "broadcast.sqlite"};

  HistoryBench() {
    store.upsert_station(station_named("a", "Alpha"));
    store.upsert_station(station_named("b", "Beta"));
    store.upsert_station(station_named("p", "Paused", true));
    // For the range from midnight to noon, the first row lies before it, the second exactly on its
    // start and the last exactly on its end. The start is included and the end is not, which
    // leaves five plays, one of them no song.
    for (const auto& row : {
             play("a", kMidnight - 100, "Old", "Song"),
             play("a", kMidnight, "A1", "T1"),
             play("a", kMidnight + 600, "A1", "T1"),
             play("a", kMidnight + 1200, "A2", "T2"),
             play("a", kMidnight + 1800, "", "News", false),
             play("b", kMidnight + 300, "A1", "T1"),
             play("b", kNoon, "Late", "Song"),
         })
      store.insert_play(row);
    // a: 3600 s online, an outage of two rows 1 s apart (40 + 49 s), 1800 s without titles.
    store.insert_availability("a", kMidnight - 36000, kMidnight + 3600, StreamState::online);
    // With the 1 s gap the two rows make one outage of 90 s. Taken singly, 40 and 49 s would both
    // stay below the minute an outage needs to be reported.
    store.insert_availability("a", kMidnight + 3600, kMidnight + 3640, StreamState::offline);
    store.insert_availability("a", kMidnight + 3641, kMidnight + 3690, StreamState::offline);
    store.insert_availability("a", kMidnight + 3690, kMidnight + 5490, StreamState::no_titles);
    // b: 59.9 s offline (too short), 60 s in an unknown state word (offline), 60 s online.
    store.insert_availability("b", kMidnight + 100, kMidnight + 159.9, StreamState::offline);
    // Written as plain SQL because insert_availability takes the enum and couldn't store a
    // misspelt word such as "Online". The lambda also gives ASSERT_TRUE a void function to return
    // from, which a constructor is not.
    store.with_connection([](SqliteDb& db) {
      auto statement = db.prepare("INSERT INTO availability (station_id, from_ts, to_ts, state) VALUES ('b', ?, ?, 'Online')");
      ASSERT_TRUE(statement && statement->bind_all(kMidnight + 1000, kMidnight + 1060) && statement->run());
    });
    store.insert_availability("b", kMidnight + 1060, kMidnight + 1120, StreamState::online);
    store.insert_listeners("a", kMidnight + 36000, 5);
    // The highest value occurs twice, and the peak time reported is that of the first, at 10:05.
    store.insert_listeners("a", kMidnight + 36300, 9);
    store.insert_listeners("a", kMidnight + 36600, 9);
    // One reading lies exactly at noon. For listeners the end of the range is included, unlike for
    // plays.
    store.insert_listeners("b", kNoon - 900, 40);
    store.insert_listeners("b", kNoon, 42);
    // The only reading of this station is older than the range, so it must have no listener
    // figures at all.
    store.insert_listeners("p", kMidnight - 10, 7);
  }
};

TEST(BroadcastAnalytics, RangesStartAtLocalMidnights) {
  struct Case {
    const char* zone;
    double now;
    const char* word;
    double from;
  };
  // A week begins six days before today's midnight, 1774738800 - 6 × 86400 = 1774220400, and a
  // month 29 days before it, 1772233200. Counting back from the current time would miss midnight.
  // On the October day 13 hours have passed at noon, because the day has an extra hour.
  const Case cases[] = {
      {"Europe/Berlin", 1774778400, "today", 1774738800},  // the day summer time begins
      {"Europe/Berlin", 1774778400, "week", 1774220400},   // six days back across the change
      {"Europe/Berlin", 1774778400, "Today", 1774220400},  // any other word: a week
      {"Europe/Berlin", 1774778400, "month", 1772233200},
      {"Europe/Berlin", 1774740600, "today", 1774738800},  // at 00:30
      {"Europe/Berlin", 1792926000, "week", 1792360800},   // back across the end of summer time
      {"America/Santiago", 1788706800, "today", 1788652800},  // midnight skipped: the UTC day
      {"UTC", kNoon, "today", kMidnight},
  };
  for (const auto& c : cases) {
    ZoneForCase zone(c.zone);
    const auto range = analytics_range_bounds(c.word, c.now);
    EXPECT_EQ(range.from, c.from) << c.zone << " " << c.word;
    EXPECT_EQ(range.to, c.now);
  }
}

// The calendar of many instants answers as the zone does, also across changes of offset (both
// ways, a skipped midnight, half-hour and quarter-hour zones, times before 1970).
TEST(BroadcastAnalytics, LocalCalendarAgreesWithTheZone) {
  const std::pair<const char*, double> sweeps[] = {
      {"Europe/Berlin", 1774738800 - 86400},  // summer time begins
      {"Europe/Berlin", 1792360800},          // and ends
      {"America/Santiago", 1788652800 - 86400},
      {"Asia/Kolkata", 1767225600},
      {"Asia/Kathmandu", 1767225600},
      {"Australia/Lord_Howe", 1775318400 - 86400},  // a half-hour change
      {"UTC", -86400.0 * 3 - 0.5},
  };
  for (const auto& [name, start] : sweeps) {
    ZoneForCase zone(name);
    LocalCalendar calendar;
    // The step doesn't divide an hour evenly, so the roughly 420 instants of a sweep fall on
    // changing minutes and fractions of a second. One calendar object answers the whole sweep, so
    // whatever it keeps between calls is tested too.
    for (double t = start; t < start + 3 * 86400; t += 617.25) {
      const auto expected = local_day_info(t);
      const auto got = calendar.info(t);
      ASSERT_EQ(std::tie(got.date, got.weekday, got.hour), std::tie(expected.date, expected.weekday, expected.hour))
          << name << " at " << t;
    }
  }
}

TEST(BroadcastAnalytics, QueriesClipAndAggregate) {
  ZoneForCase zone("UTC");
  HistoryBench bench;
  // No stations means no rows, not the rows of every station, and it counts as a successful query.
  EXPECT_TRUE(query_play_rows(bench.store, {}, 0, kNoon)->empty());

  auto plays = *query_play_rows(bench.store, {"a", "b"}, kMidnight, kNoon);
  std::vector<double> starts;
  for (const auto& p : plays) starts.push_back(p.started_at - kMidnight);
  EXPECT_EQ(starts, (std::vector<double>{0, 300, 600, 1200, 1800}));  // "from" in, "to" out

  auto rows = *query_availability_rows(bench.store, {"a"}, kMidnight, kNoon);
  ASSERT_EQ(rows.size(), 4u);
  // The stored row began ten hours before midnight; the query clips it to the range.
  EXPECT_EQ(rows[0].from, kMidnight);
  EXPECT_EQ(rows[0].to, kMidnight + 3600);
  // Online and without titles both count as reachable: 3600 + 1800 = 5400 s. The offline rows add
  // 40 + 49 = 89 s, and the uncovered second between them counts on neither side.
  EXPECT_DOUBLE_EQ(*availability_share(rows), 5400.0 / 5489.0);
  std::vector<AvailabilityRow> parts = {{"x", 0, 3600, StreamState::online},
                                        {"x", 0, 1800, StreamState::no_titles},
                                        {"x", 0, 1800, StreamState::offline}};
  EXPECT_DOUBLE_EQ(*availability_share(parts), 0.75);
  // Without any rows there is no share, as opposed to a share of zero.
  EXPECT_FALSE(availability_share({}));

  auto listeners = *query_listener_rows(bench.store, {"b"}, kMidnight, kNoon);
  EXPECT_EQ(listeners.size(), 2u);  // the one at "to" included

  // A1|T1 was played twice on "a" and once on "b", hence 3 plays on 2 stations. The news item has
  // no key and doesn't appear.
  EXPECT_EQ(track_rows_json(aggregate_track_rows(plays)).dump(),
            R"([{"trackKey":"A1|T1","artist":"A1","title":"T1","plays":3,"stations":2},)"
            R"({"trackKey":"A2|T2","artist":"A2","title":"T2","plays":1,"stations":1}])");
  EXPECT_EQ(aggregate_track_rows(plays, 1).size(), 1u);
}

TEST(BroadcastSnapshot, FiguresOfAllStations) {
  ZoneForCase zone("UTC");
  HistoryBench bench;
  auto snapshot = broadcast_snapshot(bench.store, "today", kNoon);
  EXPECT_EQ(snapshot["from"], kMidnight);
  // The paused station isn't counted here, though it still gets its own line under "stats". The 4
  // plays are the five rows in the range less the news item.
  EXPECT_EQ(snapshot["summary"]["stations"], 2);
  EXPECT_EQ(snapshot["summary"]["plays"], 4);
  EXPECT_EQ(snapshot["summary"]["uniqueTracks"], 2);
  EXPECT_EQ(snapshot["topTracks"].size(), 2u);
  // The overview reads per station from its own index; its top tracks equal the plain
  // aggregation of all plays in the range, texts of each key's first play included.
  // Same start, later row: a's play stays first. Earlier start on a later station: b's is.
  bench.store.insert_play(play("b", kMidnight, "a1 (Remix)", "t1"));
  bench.store.insert_play(play("b", kMidnight + 1000, "a2 (Live)", "t2"));
  // The helper made keys such as "a1 (Remix)|t1". Cutting artist and title to two capital letters
  // turns that into "A1|T1", so the new plays join existing tracks under a different spelling.
  bench.store.with_connection([](SqliteDb& db) {
    ASSERT_TRUE(db.exec("UPDATE plays SET track_key = upper(substr(artist, 1, 2)) || '|' || upper(substr(title, 1, 2)) "
                        "WHERE artist LIKE '%(%'"));
  });
  snapshot = broadcast_snapshot(bench.store, "today", kNoon);
  auto all = *query_play_rows(bench.store, {"a", "b", "p"}, kMidnight, kNoon);
  EXPECT_EQ(snapshot["topTracks"], track_rows_json(aggregate_track_rows(all, 200)));
  // A1|T1 keeps the text of "a", whose row with the same start came first. A2|T2 takes the text of
  // "b", played at 1000 s against 1200 s on "a".
  EXPECT_EQ(snapshot["topTracks"].dump(),
            R"x([{"trackKey":"A1|T1","artist":"A1","title":"T1","plays":4,"stations":2},)x"
            R"x({"trackKey":"A2|T2","artist":"a2 (Live)","title":"t2","plays":2,"stations":2}])x");
  EXPECT_EQ(snapshot["summary"]["plays"], 6);
  auto a = snapshot["stats"]["a"];
  EXPECT_DOUBLE_EQ(a["availability"].get<double>(), 5400.0 / 5489.0);
  a.erase("availability");
  // Three song plays of two tracks make one repeat, 1 / 3.
  EXPECT_EQ(a.dump(), R"({"stationId":"a","plays":3,"uniqueTracks":2,"activeDays":1,"playsPerDay":3.0,"repeatRate":0.3333333333333333})");
  EXPECT_EQ(snapshot["stats"]["p"].dump(),
            R"({"stationId":"p","plays":0,"uniqueTracks":0,"activeDays":0,"playsPerDay":0.0,"repeatRate":0.0,"availability":null})");
  // Of 59.9 + 60 + 60 = 179.9 s only the last 60 are online; the unknown word counts as offline.
  EXPECT_NEAR(snapshot["stats"]["b"]["availability"].get<double>(), 60.0 / 179.9, 1e-9);
  // Joined rows 1 s apart; the 59.9 s one dropped; an unknown state word is an outage.
  EXPECT_EQ(snapshot["outages"].dump(),
            R"([{"stationId":"a","from":1767229200.0,"to":1767229290.0},{"stationId":"b","from":1767226600.0,"to":1767226660.0}])");
  // The mean is (5 + 9 + 9) / 3. The latest reading, at 10:10, is too old at noon to count as
  // current, whereas "b" has one from that very moment.
  EXPECT_EQ(snapshot["listenerStats"]["a"].dump(),
            R"({"current":null,"average":7.666666666666667,"peak":9,"peakAt":1767261900.0,"samples":3})");
  EXPECT_EQ(snapshot["listenerStats"]["b"]["current"], 42);
  EXPECT_FALSE(snapshot["listenerStats"].contains("p"));
}

TEST(BroadcastSnapshot, EmptyAndUnavailableStores) {
  ZoneForCase zone("UTC");
  wc::testing::TempRoot root;
  BroadcastStore empty(root.path() / "empty.sqlite");
  EXPECT_EQ(broadcast_snapshot(empty, "today", kNoon).dump(),
            R"({"from":1767225600.0,"to":1767268800.0,"summary":{"stations":0,"plays":0,"uniqueTracks":0,)"
            R"("availability":null},"topTracks":[],"stats":{},"outages":[],"listenerStats":{}})");
  // Writing a file below this path turns the database's own name into a folder, so it can't be
  // opened. The reports then answer null, distinct from the zeros of an empty store, except the
  // listener series, which gives an empty list.
  wc::testing::write_file(root.path() / "broken.sqlite" / "x", "a folder in the way");
  BroadcastStore broken(root.path() / "broken.sqlite");
  EXPECT_TRUE(broadcast_snapshot(broken, "today", kNoon).is_null());
  EXPECT_TRUE(broadcast_station_detail(broken, "a", "today", false, kNoon).is_null());
  EXPECT_TRUE(broadcast_compare(broken, "a", "b", "today", kNoon).is_null());
  EXPECT_EQ(broadcast_listener_series(broken, "a", "today", kNoon).dump(), "[]");
  auto written = broadcast_export_write(broken, "playlist", root.path() / "x.csv", "today", {}, ",", kNoon);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, codes::kStore);
}

TEST(BroadcastDetail, PlayLogRotationGridAndNewEntries) {
  ZoneForCase zone("UTC");
  HistoryBench bench;
  // Makes A2|T2 a known track, so its play today must be missing from the new entries.
  bench.store.insert_play(play("a", kMidnight - 86400, "A2", "T2"));  // known before the range
  bench.store.insert_play(play("a", kMidnight + 2400, "Élan", "T3"));
  bench.store.insert_play(play("a", kMidnight + 3000, "ELAN", "T4"));
  bench.store.insert_play(play("a", kMidnight + 3600, "Élan", "T3"));
  auto detail = broadcast_station_detail(bench.store, "a", "today", true, kNoon);
  // With the flag set only the songs are listed, newest first. Without it, further down, the news
  // item makes it 7 while the other figures stay the same.
  EXPECT_EQ(detail["totalPlays"], 6);
  std::vector<double> log;
  for (const auto& p : detail["plays"]) log.push_back(p["startedAt"].get<double>() - kMidnight);
  EXPECT_EQ(log, (std::vector<double>{3600, 3000, 2400, 1200, 600, 0}));
  EXPECT_EQ(detail["plays"][0].dump(),
            R"({"id":11,"stationId":"a","startedAt":1767229200.0,"endedAt":1767229300.0,"rawTitle":"Élan - T3",)"
            R"("artist":"Élan","title":"T3","trackKey":"Élan|T3","isSong":true})");
  // "Élan" and "ELAN" count as one artist, regardless of accent and case, with 3 plays of 2
  // tracks. Their track keys remain distinct.
  EXPECT_EQ(detail["topArtists"].dump(),
            R"([{"artist":"Élan","plays":3,"tracks":2},{"artist":"A1","plays":2,"tracks":1},{"artist":"A2","plays":1,"tracks":1}])");
  // The first index is the weekday with Sunday as 0, the second the hour. Five songs start before
  // 01:00, and the one at 3600 s belongs to the next hour.
  EXPECT_EQ(detail["hourGrid"][4][0], 5);  // Thursday, 00:xx
  EXPECT_EQ(detail["hourGrid"][4][1], 1);
  std::vector<std::string> fresh;
  for (const auto& p : detail["newEntries"]) fresh.push_back(p["trackKey"]);
  // Sorted by first play in the range, latest first: 3000, 2400 and 0 s.
  EXPECT_EQ(fresh, (std::vector<std::string>{"ELAN|T4", "Élan|T3", "A1|T1"}));

  auto all = broadcast_station_detail(bench.store, "a", "today", false, kNoon);
  EXPECT_EQ(all["totalPlays"], 7);
  for (const char* same : {"topTracks", "topArtists", "hourGrid", "newEntries"}) EXPECT_EQ(all[same], detail[same]) << same;
  EXPECT_EQ(broadcast_station_detail(bench.store, "nobody", "today", false, kNoon)["totalPlays"], 0);
}

TEST(BroadcastCompare, SharedAndOwnTracks) {
  ZoneForCase zone("UTC");
  wc::testing::TempRoot root;
  BroadcastStore store(root.path() / "broadcast.sqlite");
  for (const char* k : {"k1", "k2", "k3"}) store.insert_play(play("a", kMidnight + 10, k, "t"));
  for (const char* k : {"k2", "k3", "k4"}) store.insert_play(play("b", kMidnight + 20, k, "t"));
  for (int i = 0; i < 8; ++i) store.insert_play(play("b", kMidnight + 30 + i, "k3", "t"));
  auto compared = broadcast_compare(store, "a", "b", "today", kNoon);
  // Shared tracks add up the plays of both sides: k3 has 1 + 9 = 10. Similarity is the shared
  // tracks over all distinct ones, 2 / 4 = 0.5.
  EXPECT_EQ(compared.dump(),
            R"({"shared":[{"trackKey":"k3|t","artist":"k3","title":"t","plays":10,"stations":2},)"
            R"({"trackKey":"k2|t","artist":"k2","title":"t","plays":2,"stations":2}],)"
            R"("onlyA":[{"trackKey":"k1|t","artist":"k1","title":"t","plays":1,"stations":1}],)"
            R"("onlyB":[{"trackKey":"k4|t","artist":"k4","title":"t","plays":1,"stations":1}],"similarity":0.5})");
  auto self = broadcast_compare(store, "a", "a", "today", kNoon);
  EXPECT_EQ(self["similarity"], 1.0);
  // Compared with itself, a station supplies both sides, so its single play counts twice.
  EXPECT_EQ(self["shared"][0]["plays"], 2);
  EXPECT_TRUE(self["onlyA"].empty());
  // Two stations without plays have no tracks to divide by; the answer is 0, not NaN.
  EXPECT_EQ(broadcast_compare(store, "x", "y", "today", kNoon)["similarity"], 0.0);
}

TEST(BroadcastSeries, MeansPerBucket) {
  ZoneForCase zone("UTC");
  wc::testing::TempRoot root;
  BroadcastStore store(root.path() / "broadcast.sqlite");
  store.insert_listeners("s", kMidnight - 1, 999);
  store.insert_listeners("s", kMidnight, 100);
  store.insert_listeners("s", kMidnight + 899.9, 101);
  store.insert_listeners("s", kMidnight + 900, 80);
  store.insert_listeners("s", kMidnight + 7200, 7);
  store.insert_listeners("t", kMidnight + 10, 5);
  // Today's buckets last 900 s: the readings at 0 and 899.9 s average to 100.5, and the one at 900
  // s opens the next. Buckets without readings are left out, not filled with zero.
  EXPECT_EQ(broadcast_listener_series(store, "s", "today", kNoon).dump(),
            R"([{"at":1767225600.0,"listeners":100.5},{"at":1767226500.0,"listeners":80.0},)"
            R"({"at":1767232800.0,"listeners":7.0}])");
  // Hourly buckets: the hour before midnight, the first hour, 02:00.
  EXPECT_EQ(broadcast_listener_series(store, "s", "week", kNoon).size(), 3u);
}

TEST(BroadcastExport, WritesEachKindAsCsv) {
  ZoneForCase zone("UTC");
  HistoryBench bench;
  // A spreadsheet would run a cell that starts with "=" as a formula, so the export must put an
  // apostrophe before it. The quotes and the comma also test the quoting.
  bench.store.insert_play({"a", kMidnight + 2000, kMidnight + 2100, "=HYPERLINK(\"x\"), \"Nick\"", "=HYPERLINK(\"x\")",
                           "Nick, \"the\" one", "k", true});
  // Lasts 2.5 s, which the export rounds to 3 in the duration column, while the end time drops its
  // half second and shows 05:33:22.
  bench.store.insert_availability("b", kMidnight + 20000.0, kMidnight + 20002.5, StreamState::online);
  const auto folder = bench.root.path() / "out";
  std::filesystem::create_directories(folder);
  // The second heading contains a semicolon, so it needs quotes when that is the delimiter and
  // none when it is the comma.
  auto exported = [&](std::string_view kind, std::string_view delimiter) {
    const auto file = folder / (std::string(kind) + ".csv");
    auto written = broadcast_export_write(bench.store, kind, file, "today", {"c1", "c;2"}, delimiter, kNoon);
    EXPECT_TRUE(written) << kind;
    return wc::testing::read_file(file);
  };
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(exported("playlist", ";"),
            bom + "c1;\"c;2\"\r\n"
                  "2026-01-01 00:00:00;Alpha;A1;T1;A1 - T1;1\r\n"
                  "2026-01-01 00:05:00;Beta;A1;T1;A1 - T1;1\r\n"
                  "2026-01-01 00:10:00;Alpha;A1;T1;A1 - T1;1\r\n"
                  "2026-01-01 00:20:00;Alpha;A2;T2;A2 - T2;1\r\n"
                  "2026-01-01 00:30:00;Alpha;;News;News;0\r\n"
                  "2026-01-01 00:33:20;Alpha;\"'=HYPERLINK(\"\"x\"\")\";\"Nick, \"\"the\"\" one\";"
                  "\"'=HYPERLINK(\"\"x\"\"), \"\"Nick\"\"\";1\r\n");
  // A delimiter of two characters isn't accepted and the comma is used instead. The same happens
  // below for a tab and for empty text.
  EXPECT_EQ(exported("rotation", ";;"),
            bom + "c1,c;2\r\nA1,T1,3,2\r\nA2,T2,1,1\r\n\"'=HYPERLINK(\"\"x\"\")\",\"Nick, \"\"the\"\" one\",1,1\r\n");
  const std::string availability = exported("availability", "\t");
  EXPECT_NE(availability.find("Alpha,2026-01-01 00:00:00,2026-01-01 01:00:00,online,3600\r\n"), std::string::npos);
  EXPECT_NE(availability.find("Beta,2026-01-01 00:16:40,2026-01-01 00:17:40,offline,60\r\n"), std::string::npos);
  EXPECT_NE(availability.find("Beta,2026-01-01 05:33:20,2026-01-01 05:33:22,online,3\r\n"), std::string::npos);
  EXPECT_EQ(exported("listeners", ""),
            bom + "c1,c;2\r\n2026-01-01 10:00:00,Alpha,5\r\n2026-01-01 10:05:00,Alpha,9\r\n2026-01-01 10:10:00,Alpha,9\r\n"
                  "2026-01-01 11:45:00,Beta,40\r\n2026-01-01 12:00:00,Beta,42\r\n");

  // An unknown kind and a write that fails leave the earlier file as it was.
  const auto earlier = wc::testing::read_file(folder / "listeners.csv");
  auto refused = broadcast_export_write(bench.store, "json", folder / "listeners.csv", "today", {}, ",", kNoon);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, codes::kKind);
  // The parent folder doesn't exist, and the export reports the failure instead of creating it.
  EXPECT_FALSE(broadcast_export_write(bench.store, "playlist", folder / "missing" / "x.csv", "today", {}, ",", kNoon));
  EXPECT_EQ(wc::testing::read_file(folder / "listeners.csv"), earlier);

  // A path holding NUL is refused: cut there it would name the earlier file, or a new one.
  for (const std::string cut : {"listeners.csv", "cut.csv"}) {
    // The NUL is added as a one-character string, since inside a literal it would end the text at
    // that point.
    auto nul = broadcast_export_write(bench.store, "playlist", folder / (cut + std::string(1, '\0') + ".txt"), "today", {},
                                      ",", kNoon);
    ASSERT_FALSE(nul) << cut;
    EXPECT_EQ(nul.error().code, wc::codes::kFileSaveFailed);
  }
  EXPECT_EQ(wc::testing::read_file(folder / "listeners.csv"), earlier);
  // Shows that the refusal came before anything was created under the shortened name.
  EXPECT_FALSE(std::filesystem::exists(folder / "cut.csv"));
}

}  // namespace
}  // namespace wc::broadcast
