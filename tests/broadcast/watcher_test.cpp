#include <gtest/gtest.h>

#include <thread>

#include "broadcast/monitor.hpp"
#include "broadcast/store_private.hpp"
#include "broadcast/watcher.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "testing/fake_icy_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::broadcast {
namespace {

using wc::testing::FakeIcyServer;
using wc::testing::IcyAnswer;
using wc::testing::IcyBody;

// A running monitor on a manual clock whose precise stations get real watchers, each on a
// thread of its own; the fallback probe answers from `fallback`.
struct WatcherBench {
  wc::testing::TempRoot root;
  ManualClock clock;
  Runtime runtime{1};
  // Destroyed before the runtime: a round still running ends while its coroutine's home exists.
  BlockingPool pool;
  std::mutex mutex;
  std::vector<std::jthread> watchers;
  ProbeOutcome fallback{StreamState::online, "Fallback - Title"};
  std::shared_ptr<Monitor> monitor;

  WatcherBench() {
    MonitorContext context;
    context.data_folder = root.path() / "data";
    context.clock = &clock;
    context.runtime = &runtime;
    context.blocking = &pool;
    context.probe = [this](const MonitoredStation&) -> std::optional<ProbeOutcome> { return fallback; };
    context.start_watcher = [this](const MonitoredStation& s, std::stop_token wake) {
      std::lock_guard lock(mutex);
      watchers.emplace_back([this, s, wake] { run_precise_watcher(*monitor, s, wake); });
    };
    monitor = std::make_shared<Monitor>(std::move(context));
  }
  ~WatcherBench() {
    monitor->stop();
    // The loop (its frame and a round under way hold the monitor) ends at its next wake-up;
    // only then has every watcher been started that will be.
    for (int i = 0; i < 3000 && monitor.use_count() > 1; ++i) {
      clock.advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(monitor.use_count(), 1) << "the monitor's loop did not end";
    {
      std::lock_guard lock(mutex);
      for (auto& watcher : watchers)
        if (watcher.joinable()) watcher.join();
    }
    runtime.stop();
  }

  void watch(const std::string& url) {
    MonitoredStation station;
    station.id = "p";
    station.name = "Precise Radio";
    station.stream_url = url;
    station.mode = MonitorMode::precise;
    monitor->add_station(station);
    monitor->start();
  }

  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    monitor->store().with_connection([&](SqliteDb& db) {
      auto statement = db.prepare(sql);
      while (statement && *statement->step()) out.push_back(statement->column_text(0));
    });
    return out;
  }
  // Waits (in real time, briefly) until the newest availability row's `column` reads `value`.
  bool newest_availability_becomes(const std::string& column, const std::string& value) {
    for (int i = 0; i < 500; ++i) {
      auto newest = rows("SELECT " + column + " FROM availability ORDER BY id DESC LIMIT 1");
      if (!newest.empty() && newest[0] == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool newest_state_becomes(const std::string& state) { return newest_availability_becomes("state", state); }
  // Waits (in real time, briefly) until `sql` answers `expected`.
  bool rows_become(const std::string& sql, const std::vector<std::string>& expected) {
    for (int i = 0; i < 500; ++i) {
      if (rows(sql) == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The newest interval reaches the clock's now: the watcher has recorded its attempt.
  bool recorded_now() {
    return newest_availability_becomes("CAST(to_ts AS INTEGER)", std::to_string(static_cast<std::int64_t>(monitor->now())));
  }
};

TEST(BroadcastWatcher, ReconnectDelaysGrowToTheLongPause) {
  const std::pair<unsigned, double> cases[] = {{0, 2}, {1, 4}, {2, 5}, {12, 5}, {13, 30}, {40, 30}};
  for (auto [failures, delay] : cases) EXPECT_EQ(watcher_reconnect_delay(failures), delay) << failures;
}

TEST(BroadcastWatcher, RecordsEachTitleChangeThenReconnectsWithGrowingPauses) {
  FakeIcyServer server;
  const std::string body = IcyBody(100)
                               .audio(150, 'a')
                               .title("  A - One ")
                               .audio(200, 'b')
                               .title("A - One")
                               .audio(100, 'c')
                               .title("   ")
                               .audio(100, 'd')
                               .title("B - Two")
                               .audio(50, 'e')
                               .bytes();
  server.script("/live", {IcyAnswer::stream(body, 100), IcyAnswer::status(503, "Service Unavailable")});
  WatcherBench bench;
  bench.watch(server.url("/live"));

  ASSERT_TRUE(bench.newest_state_becomes("offline"));
  EXPECT_EQ(bench.rows("SELECT raw_title FROM plays ORDER BY id"), (std::vector<std::string>{"A - One", "B - Two"}));
  EXPECT_EQ(bench.rows("SELECT state FROM availability ORDER BY id"), (std::vector<std::string>{"online", "offline"}));
  auto request = server.requests().at(0);
  EXPECT_EQ(request.headers.value("User-Agent"), "Mozilla/5.0 Wavecask/1.0");
  EXPECT_EQ(request.headers.value("Icy-MetaData"), "1");

  // The stream ended: the next attempt comes 2 s later; refused, then 4 s later.
  bench.clock.wait_for_waiters(2);  // the loop's pause and the watcher's
  bench.clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(server.wait_for_requests(2));
  ASSERT_TRUE(bench.recorded_now());
  bench.clock.wait_for_waiters(2);
  bench.clock.advance(std::chrono::seconds(2));
  bench.clock.wait_for_waiters(2);
  EXPECT_EQ(server.request_count(), 2u);
  bench.clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(server.wait_for_requests(3));
  ASSERT_TRUE(bench.recorded_now());
  // Failed attempts keep one offline interval going.
  EXPECT_EQ(bench.rows("SELECT state FROM availability ORDER BY id"), (std::vector<std::string>{"online", "offline"}));

  // Switched to economy while the loop and the watcher pause: the next round removes the entry
  // and the waiting watcher ends at once.
  bench.clock.wait_for_waiters(2);
  auto station = bench.monitor->store().load_stations().at(0);
  station.mode = MonitorMode::economy;
  bench.monitor->update_station(station);
  bench.clock.advance(std::chrono::seconds(2));
  std::lock_guard lock(bench.mutex);
  ASSERT_EQ(bench.watchers.size(), 1u);
  bench.watchers[0].join();
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(BroadcastWatcher, StreamWithoutInBandTitlesIsProbedAndStaysOnline) {
  FakeIcyServer server;
  server.script("/list.pls", {IcyAnswer::page("audio/x-scpls", "[playlist]\nFile1=http://127.0.0.1:1/x\n")});
  WatcherBench bench;
  bench.watch(server.url("/list.pls"));
  ASSERT_TRUE(bench.newest_state_becomes("online"));
  // The play is written just after the state.
  EXPECT_TRUE(bench.rows_become("SELECT raw_title FROM plays", {"Fallback - Title"}))
      << ::testing::PrintToString(bench.rows("SELECT raw_title FROM plays"));
  // After the 20 s pause and the 2 s delay the next attempt probes again; no offline
  // record comes between two probes that found the stream. Three waits mean the watcher
  // pauses: the loop's, the connection's answer limit and the pause itself.
  bench.clock.wait_for_waiters(3);
  bench.clock.advance(std::chrono::seconds(20));
  bench.clock.wait_for_waiters(2);  // the loop's and the watcher's delay
  EXPECT_EQ(server.request_count(), 1u);
  bench.clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(server.wait_for_requests(2));
  EXPECT_EQ(bench.rows("SELECT state FROM availability"), (std::vector<std::string>{"online"}));
}

}  // namespace
}  // namespace wc::broadcast
