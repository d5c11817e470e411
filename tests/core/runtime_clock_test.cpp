#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <latch>
#include <thread>

#include "core/clock.hpp"
#include "core/runtime.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(BlockingPool, LongJobDoesNotHoldUpShortOne) {
  wc::BlockingPool pool;
  std::promise<void> release_long;
  auto long_done = release_long.get_future().share();
  std::promise<void> short_ran;
  pool.post([long_done] { long_done.wait(); });
  pool.post([&] { short_ran.set_value(); });
  // The short job finishes while the long one is still blocked.
  short_ran.get_future().wait();
  EXPECT_GE(pool.thread_count(), 2u);
  release_long.set_value();
}

TEST(Runtime, RunBlockingCarriesCapturedTextAndTextResults) {
  wc::Runtime rt(2);
  auto result = asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<std::string> {
        std::string word = "ok";  // short: kept inside the string object itself
        auto job = [word] { return word + "!"; };
        co_return co_await wc::run_blocking(rt.blocking_pool(), std::move(job));
      },
      asio::use_future);
  EXPECT_EQ(result.get(), "ok!");
}

TEST(Runtime, RunBlockingResumesWithResult) {
  wc::Runtime rt(2);
  auto result = asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<int> {
        int a = co_await wc::run_blocking(rt.blocking_pool(), [] { return 20; });
        co_await wc::run_blocking(rt.blocking_pool(), [] {});
        co_return a + 1;
      },
      asio::use_future);
  EXPECT_EQ(result.get(), 21);
}

TEST(Runtime, RunBlockingKeepsCapturedStringsWhole) {
  // Short strings live inside the object; a job moved bit by bit would carry a pointer into
  // its old place and fail on reading or freeing it.
  wc::Runtime rt(2);
  std::string query = "Rock FM";
  auto result = asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<std::string> {
        auto job = [text = query, more = std::string(64, 'x')] { return text + more.substr(0, 1); };
        auto first = co_await wc::run_blocking(rt.blocking_pool(), std::move(job));
        auto void_job = [text = query] { EXPECT_EQ(text, "Rock FM"); };
        co_await wc::run_blocking(rt.blocking_pool(), std::move(void_job));
        co_return first;
      },
      asio::use_future);
  EXPECT_EQ(result.get(), "Rock FMx");
}

TEST(ManualClock, SleepersWakeOnlyWhenTimePassesTheirDeadline) {
  wc::ManualClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    EXPECT_TRUE(clock.sleep_for(5s));
    woke = true;
  });
  clock.wait_for_waiters(1);
  clock.advance(4s);
  EXPECT_FALSE(woke);
  EXPECT_EQ(clock.waiters(), 1u);
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(ManualClock, StopEndsASleepEarly) {
  wc::ManualClock clock;
  std::stop_source stop;
  std::thread sleeper([&] { EXPECT_FALSE(clock.sleep_for(1h, stop.get_token())); });
  clock.wait_for_waiters(1);
  stop.request_stop();
  sleeper.join();
  std::stop_source already;
  already.request_stop();
  EXPECT_FALSE(clock.sleep_for(1s, already.get_token()));
}

TEST(ManualClock, CoroutineWaitCompletesOnAdvance) {
  wc::Runtime rt(1);
  wc::ManualClock clock;
  auto start = clock.now();
  auto done = asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<wc::Clock::WallTime> {
        co_await clock.wait(10s);
        co_return clock.now();
      },
      asio::use_future);
  clock.wait_for_waiters(1);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  clock.advance(10s);
  EXPECT_EQ(done.get() - start, 10s);
}

// A coroutine's wait leaves the clock however it ends: completed (many times over, each wait
// releasing its own record once) or destroyed with its runtime while it waits; a clock that
// outlives the runtime must then neither count nor touch that wait.
TEST(ManualClock, CoroutineWaitsLeaveTheClockWhenCompletedOrDestroyed) {
  wc::ManualClock clock;
  {
    wc::Runtime rt(1);
    for (int i = 0; i < 200; ++i) {
      auto done = asio::co_spawn(
          rt.executor(), [&clock]() -> asio::awaitable<void> { co_await clock.wait(1s); }, asio::use_future);
      clock.wait_for_waiters(1);
      clock.advance(1s);
      done.get();
    }
    asio::co_spawn(
        rt.executor(), [&clock]() -> asio::awaitable<void> { co_await clock.wait(1h); }, asio::detached);
    clock.wait_for_waiters(1);
  }
  EXPECT_EQ(clock.waiters(), 0u);
  clock.advance(1h);
}
