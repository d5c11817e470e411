// The session record, the registry of running recordings and its end-time watchdog.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <latch>
#include <limits>
#include <mutex>
#include <thread>

#include "core/folders.hpp"
#include "core/keep_awake.hpp"
#include "core/settings.hpp"
#include "radio/registry.hpp"
#include "radio/session.hpp"
#include "test_radio.hpp"

namespace wc::radio {
namespace {

using namespace std::chrono_literals;
using testing::test_radio;
using testing::unreachable_station;

TEST(RecordingSession, ByteRateIsTheBitrateInBytesWithAFloor) {
  struct Case {
    std::int64_t bitrate;
    std::uint64_t bytes;
  };
  for (auto [bitrate, bytes] : {Case{128, 16000}, Case{320, 40000}, Case{33, 4125}, Case{32, 4000}, Case{24, 4000},
                                Case{1, 4000}, Case{0, 16000}, Case{-1, 16000},
                                Case{std::numeric_limits<std::int64_t>::max(), UINT64_MAX / 125 * 125}})
    EXPECT_EQ(byte_rate_for_bitrate(bitrate), bytes) << bitrate;
}

TEST(RecordingSession, StartValuesAndTheInfoRecordInItsKeyOrder) {
  settings_update([](Settings& s) {
    s.engineStations["s1"] = EngineSettings{.leadInSec = 45, .continuous = true, .ignoreTitles = {" news ", " "}};
  });
  ManualClock clock;
  auto station = unreachable_station("s1", 24);
  station.favicon = "https://logo.example/s1.png";
  auto session = recording_session_new(station, Origin::wishlist, std::nullopt, {}, clock);
  EXPECT_EQ(session->station, station);
  EXPECT_EQ(session->origin, Origin::wishlist);
  EXPECT_EQ(session->byteRate, 4000u);
  EXPECT_EQ(session->startedAt, 1'700'000'000);
  EXPECT_EQ(session->engine.leadInSec, 30);  // the station's own entry, normalised
  EXPECT_TRUE(session->engine.continuous);
  EXPECT_EQ(session->engine.ignoreTitles, std::vector<std::string>{"news"});

  const std::string station_json = serialize_station(station);
  EXPECT_EQ(session_info_json(snapshot_session(*session)).dump(),
            R"({"station":)" + station_json +
                R"(,"currentStreamTitle":"","recordedCount":0,"errorMessage":null,"fullShow":false,)"
                R"("startedAt":1700000000,"endsAt":null,"scheduled":false})");

  {
    std::lock_guard lock(session->mutex);
    session->fullShowTitle = "";  // an empty title still records the whole show
    session->currentStreamTitle = "Artist - Song";
    session->recordedCount = 3;
    session->errorMessage = "STREAM_INTERRUPTED";
    session->endsAt = 1'700'003'600;
    session->scheduledStart = 1'699'999'000;
  }
  EXPECT_EQ(session_info_json(snapshot_session(*session)).dump(),
            R"({"station":)" + station_json +
                R"(,"currentStreamTitle":"Artist - Song","recordedCount":3,"errorMessage":"STREAM_INTERRUPTED",)"
                R"("fullShow":true,"startedAt":1700000000,"endsAt":1700003600,"scheduled":true})");
  settings_reset_for_tests();
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    keep_awake_reset();
    registry_reset_for_tests();
  }
  void TearDown() override {
    stop_all_recordings();
    EXPECT_TRUE(wait_for_recordings_to_end(30s));  // a guard against a task that never ends
    registry_reset_for_tests();
    keep_awake_reset();
  }

  std::shared_ptr<testing::TestRadio> radio_ = test_radio();
};

TEST_F(Registry, AStationIsRecordedOnceUntilItsTaskHasEnded) {
  const auto station = unreachable_station("one");
  EXPECT_FALSE(last_recording_station());

  // Many starts at once: one session, one announcement.
  std::latch go(8);
  std::vector<std::jthread> starters;
  for (int i = 0; i < 8; ++i)
    starters.emplace_back([&] {
      go.arrive_and_wait();
      start_recording(radio_, station, std::nullopt, std::nullopt, std::nullopt);
    });
  starters.clear();
  auto announced = nlohmann::ordered_json::parse(radio_->updates.take());
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["station"]["id"], "one");
  EXPECT_EQ(announced[0]["fullShow"], false);
  std::vector<std::string> keys;
  for (const auto& [key, value] : announced[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"station", "currentStreamTitle", "recordedCount", "errorMessage",
                                            "fullShow", "startedAt", "endsAt", "scheduled"}));
  EXPECT_EQ(radio_->updates.size(), 0u);
  EXPECT_EQ(recording_sessions_snapshot().size(), 1u);
  EXPECT_TRUE(is_station_recording("one"));
  EXPECT_TRUE(any_recording_running());
  EXPECT_EQ(last_recording_station(), station);
  EXPECT_EQ(keep_awake_snapshot().reasons, std::vector<std::string>{"recording"});
  EXPECT_TRUE(std::filesystem::is_directory(radio_tmp_dir()));

  stop_recording("another");  // not registered: ignored
  EXPECT_FALSE(wait_for_recordings_to_end(0ms));
  stop_recording("one");
  EXPECT_TRUE(wait_for_recordings_to_end(30s));
  EXPECT_EQ(radio_->updates.take(), "[]");
  EXPECT_FALSE(any_recording_running());
  EXPECT_TRUE(keep_awake_snapshot().reasons.empty());
  EXPECT_EQ(last_recording_station(), station);

