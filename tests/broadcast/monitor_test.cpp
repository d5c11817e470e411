/*
 * Tests the station monitor and its store without a network or real time. Each test builds a bench
 * whose clock moves only when the test advances it, and whose probe, listener poll, watcher start
 * and notification are callbacks that note their calls in lists. Many tests call record_check or
 * run_round directly and then compare the SQLite rows, the live state or those lists. The last two
 * hand the bench a Runtime, so the monitor's own loop runs the rounds on another thread; test and
 * loop then meet through the probe count and the number of waiters on the clock, with the lists
 * guarded by the bench's mutex.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <nlohmann/json.hpp>

#include "broadcast/monitor.hpp"
#include "broadcast/store_private.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "testing/temp_root.hpp"

namespace wc::broadcast {
namespace {

MonitoredStation monitored(std::string id, std::string name, MonitorMode mode = MonitorMode::economy) {
  MonitoredStation s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.stream_url = "http://127.0.0.1:1/" + s.id;
  s.mode = mode;
  return s;
}

// A monitor on a manual clock whose probes answer from a table and are counted.
struct MonitorBench {
  testing::TempRoot root;
  ManualClock clock;
  BlockingPool pool;
  std::mutex mutex;
  std::condition_variable probed_cv;
  std::vector<std::string> probed;
  std::vector<std::string> polled;
  std::vector<std::string> watched;
  std::vector<std::string> notices;
  std::map<std::string, ProbeOutcome> answers;
  bool probes_held = false;
  std::condition_variable probes_released;
  // A started watcher goes on while its wake-up is not due; one started while the monitor was
  // stopped ends at once, as the real one does.
  struct StartedWatcher {
    std::string id;
    std::stop_token wake;
    // Settled once, when the watcher is started; a later stop shows only through the wake token.
    bool began = false;
  };
  std::vector<StartedWatcher> started;
  std::function<void()> on_watcher_start;
  std::function<void()> on_notice;  // runs inside the notification
  // Declared last, so the bench gives up its monitor before the clock, pool and lists that the
  // callbacks use are destroyed.
  std::shared_ptr<Monitor> monitor;

  explicit MonitorBench(Runtime* runtime = nullptr) {
    MonitorContext context;
    context.data_folder = root.path() / "data";
    context.clock = &clock;
    context.runtime = runtime;
    context.blocking = &pool;
    context.probe = [this](const MonitoredStation& s) -> std::optional<ProbeOutcome> {
      std::unique_lock lock(mutex);
      // The probe is noted and announced before it may block, so wait_for_probes can return while
      // the probe is still held.
      probed.push_back(s.id);
      probed_cv.notify_all();
      // Waiting releases the mutex, so other probes can still be counted while this one is held.
      probes_released.wait(lock, [this] { return !probes_held; });
      auto found = answers.find(s.id);
      // Stations without an entry count as online with no title; a test lists just the exceptions.
      return found == answers.end() ? ProbeOutcome{StreamState::online, ""} : found->second;
    };
    context.poll_listeners = [this](const MonitoredStation& s, double) {
      std::lock_guard lock(mutex);
      polled.push_back(s.id);
    };
    context.start_watcher = [this](const MonitoredStation& s, std::stop_token wake) {
      {
        std::lock_guard lock(mutex);
        watched.push_back(s.id);
        started.push_back({s.id, wake, monitor->running() && !wake.stop_requested()});
      }
      // Runs after the lock is released: a hook may start the monitor, whose loop can then reach
      // callbacks that take the same mutex.
      if (on_watcher_start) on_watcher_start();
    };
    context.notify = [this](const std::string& title, const std::string& body) {
      {
        std::lock_guard lock(mutex);
        notices.push_back(title + ": " + body);
      }
      if (on_notice) on_notice();
    };
    // Returns the key itself, so expected notices hold text keys instead of translated wording.
    context.text = [](std::string_view key) { return std::string(key); };
    monitor = std::make_shared<Monitor>(std::move(context));
  }
  double t() const { return monitor->now(); }
  void hold_probes(bool held) {
    {
      // The flag changes under the mutex, so a probe that has just tested it cannot miss the
      // notification that follows.
      std::lock_guard lock(mutex);
      probes_held = held;
    }
    probes_released.notify_all();
  }
  void wait_for_probes(std::size_t n) {
    std::unique_lock lock(mutex);
    // Counts the probes since the last take, because take empties the list.
    probed_cv.wait(lock, [&] { return probed.size() >= n; });
  }
  std::size_t live_watchers(const std::string& id) {
    std::lock_guard lock(mutex);
    return std::ranges::count_if(started, [&](const auto& w) { return w.id == id && w.began && !w.wake.stop_requested(); });
  }
  // Probes run at once, so the list is sorted.
  std::vector<std::string> take(std::vector<std::string>& list) {
    std::lock_guard lock(mutex);
    // Leaves the list empty, so the next take shows only what came after this one. The sorting
    // also means that a comparison of the result proves which entries came, not their order.
    auto taken = std::exchange(list, {});
    std::ranges::sort(taken);
    return taken;
  }
  // Rows of a query as "a,b,c" texts.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    // ASSERT_TRUE may only be used in a function returning void, which this lambda is. It leaves
    // just the lambda, so a failed prepare marks the test as failed and yields no rows.
    monitor->store().with_connection([&](SqliteDb& db) {
      auto statement = db.prepare(sql);
      ASSERT_TRUE(statement);
      while (*statement->step()) {
        std::string row;
        for (int i = 0; i < statement->column_count(); ++i)
          row += (i ? "," : "") + statement->column_text(i);
        out.push_back(row);
      }
    });
    return out;
  }
};

// The own station comes first although its name sorts last; the others follow by name regardless
// of case, as "alpha" stands before "Beta", which byte order would reverse.
TEST(BroadcastStore, LoadsStationsInOrderAndKeepsTheFirstAddedTime) {
  MonitorBench bench;
  auto& store = bench.monitor->store();
  ASSERT_TRUE(store.available());
  auto own = monitored("own", "zeta");
  own.is_own = true;
  own.added_at = 5;
  store.upsert_station(own);
  store.upsert_station(monitored("b", "Beta"));
  store.upsert_station(monitored("a", "alpha"));
  // A second upsert with the same id takes the new name but keeps the first added_at: 5 stays, 99
  // is ignored.
  own.name = "Zeta 2";
  own.added_at = 99;
  store.upsert_station(own);
  store.with_connection([](SqliteDb& db) {
    // Writes the words straight into the table, since the enum cannot express a misspelt one. The
    // match is exact: "Precise" loads as economy, "precise" as precise.
    ASSERT_TRUE(db.exec("UPDATE monitored_stations SET mode = 'Precise' WHERE id = 'a';"
                        "UPDATE monitored_stations SET mode = 'precise' WHERE id = 'b'"));
  });
  auto stations = store.load_stations();
  ASSERT_EQ(stations.size(), 3u);
  EXPECT_EQ(stations[0].id, "own");
  EXPECT_EQ(stations[0].name, "Zeta 2");
  EXPECT_EQ(stations[0].added_at, 5);
  EXPECT_EQ(stations[1].id, "a");
  EXPECT_EQ(stations[1].mode, MonitorMode::economy);
  EXPECT_EQ(stations[2].mode, MonitorMode::precise);
}

TEST(BroadcastStore, UnopenableFileLeavesTheMonitorStopped) {
  MonitorBench bench;
  // A folder bearing the database's name keeps SQLite from opening it. It is put there after the
  // bench has built the monitor, so the test relies on the store opening its file at first use and
  // not in the constructor.
  testing::write_file(bench.root.path() / "data" / "broadcast.sqlite" / "x", "folder in the way");
  EXPECT_FALSE(bench.monitor->store().available());
  bench.monitor->add_station(monitored("a", "A"));
  bench.monitor->start();
  auto state = bench.monitor->state();
  EXPECT_EQ(state.dump(), R"({"running":false,"notifyOutages":true,"stationLimit":25,"stations":[]})");
}

// Checks 20 s apart extend the current availability row, while gaps of 200 s and 340 s start a new
// one and leave the old end untouched. A change within the step closes the old row at the moment
// the new one begins, as with online 240 to 260 and offline from 260.
TEST(BroadcastRecording, ContinuesIntervalsAndPlays) {
  MonitorBench bench;
  auto station = monitored("s", "Radio Nord");
  const double t0 = bench.t();
  EXPECT_TRUE(bench.monitor->record_check({StreamState::online, "Artist - Song"}, station, t0));
  EXPECT_FALSE(bench.monitor->record_check({StreamState::online, "Artist - Song"}, station, t0 + 20));
  EXPECT_TRUE(bench.monitor->record_check({StreamState::online, "Other - Tune"}, station, t0 + 40));
  // Opens a new availability row, yet returns false: the state is still online, and an empty title
  // does not count as a change. Nor does it extend the play, which stays at 40,40.
  EXPECT_FALSE(bench.monitor->record_check({StreamState::online, ""}, station, t0 + 240));  // after a gap
  EXPECT_TRUE(bench.monitor->record_check({StreamState::offline, ""}, station, t0 + 260));
  // The same title as before the outage starts a new play instead of continuing the old one.
  EXPECT_TRUE(bench.monitor->record_check({StreamState::online, "Other - Tune"}, station, t0 + 600));
  // 1700000000 is the second at which the bench's clock starts, so the rows read as offsets from
  // t0.
  EXPECT_EQ(bench.rows("SELECT CAST(from_ts - 1700000000 AS INT), CAST(to_ts - 1700000000 AS INT), state "
                       "FROM availability ORDER BY id"),
            (std::vector<std::string>{"0,40,online", "240,260,online", "260,260,offline", "600,600,online"}));
  EXPECT_EQ(bench.rows("SELECT CAST(started_at - 1700000000 AS INT), CAST(ended_at - 1700000000 AS INT), "
                       "artist, title, track_key FROM plays ORDER BY id"),
            (std::vector<std::string>{"0,40,Artist,Song,artist|song", "40,40,Other,Tune,other|tune",
                                      "600,600,Other,Tune,other|tune"}));
  EXPECT_EQ(bench.monitor->live_status("s")->title, "Other - Tune");
}

TEST(BroadcastRecording, DecidesWhatCountsAsASong) {
  MonitorBench bench;
  auto station = monitored("s", "Radio Nord");
  const std::pair<const char*, const char*> cases[] = {
      {"Artist - Song", "1"},
      {"Radio Nord", "0"},              // no artist part
      {"Radio - Nord News", "0"},       // the station's first word as artist
      {"Shop - www.example.de", "0"},   // a web address
      {"Artist - (Live)", "0"},         // an empty folded title
  };
  double t = bench.t();
  // Each title differs from the one before it, so each check adds a play and the highest id is the
  // row just written.
  for (const auto& [title, song] : cases) {
    bench.monitor->record_check({StreamState::online, title}, station, t += 10);
    EXPECT_EQ(bench.rows("SELECT is_song FROM plays ORDER BY id DESC LIMIT 1").at(0), song) << title;
  }
  auto before = bench.rows("SELECT COUNT(*) FROM plays");
  // A title of "Unknown" writes no row at all, unlike the non-songs above, which are stored with
  // is_song 0.
  bench.monitor->record_check({StreamState::online, "Unknown"}, station, t += 10);
  EXPECT_EQ(bench.rows("SELECT COUNT(*) FROM plays"), before);
}

TEST(BroadcastRecording, NotifiesOutagesAfterNinetySeconds) {
  struct Case {
    int offline_checks;  // every 20 s
    bool notify_during;
    bool notify_after;
    std::vector<std::string> notices;
  };
  // The outage counts from the first offline check. Four checks span 60 s and stay silent; six
  // span 100 s, and only the sixth passes 90 s, since the fifth stands at 80 s. The last case
  // shows that an outage is noted even while notices are off: turned on again, they still announce
  // the recovery.
  const Case cases[] = {
      {4, true, true, {}},  // 60 s offline
      {6, true, true, {"R: broadcast.notify.offline", "R: broadcast.notify.recovered"}},
      {6, false, true, {"R: broadcast.notify.recovered"}},
  };
  for (const auto& c : cases) {
    MonitorBench bench;
    auto station = monitored("s", "R");
    bench.monitor->save_settings({false, c.notify_during, 13});
    double t = bench.t();
    for (int i = 0; i < c.offline_checks; ++i) bench.monitor->record_check({StreamState::offline, ""}, station, t += 20);
    bench.monitor->save_settings({false, c.notify_after, 13});
    // A stream without titles already counts as recovered; the online check after it must not
    // announce the recovery again.
    bench.monitor->record_check({StreamState::no_titles, ""}, station, t += 20);
    bench.monitor->record_check({StreamState::online, ""}, station, t += 20);
    EXPECT_EQ(bench.take(bench.notices), c.notices) << c.offline_checks;
  }
}

TEST(BroadcastRecording, TheNoticeIsShownWithTheLiveStateFree) {
  // A notification service that takes its time must not hold up the state answers: while
  // the notice shows, the live state can be read, and already tells of the outage.
  MonitorBench bench;
  auto station = monitored("s", "R");
  bench.monitor->add_station(station);
  std::vector<std::string> seen;
  // Reads the live state from inside the notification, so a lock on that state held across the
  // call would show up here.
  bench.on_notice = [&] {
    const auto live = bench.monitor->live_status("s");
    seen.push_back(live && live->outage_notified ? "outage noted" : "outage not noted");
  };
  double t = bench.t();
  for (int i = 0; i < 6; ++i) bench.monitor->record_check({StreamState::offline, ""}, station, t += 20);
  bench.monitor->record_check({StreamState::online, ""}, station, t += 20);
  // The flag is set before the outage notice and cleared before the recovery notice, so both
  // notices see the new state.
  EXPECT_EQ(seen, (std::vector<std::string>{"outage noted", "outage not noted"}));
  EXPECT_EQ(bench.take(bench.notices), (std::vector<std::string>{"R: broadcast.notify.offline", "R: broadcast.notify.recovered"}));
}

TEST(BroadcastRounds, ChecksDueStationsPollsAndWatches) {
  MonitorBench bench;
  for (int i = 1; i <= 7; ++i) bench.monitor->add_station(monitored("e" + std::to_string(i), "E" + std::to_string(i)));
  auto paused = monitored("p", "Paused");
  paused.is_paused = true;
  bench.monitor->add_station(paused);
  bench.monitor->add_station(monitored("w", "Watched", MonitorMode::precise));
  bench.answers["e2"] = {StreamState::offline, ""};

  bench.monitor->run_round();
  // Seven economy stations are due but a round probes six; e7 has to wait. The paused station is
  // left out, and the precise one gets a watcher instead of a probe.
  EXPECT_EQ(bench.take(bench.probed), (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5", "e6"}));
  // Three stations are polled per round. e2 is skipped because this same round's probe found it
  // offline, so the probes must be finished before the polls are chosen.
  EXPECT_EQ(bench.take(bench.polled), (std::vector<std::string>{"e1", "e3", "e4"}));
  EXPECT_EQ(bench.take(bench.watched), (std::vector<std::string>{"w"}));
  EXPECT_TRUE(bench.monitor->watching("w", "http://127.0.0.1:1/w"));

  bench.clock.advance(std::chrono::seconds(2));
  bench.monitor->run_round();
  // After 2 s the first six are not due again, which leaves e7. The polls carry on behind e4 and
  // include e7, just probed.
  EXPECT_EQ(bench.take(bench.probed), (std::vector<std::string>{"e7"}));
  EXPECT_EQ(bench.take(bench.polled), (std::vector<std::string>{"e5", "e6", "e7"}));
  EXPECT_TRUE(bench.take(bench.watched).empty());

  // A new address restarts the watcher; economy mode ends it.
  auto moved = monitored("w", "Watched", MonitorMode::precise);
  moved.stream_url = "http://127.0.0.1:2/w";
  bench.monitor->update_station(moved);
  // The clock has not moved, so the new watcher comes from the changed address alone.
  bench.monitor->run_round();
  EXPECT_EQ(bench.take(bench.watched), (std::vector<std::string>{"w"}));
  EXPECT_FALSE(bench.monitor->watching("w", "http://127.0.0.1:1/w"));
  moved.mode = MonitorMode::economy;
  bench.monitor->update_station(moved);
  bench.clock.advance(std::chrono::seconds(20));
  bench.monitor->run_round();
  EXPECT_FALSE(bench.monitor->watching("w", moved.stream_url));
  // Other stations may be due again too, so the test asks only whether w, now in economy mode, got
  // one of the probes and the paused p did not.
  auto probed = bench.take(bench.probed);
  EXPECT_NE(std::ranges::find(probed, "w"), probed.end());
  EXPECT_EQ(std::ranges::find(probed, "p"), probed.end());
  EXPECT_FALSE(bench.monitor->live_status("p"));
}

// Puts one row of each kind just inside and just outside the retention limit and expects a single
// round to delete the outer one.
TEST(BroadcastRounds, RetentionCutsOffOldHistory) {
  for (std::uint64_t months : {0, 1, 13}) {
    MonitorBench bench;
    bench.monitor->save_settings({false, true, months});
    const double now = bench.t();
    // Zero months is treated as one, not as keeping everything: 0 and 1 both give 30.44 days, 13
    // gives 395.72.
    const double kept_days = static_cast<double>(std::max<std::uint64_t>(months, 1)) * 30.44;
    // 0.01 days is 864 s, so the 10 s length of the availability row cannot straddle the limit.
    for (double age_days : {kept_days - 0.01, kept_days + 0.01}) {
      const double at = now - age_days * 86400;
      bench.monitor->store().insert_listeners("s", at, 3);
      bench.monitor->store().insert_availability("s", at - 10, at, StreamState::online);
      bench.monitor->store().insert_play({"s", at, at, "A - B", "A", "B", "a|b", true});
    }
    bench.monitor->run_round();
    EXPECT_EQ(bench.rows("SELECT COUNT(*) FROM listeners").at(0), "1") << months;
    EXPECT_EQ(bench.rows("SELECT COUNT(*) FROM availability").at(0), "1") << months;
    EXPECT_EQ(bench.rows("SELECT COUNT(*) FROM plays").at(0), "1") << months;
  }
}

TEST(BroadcastLoop, OneLoopRunsAcrossRepeatedStarts) {
  // One worker: the manual clock's wake-up is posted to the waiting coroutine's executor,
  // which then cannot run it before the coroutine has started its wait.
  Runtime runtime(1);
  // Declared after the runtime and so destroyed before it, as the monitor holds a pointer to that
  // runtime.
  MonitorBench bench(&runtime);
  bench.monitor->add_station(monitored("a", "A"));
  auto probes_reach = [&](std::size_t n) {
    std::unique_lock lock(bench.mutex);
    bench.probed_cv.wait(lock, [&] { return bench.probed.size() >= n; });
  };
  bench.monitor->start();
  // The second start must not add a loop, which would show as a second waiter on the clock.
  bench.monitor->start();
  probes_reach(1);
  bench.clock.wait_for_waiters(1);
  EXPECT_EQ(bench.clock.waiters(), 1u);
  // Stopped and started again within one round: the old loop ends at its wake-up.
  bench.monitor->stop();
  // The old loop is still in its pause while the new one runs a round and pauses too, hence two
  // waiters. That round probes nothing, because the station was probed at this same clock time.
  bench.monitor->start();
  bench.clock.wait_for_waiters(2);
  bench.clock.advance(std::chrono::seconds(20));
  probes_reach(2);
  bench.clock.wait_for_waiters(1);
  bench.clock.advance(std::chrono::seconds(20));
  probes_reach(3);
  bench.clock.wait_for_waiters(1);
  EXPECT_EQ(bench.clock.waiters(), 1u);
  // One probe at the first start and one for each 20 s step; the restart adds none.
  EXPECT_EQ(bench.take(bench.probed).size(), 3u);
  bench.monitor->stop();
  // Lets the loop's pause run out, so that it can notice the stop and end before the runtime is
  // stopped.
  bench.clock.advance(std::chrono::seconds(2));
  runtime.stop();
}

// A watcher started by the stopped round ends at once. If the monitor went on taking it for a live
// one, the restarted loop would start no other and the station would stay unwatched.
TEST(BroadcastLoop, StopAndStartDuringARoundLeaveThePreciseStationWatched) {
  Runtime runtime(1);
  MonitorBench bench(&runtime);
  bench.monitor->add_station(monitored("e", "Economy"));
  bench.monitor->add_station(monitored("w", "Watched", MonitorMode::precise));
  bench.hold_probes(true);
  bench.monitor->start();
  // Makes sure that the stop lands while the round is inside its probe.
  bench.wait_for_probes(1);
  // Stopped while the round waits for its probe, and started again the moment that round,
  // stopped already, reaches the watchers.
  bench.monitor->stop();
  // Set while the round is blocked in its probe, so the hook is in place before any watcher is
  // started.
  bench.on_watcher_start = [&] {
    if (!bench.monitor->running()) bench.monitor->start();
  };
  bench.hold_probes(false);
  // The stopped round ends and its loop pauses; then the user's start (unless the one above
  // came first) runs a round of the new loop up to its pause.
  bench.clock.wait_for_waiters(1);
  bench.monitor->start();
  bench.clock.wait_for_waiters(2);
  // Zero would mean that the ended watcher was mistaken for a live one, two that both loops had
  // started one.
  EXPECT_EQ(bench.live_watchers("w"), 1u);
  EXPECT_TRUE(bench.monitor->watching("w", "http://127.0.0.1:1/w"));
  bench.monitor->stop();
  // The stop reaches the watcher through its token at once, without the clock moving.
  EXPECT_EQ(bench.live_watchers("w"), 0u);
  bench.clock.advance(std::chrono::seconds(2));
  runtime.stop();
}

}  // namespace
}  // namespace wc::broadcast
