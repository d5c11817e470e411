// The start-up tasks: the update clean-up a minute after start on a hand-moved clock, the
// yt-dlp check and the library rescan with its "library-changed".
#include <gtest/gtest.h>

#include <future>

#include "app/startup_tasks.hpp"
#include "library/database.hpp"
#include "testing/inbox.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace wc::app {
namespace {

// Wraps a task so that the test thread, which is no coroutine, can block on a future until it
// ends. The promise is held by raw pointer and must outlive the coroutine. If the task throws,
// set_value is never reached.
boost::asio::awaitable<void> then_signal(boost::asio::awaitable<void> task, std::promise<void>* done) {
  co_await std::move(task);
  done->set_value();
}

TEST(StartupTasks, UpdateFoldersGoAMinuteAfterStart) {
  wc::testing::TempRoot root;
  const fs::path temp = root.path() / "Temp";
  wc::testing::write_file(temp / "WavecaskUpdate-1234" / "payload.bin", "x");
  wc::testing::write_file(temp / "WavecaskUpdate-9", "a file stays");
  ManualClock clock;
  Runtime runtime(2);
  std::promise<void> done;
  auto finished = done.get_future();
  runtime.spawn(then_signal(delayed_update_cleanup_task(clock, runtime.blocking_pool(), temp), &done));

  // The task runs on the runtime's own threads, so the test first waits until it is waiting on the
  // clock. An advance made before that could come ahead of the wait it is meant to end.
  clock.wait_for_waiters(1);
  clock.advance(59s);
  EXPECT_EQ(clock.waiters(), 1u);
  EXPECT_TRUE(fs::exists(temp / "WavecaskUpdate-1234"));

  // 59 s + 1 s reaches the full minute.
  clock.advance(1s);
  ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);  // a guard, not a timed rule
  EXPECT_FALSE(fs::exists(temp / "WavecaskUpdate-1234"));
  EXPECT_TRUE(fs::exists(temp / "WavecaskUpdate-9"));
}

TEST(StartupTasks, TheYtdlpCheckRunsOnThePoolAndAnEmptyOneIsSkipped) {
  BlockingPool pool;
  wc::testing::Inbox ran;
  start_ytdlp_check(pool, {});
  start_ytdlp_check(pool, [&ran] { ran.put("ensure_ytdlp"); });
  EXPECT_EQ(ran.take(), "ensure_ytdlp");
}

TEST(StartupTasks, TheRescanEndsWithLibraryChanged) {
  wc::testing::TempRoot root;
  ASSERT_TRUE(library::library_reopen_at(root.path() / "library.sqlite"));
  auto events = std::make_shared<shell::EventHub>();
  wc::testing::Inbox changed;
  events->listen("library-changed", [&changed](const shell::EventMessage& m) { changed.put(m.payload.dump()); });
  {
    // The inner scope destroys the pool before the hub's owners are counted. The event can arrive
    // while the pass still holds its own pointer to the hub.
    BlockingPool pool;
    start_library_rescan(pool, events);
    // The comparison is on the dumped text, so key order and spacing count too.
    EXPECT_EQ(changed.take(), R"({"added":0,"removed":0,"total":0})");
  }
  EXPECT_EQ(events.use_count(), 1);  // the pass let go of the hub
}

}  // namespace
}  // namespace wc::app