  // Gone from the registry means free to record again.
  start_recording(radio_, station, "Evening show", 1'700'000'600, 1'699'999'999);
  auto again = nlohmann::json::parse(radio_->updates.take());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["fullShow"], true);
  EXPECT_EQ(again[0]["endsAt"], 1'700'000'600);
  EXPECT_EQ(again[0]["scheduled"], true);
}

TEST_F(Registry, StopAllStopsEverySessionAndTheLastOneAnnouncesAnEmptyList) {
  for (const char* id : {"a", "b", "c"}) start_recording(radio_, unreachable_station(id), {}, {}, {});
  for (std::size_t n = 1; n <= 3; ++n) EXPECT_EQ(nlohmann::json::parse(radio_->updates.take()).size(), n);
  stop_all_recordings();
  EXPECT_TRUE(wait_for_recordings_to_end(30s));
  std::string last;
  for (int i = 0; i < 3; ++i) last = radio_->updates.take();
  EXPECT_EQ(last, "[]");
  EXPECT_EQ(radio_->updates.size(), 0u);
}

TEST_F(Registry, SetEndChangesTheEndTimeAndAlwaysAnnounces) {
  start_recording(radio_, unreachable_station("s"), {}, {}, {});
  radio_->updates.take();

  EXPECT_FALSE(recording_set_end(*radio_, "unknown", 5));
  EXPECT_EQ(nlohmann::json::parse(radio_->updates.take())[0]["endsAt"], nullptr);

  const auto start = radio_->manual.unix_seconds();
  EXPECT_TRUE(recording_set_end(*radio_, "s", start + 3600));
  EXPECT_EQ(nlohmann::json::parse(radio_->updates.take())[0]["endsAt"], start + 3600);
  EXPECT_TRUE(recording_set_end(*radio_, "s", std::nullopt));
  EXPECT_EQ(nlohmann::json::parse(radio_->updates.take())[0]["endsAt"], nullptr);

  // An end in the past: the watchdog stops the session at its next look, at most a second
  // of clock time away, and the entry goes when the task has ended.
  EXPECT_TRUE(recording_set_end(*radio_, "s", start - 10));
  radio_->updates.take();
  // The clock moves a second at a time because the watchdog may be between two looks when
  // it moves; the short wall wait only hands over to the session's threads.
  while (!wait_for_recordings_to_end(50ms) && radio_->manual.unix_seconds() - start < 60)
    radio_->manual.advance(1s);
  EXPECT_FALSE(is_station_recording("s"));
  EXPECT_LE(radio_->manual.unix_seconds() - start, 2);
  EXPECT_EQ(radio_->updates.take(), "[]");
}

// The manual clock, telling how many sleeps have begun, so that a test knows the watchdog
// has looked again before it moves time.
class SleepCountingClock final : public Clock {
 public:
  WallTime now() const override { return inner.now(); }
  SteadyTime steady_now() const override { return inner.steady_now(); }
  bool sleep_for(Duration d, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      ++sleeps_;
    }
    changed_.notify_all();
    return inner.sleep_for(d, stop);
  }
  boost::asio::awaitable<void> wait(Duration d) override { return inner.wait(d); }

  // Until sleep number `n` is waiting on the clock (guarded against a lost thread).
  void wait_for_sleep(int n) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return sleeps_ >= n; }));
    lock.unlock();
    inner.wait_for_waiters(1);
  }

  ManualClock inner;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int sleeps_ = 0;
};

TEST(EndTimeWatchdog, StopsTheSessionOnceTheClockReachesTheEndTime) {
  RadioContext ctx;
  SleepCountingClock clock;
  ctx.clock = &clock;
  const auto start = clock.unix_seconds();
  auto session = recording_session_new(unreachable_station("w"), Origin::manual, {}, {}, clock);
  session->endsAt = start + 2;

  std::jthread dog([&] { end_time_watchdog(ctx, session); });
  clock.wait_for_sleep(1);
  clock.inner.advance(1s);
  clock.wait_for_sleep(2);
  EXPECT_FALSE(session->stop.stop_requested());  // one second short
  clock.inner.advance(1s);
  dog.join();
  EXPECT_TRUE(session->stop.stop_requested());
}

TEST(EndTimeWatchdog, AnEndMovedIntoThePastStopsWithinOneSecondAndAStopEndsIt) {
  RadioContext ctx;
  SleepCountingClock clock;
  ctx.clock = &clock;
  auto session = recording_session_new(unreachable_station("w"), Origin::manual, {}, {}, clock);

  std::jthread dog([&] { end_time_watchdog(ctx, session); });  // no end time: keeps looking
  clock.wait_for_sleep(1);
  clock.inner.advance(1s);
  clock.wait_for_sleep(2);
  {
    std::lock_guard lock(session->mutex);
    session->endsAt = clock.unix_seconds() - 30;
  }
  clock.inner.advance(1s);
  dog.join();
  EXPECT_TRUE(session->stop.stop_requested());

  // A session stopped from elsewhere ends its watchdog without any time passing.
  auto other = recording_session_new(unreachable_station("x"), Origin::manual, {}, {}, clock);
  std::jthread second([&] { end_time_watchdog(ctx, other); });
  clock.wait_for_sleep(3);
  other->stop.request_stop();
  second.join();
}

}  // namespace
}  // namespace wc::radio
