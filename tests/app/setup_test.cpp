// The setup routine: its steps in their order through traced hooks, the start-once guards,
// and the steps built here on a start that finds what a crashed run left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <set>

#include "app/entry.hpp"
#include "app/setup.hpp"
#include "app/temp_files.hpp"
#include "core/folders.hpp"
#include "core/settings.hpp"
#include "testing/shell/fake_window_host.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;

namespace wc::app {
namespace {

using Trace = std::vector<std::string>;

// Set while the test's stand-in for the blocking pool runs a task.
bool running_off_loop = false;

void note(Trace& trace, const std::string& name) {
  trace.push_back(running_off_loop ? name + " (off loop)" : name);
}

SetupHooks traced_hooks(Trace& trace) {
  auto step = [&trace](std::string name) { return [&trace, name] { note(trace, name); }; };
  SetupHooks h;
  h.main_window = step("main_window");
  h.folders = step("folders");
  h.usage_ping_environment = step("usage_ping_environment");
  h.power_resume_registration = [&trace](std::function<void()> on_resume) {
    note(trace, "power_resume_registration");
    on_resume();  // the callback handed over is the resume hook
  };
  h.on_power_resume = step("on_power_resume");
  h.usage_session = step("usage_session");
  h.update_cleanup = step("update_cleanup");
  h.lid_manager = step("lid_manager");
  h.tray = step("tray");
  h.retro_buffer = step("retro_buffer");
  h.unfinished_recordings = step("unfinished_recordings");
  h.wishlist = step("wishlist");
  h.broadcast_monitor = step("broadcast_monitor");
  h.podcast_artwork_cleanup = step("podcast_artwork_cleanup");
  h.mediathek_cleanup = step("mediathek_cleanup");
  h.editor_previews = step("editor_previews");
  h.pcm_cache = step("pcm_cache");
  h.audio_output_permission = step("audio_output_permission");
  h.media_controls = step("media_controls");
  h.recording_scheduler = step("recording_scheduler");
  h.library_watcher = step("library_watcher");
  h.download_queue = step("download_queue");
  h.ytdlp_check = step("ytdlp_check");
  h.library_rescan = step("library_rescan");
  return h;
}

// Setup with every task run where it is handed over, as on a loop with nothing else to do.
void run_setup(const SetupHooks& hooks, StartOnce& once) {
  auto at_once = [](std::move_only_function<void()> task) { task(); };
  app_setup_stepwise(hooks, at_once, at_once, once);
}

TEST(Setup, RunsEveryStepInItsOrderAndTheGuardedOnesOnce) {
  Trace trace;
  const SetupHooks hooks = traced_hooks(trace);
  StartOnce once;
  run_setup(hooks, once);
  EXPECT_EQ(trace, (Trace{"main_window", "folders", "usage_ping_environment", "power_resume_registration",
                          "on_power_resume", "usage_session", "update_cleanup", "lid_manager", "tray",
                          "retro_buffer", "unfinished_recordings", "wishlist", "broadcast_monitor",
                          "podcast_artwork_cleanup", "mediathek_cleanup", "editor_previews", "pcm_cache",
                          "audio_output_permission", "media_controls", "recording_scheduler", "library_watcher",
                          "download_queue", "ytdlp_check", "library_rescan"}));

  // Run again in the same process: the start-up blocks stay started; clean-ups, media
  // controls, the download pump and the start-up tasks run again.
  trace.clear();
  run_setup(hooks, once);
  EXPECT_EQ(trace, (Trace{"main_window", "folders", "update_cleanup", "unfinished_recordings",
                          "podcast_artwork_cleanup", "mediathek_cleanup", "editor_previews", "pcm_cache",
                          "audio_output_permission", "media_controls", "download_queue", "ytdlp_check",
                          "library_rescan"}));
}

// Step by step on a loop of the test's own, which turns as the window host's does: first the
// input that arrived, then the tasks that were waiting when the turn began. Input arrives
// while each task runs; it must be handled before the next step, the order must stay, and the
// steps that may block run away from the loop.
TEST(Setup, StepwiseHandlesTheLoopsInputBetweenStepsInTheSameOrder) {
  using Task = std::move_only_function<void()>;
  Trace trace;
  std::deque<Task> loop;
  std::deque<Task> pool;
  StartOnce once;
  app_setup_stepwise(
      traced_hooks(trace), [&loop](Task task) { loop.push_back(std::move(task)); },
      [&pool](Task task) { pool.push_back(std::move(task)); }, once);
  EXPECT_TRUE(trace.empty());  // nothing runs before the loop does
  int input = 0;
  auto run_first = [&input](std::deque<Task>& queue) {
    Task task = std::move(queue.front());
    queue.pop_front();
    task();
    ++input;
  };
  while (!loop.empty() || !pool.empty() || input > 0) {
    for (; input > 0; --input) trace.push_back("input");
    const std::size_t waiting = loop.size();
    for (std::size_t i = 0; i < waiting; ++i) run_first(loop);
    if (waiting == 0 && !pool.empty()) {
      running_off_loop = true;
      run_first(pool);
      running_off_loop = false;
    }
  }

  Trace steps;
  std::copy_if(trace.begin(), trace.end(), std::back_inserter(steps), [](const std::string& s) { return s != "input"; });
  EXPECT_EQ(steps, (Trace{"main_window", "folders (off loop)", "usage_ping_environment (off loop)",
                          "power_resume_registration (off loop)", "on_power_resume (off loop)",
                          "usage_session (off loop)", "update_cleanup", "lid_manager (off loop)",
                          "tray (off loop)", "retro_buffer", "unfinished_recordings (off loop)", "wishlist",
                          "broadcast_monitor (off loop)", "podcast_artwork_cleanup", "mediathek_cleanup",
                          "editor_previews (off loop)", "pcm_cache (off loop)", "audio_output_permission",
                          "media_controls", "recording_scheduler", "library_watcher (off loop)",
                          "download_queue (off loop)", "ytdlp_check", "library_rescan"}));
  // Two steps in a row only inside the usage pings' block, which is one step.
  const std::set<std::string> usage_block{"usage_ping_environment (off loop)", "power_resume_registration (off loop)",
                                          "on_power_resume (off loop)", "usage_session (off loop)"};
  for (std::size_t i = 1; i < trace.size(); ++i) {
    if (trace[i] == "input" || trace[i - 1] == "input") continue;
    EXPECT_TRUE(usage_block.contains(trace[i]) && usage_block.contains(trace[i - 1]))
        << trace[i - 1] << " and " << trace[i] << " ran in one turn of the loop";
  }
}

TEST(Setup, AStoppedStepwiseSetupBeginsNoFurtherStep) {
  Trace trace;
  std::deque<std::move_only_function<void()>> loop;
  StartOnce once;
  auto setup = app_setup_stepwise(traced_hooks(trace), [&loop](auto task) { loop.push_back(std::move(task)); }, {}, once);
  auto run_first = [&loop] {
    auto task = std::move(loop.front());
    loop.pop_front();
    task();
  };
  run_first();
  setup.stop();  // the loop has ended
  while (!loop.empty()) run_first();
  EXPECT_EQ(trace, Trace{"main_window"});
}

TEST(Setup, EmptyHooksArePassedOver) {
  Trace trace;
  SetupHooks hooks;
  hooks.power_resume_registration = [&trace](std::function<void()>) { trace.push_back("registered"); };
  hooks.library_rescan = [&trace] { trace.push_back("library_rescan"); };
  StartOnce once;
  run_setup(hooks, once);
  // Nothing to call on a wake-up yet, so nothing is registered.
  EXPECT_EQ(trace, Trace{"library_rescan"});
}

TEST(Setup, AStartAfterACrashPutsAwayWhatTheEarlierRunLeft) {
  wc::testing::TempRoot root;
  settings_reset_for_tests();
  const fs::path backup = lid_backup_path();
  wc::testing::write_file(backup, R"({"ac":1,"dc":1})");
  const fs::path radio_tmp = radio_tmp_dir();
  const std::string piece = ".3f2b8c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f.mp3";
  const std::string retro = ".retro_3f2b8c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f.mp3";
  wc::testing::write_file(radio_tmp / piece, "x");
  wc::testing::write_file(radio_tmp / retro, "x");
  wc::testing::write_file(app_temp_dir() / "wcenhpreview-1.m4a", "x");
  wc::testing::write_file(pcm_cache_dir() / "1.pcm", "x");

  shell::FakeWindowHost host;
  ASSERT_TRUE(host.create_window(shell::main_window_spec("/")));
  SetupContext context;
  context.host = &host;  // no events and no runtime: no watcher, rescan or timed clean-up here
  StartOnce once;
  run_setup(built_setup_hooks(context), once);

  EXPECT_FALSE(fs::exists(backup));  // the lid settings of the crashed run given back
  EXPECT_FALSE(fs::exists(radio_tmp / piece));
  EXPECT_TRUE(fs::exists(radio_tmp / retro));
  EXPECT_FALSE(fs::exists(app_temp_dir() / "wcenhpreview-1.m4a"));
  EXPECT_FALSE(fs::exists(pcm_cache_dir() / "1.pcm"));
  EXPECT_TRUE(host.window("main")->icon.has_value());
}

}  // namespace
}  // namespace wc::app
