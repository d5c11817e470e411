#pragma once
// Start-up work that must not hold up the window, started last by setup and never waited
// for: removing unpacked updates of an earlier run a minute after start, the yt-dlp check,
// and the library rescan that ends with "library-changed". None reports anything.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "shell/events.hpp"

namespace wc::app {

inline constexpr std::chrono::seconds kUpdateCleanupDelay{60};

// Waits a minute on `clock`, then runs cleanup_update_temp_files(temp_dir) on `pool`.
boost::asio::awaitable<void> delayed_update_cleanup_task(Clock& clock, BlockingPool& pool,
                                                         std::filesystem::path temp_dir);

// Starts the task above on `runtime`; a run that ends within the minute removes nothing.
void start_delayed_update_cleanup(Runtime& runtime, Clock& clock, std::filesystem::path temp_dir);

// Runs `ensure_ytdlp` (the downloads' check, without force) on `pool`; its outcome is
// dropped. Nothing happens while it is empty.
void start_ytdlp_check(BlockingPool& pool, std::function<void()> ensure_ytdlp);

// One library scan pass on `pool`, then "library-changed" with its counts to every window
// (zeros when the pass could not run). The hub is kept alive until the pass has ended.
void start_library_rescan(BlockingPool& pool, std::shared_ptr<shell::EventHub> events);

}  // namespace wc::app
