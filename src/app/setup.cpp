#include "app/setup.hpp"

#include <spdlog/spdlog.h>

#include <mutex>
#include <thread>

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

void run(const std::function<void()>& step) {
  if (step) step();
}

// Runs `step` unless its guard was taken before.
void run_once(std::atomic<bool>& guard, const std::function<void()>& step) {
  if (step && !guard.exchange(true)) step();
}

}  // namespace

StartOnce& process_start_once() {
  static StartOnce once;
  return once;
}

void app_setup(const SetupHooks& hooks, StartOnce& once) {
  run(hooks.main_window);
  run(hooks.folders);
  if (!once.usage_pings.exchange(true)) {
    run(hooks.usage_ping_environment);
    if (hooks.power_resume_registration && hooks.on_power_resume)
      hooks.power_resume_registration(hooks.on_power_resume);
    run(hooks.usage_session);
  }
  run(hooks.update_cleanup);
  run_once(once.lid_manager, hooks.lid_manager);
  run_once(once.tray, hooks.tray);
  run_once(once.retro_buffer, hooks.retro_buffer);
  run(hooks.unfinished_recordings);
  run_once(once.wishlist, hooks.wishlist);
  run_once(once.broadcast_monitor, hooks.broadcast_monitor);
  run(hooks.podcast_artwork_cleanup);
  run(hooks.mediathek_cleanup);
  run(hooks.editor_previews);
  run(hooks.pcm_cache);
  run(hooks.audio_output_permission);
  run(hooks.media_controls);
  run_once(once.recording_scheduler, hooks.recording_scheduler);
  run_once(once.library_watcher, hooks.library_watcher);
  run(hooks.download_queue);
  run(hooks.ytdlp_check);
  run(hooks.library_rescan);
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
