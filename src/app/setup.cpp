#include "app/setup.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/entry.hpp"
#include "app/placement.hpp"
#include "app/startup_tasks.hpp"
#include "app/temp_files.hpp"
#include "core/folders.hpp"
#include "library/watcher.hpp"
#include "mediathek/cleanup.hpp"
#include "podcasts/artwork.hpp"
#include "platform/sleep_watch.hpp"

namespace wc::app {
namespace {

// One step of setup: its name in the log, what it does (empty: passed over) and whether it may
// run away from the UI loop.
struct SetupStep {
  const char* name;
  std::function<void()> run;
  bool off_loop = false;
};

void run_setup_step(const SetupStep& step) {
  const auto began = std::chrono::steady_clock::now();
  step.run();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
  spdlog::debug("setup: {} took {:.1f} ms", step.name, took.count());
}

// `step` unless its guard was taken before; the guard is taken when the step runs.
std::function<void()> start_once_step(std::atomic<bool>& guard, const std::function<void()>& step) {
  if (!step) return {};
  return [&guard, &step] {
    if (!guard.exchange(true)) step();
  };
}

// The steps in their order. They refer to `hooks` and `once`, which outlive them. Those marked
// may run away from the UI loop: they touch no window and may wait on a bus, files, a folder
// walk or a database.
std::vector<SetupStep> setup_steps(const SetupHooks& hooks, StartOnce& once) {
  auto usage_pings = [&hooks, &once] {
    if (once.usage_pings.exchange(true)) return;
    if (hooks.usage_ping_environment) hooks.usage_ping_environment();
    if (hooks.power_resume_registration && hooks.on_power_resume)
      hooks.power_resume_registration(hooks.on_power_resume);
    if (hooks.usage_session) hooks.usage_session();
  };
  return {
      {"main window", hooks.main_window},
      {"folders", hooks.folders, true},
      {"usage pings", usage_pings, true},
      {"update clean-up", hooks.update_cleanup},
      {"lid manager", start_once_step(once.lid_manager, hooks.lid_manager), true},
      {"tray", start_once_step(once.tray, hooks.tray), true},
      {"retro buffer", start_once_step(once.retro_buffer, hooks.retro_buffer)},
      {"unfinished recordings", hooks.unfinished_recordings, true},
      {"wishlist", start_once_step(once.wishlist, hooks.wishlist)},
      {"broadcast monitor", start_once_step(once.broadcast_monitor, hooks.broadcast_monitor), true},
      {"podcast artwork clean-up", hooks.podcast_artwork_cleanup},
      {"mediathek clean-up", hooks.mediathek_cleanup},
      {"editor previews", hooks.editor_previews, true},
      {"pcm cache", hooks.pcm_cache, true},
      {"audio output permission", hooks.audio_output_permission},
      {"media controls", hooks.media_controls},
      {"recording scheduler", start_once_step(once.recording_scheduler, hooks.recording_scheduler)},
      {"library watcher", start_once_step(once.library_watcher, hooks.library_watcher), true},
      {"download queue", hooks.download_queue, true},
      {"yt-dlp check", hooks.ytdlp_check},
      {"library rescan", hooks.library_rescan},
  };
}

}  // namespace

struct StepwiseSetup::State {
  SetupHooks hooks;
  std::vector<SetupStep> steps;
  PostTask on_loop;
  PostTask off_loop;
  std::mutex running;  // held while a step runs
  bool stopped = false;
};

namespace {

void post_setup_step(const std::shared_ptr<StepwiseSetup::State>& setup, std::size_t index);

// Runs step `index` unless setup was stopped, then posts the next one.
void run_then_post_next(const std::shared_ptr<StepwiseSetup::State>& setup, std::size_t index) {
  {
    std::lock_guard lock(setup->running);
    if (setup->stopped) return;
    run_setup_step(setup->steps[index]);
  }
  // Posted without the lock: a poster may run the task at once.
  post_setup_step(setup, index + 1);
}

// Posts the first step from `index` on that is not empty.
void post_setup_step(const std::shared_ptr<StepwiseSetup::State>& setup, std::size_t index) {
  const auto& steps = setup->steps;
  while (index < steps.size() && !steps[index].run) ++index;
  if (index == steps.size()) return;
  setup->on_loop([setup, index] {
    if (setup->steps[index].off_loop && setup->off_loop)
      setup->off_loop([setup, index] { run_then_post_next(setup, index); });
    else
      run_then_post_next(setup, index);
  });
}

}  // namespace

StartOnce& process_start_once() {
  static StartOnce once;
  return once;
}

StepwiseSetup::StepwiseSetup(std::shared_ptr<State> state) : state_(std::move(state)) {}

void StepwiseSetup::stop() {
  std::lock_guard lock(state_->running);
  state_->stopped = true;
}

StepwiseSetup app_setup_stepwise(SetupHooks hooks, PostTask on_loop, PostTask off_loop, StartOnce& once) {
  auto setup = std::make_shared<StepwiseSetup::State>();
  setup->hooks = std::move(hooks);
  setup->steps = setup_steps(setup->hooks, once);
  setup->on_loop = std::move(on_loop);
  setup->off_loop = std::move(off_loop);
  post_setup_step(setup, 0);
  return StepwiseSetup(setup);
}

SetupHooks built_setup_hooks(const SetupContext& context) {
  SetupHooks hooks;
  if (context.host) hooks.main_window = [host = context.host] { main_window_show_prepared(*host); };
  hooks.folders = [] { ensure_app_folders(); };
  hooks.power_resume_registration = register_power_resume;
  if (context.runtime && context.clock) {
    hooks.update_cleanup = [runtime = context.runtime, clock = context.clock] {
      start_delayed_update_cleanup(*runtime, *clock, app_temp_dir());
    };
  }
  hooks.lid_manager = restore_lid_settings;
  hooks.unfinished_recordings = [] { cleanup_unfinished_recordings(radio_tmp_dir()); };
  hooks.editor_previews = [] { cleanup_preview_temp_files(); };
  hooks.pcm_cache = [] { clear_pcm_cache_folder(); };
  hooks.mediathek_cleanup = [] { std::thread(mediathek::mediathek_startup_cleanup).detach(); };
  if (context.runtime) {
    hooks.podcast_artwork_cleanup = [runtime = context.runtime] {
      runtime->blocking_pool().post([] {
        podcasts::podcast_artwork_cleanup(podcasts::podcast_artwork_dir(), music_output_dir(),
                                          std::filesystem::file_time_type::clock::now());
      });
    };
  }
  if (context.events) {
    hooks.library_watcher = [events = context.events] { library::start_library_watcher(*events); };
    if (context.runtime) {
      hooks.library_rescan = [runtime = context.runtime, events = context.events] {
        start_library_rescan(runtime->blocking_pool(), events);
      };
    }
  }
  return hooks;
}

void register_power_resume(std::function<void()> on_power_resume) {
  static std::mutex mutex;
  // Listens for the rest of the process and is never destroyed, so no wake-up can reach
  // a callback while static objects go away at the very end.
  static platform::SleepWatch* watch = nullptr;
  std::lock_guard lock(mutex);
  if (watch) return;
  auto started = platform::SleepWatch::start(std::move(on_power_resume));
  if (!started) {
    spdlog::warn("resume after sleep is not watched: {}", started.error().text());
    return;
  }
  watch = started->release();
}

}  // namespace wc::app
