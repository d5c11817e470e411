/*
 * Puts slow start-up jobs on the blocking pool so that the caller returns at once. The clean-up
 * first waits in a coroutine, which keeps a pool thread free for that minute, while the other two
 * are posted directly.
 */
#include "app/startup_tasks.hpp"

#include "app/temp_files.hpp"
#include "library/scan.hpp"

namespace fs = std::filesystem;

namespace wc::app {

boost::asio::awaitable<void> delayed_update_cleanup_task(Clock& clock, BlockingPool& pool, fs::path temp_dir) {
  co_await clock.wait(kUpdateCleanupDelay);
  // The job owns the path, so nothing refers back to the coroutine's parameter.
  auto job = [dir = std::move(temp_dir)] { cleanup_update_temp_files(dir); };
  co_await run_blocking(pool, std::move(job));
}

void start_delayed_update_cleanup(Runtime& runtime, Clock& clock, fs::path temp_dir) {
  runtime.spawn(delayed_update_cleanup_task(clock, runtime.blocking_pool(), std::move(temp_dir)),
                "update clean-up");
}

void start_ytdlp_check(BlockingPool& pool, std::function<void()> ensure_ytdlp) {
  if (!ensure_ytdlp) return;
  pool.post([check = std::move(ensure_ytdlp)] { check(); });
}

void start_library_rescan(BlockingPool& pool, std::shared_ptr<shell::EventHub> events) {
  pool.post([events = std::move(events)] { library::startup_library_task(*events); });
}

}  // namespace wc::app
