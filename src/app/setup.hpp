#pragma once
// The setup routine: run once from the UI loop when it is ready and the main window exists,
// one step at a time so that the windows' input is not held up behind it (the steps that may
// block run on a worker, still in their turn). It puts the main window in place, makes the
// folders, clears what earlier runs left behind and starts the background machinery of every
// subsystem, always in the order of the members of SetupHooks below. Each step is a hook: the
// composition root fills the hook of a subsystem once that subsystem exists, and an empty hook
// does nothing.
// Setup never fails; a step's failure never stops the steps after it.
#include <atomic>
#include <functional>
#include <memory>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "shell/events.hpp"
#include "shell/window_host.hpp"

namespace wc::app {

struct SetupHooks {
  // 1. Icon, fit and rescue of the main window, which then shows (built:
  //    main_window_show_prepared).
  std::function<void()> main_window;
  // 2. Radio folder, its "tmp" and the music folder (built: ensure_app_folders).
  std::function<void()> folders;
  // 3. Usage pings, once per process, in this order:
  //    the environment every ping reports (desktop: usage pings);
  std::function<void()> usage_ping_environment;
  //    the wake-up registration, handed `on_power_resume` (built: logind's resume signal,
  //    sleep_watch; left out while `on_power_resume` is empty);
  std::function<void(std::function<void()> on_power_resume)> power_resume_registration;
  //    what a wake-up does: the resume ping (desktop: usage pings); runs on the watch's thread;
  std::function<void()> on_power_resume;
  //    the session, whose "start" goes out 5 s later unless pings are off (desktop: usage pings).
  std::function<void()> usage_session;
  // 4. Unpacked updates removed 60 s after start (built: start_delayed_update_cleanup).
  std::function<void()> update_cleanup;
  // 5. Lid manager, once per process: the lid backup check, then on machines with a lid
  //    the watcher "deckel-waechter" woken by "recording-update" and "sniper-changed"
  //    (built: a backup left by a crashed run is given back at once, restore_lid_settings, as
  //    on a machine without a lid; desktop: lid power management adds the watcher).
  std::function<void()> lid_manager;
  // 6. Tray, once per process: menu handler, text-change hook, icon listener, icon and the
  //    panel 1.5 s later (desktop: Tray::start).
  std::function<void()> tray;
  // 7. Retro buffer, once per process: its state loop and the ".retro_" clean-up (radio).
  std::function<void()> retro_buffer;
  // 8. Unfinished recording files of an earlier run (built: cleanup_unfinished_recordings).
  std::function<void()> unfinished_recordings;
  // 9. Wishlist, once per process: "favorite-stations-changed" listener and its 8 s/30 s
  //    loop (schedule).
  std::function<void()> wishlist;
  // 10. Broadcast monitor's control task, once per process (broadcast).
  std::function<void()> broadcast_monitor;
  // 11. Podcast artwork cache clean-up on the blocking pool (built: podcast_artwork_cleanup).
  std::function<void()> podcast_artwork_cleanup;
  // 12. Mediathek download leftovers, on a thread of their own (mediathek).
  std::function<void()> mediathek_cleanup;
  // 13. Editor preview renders (built: cleanup_preview_temp_files).
  std::function<void()> editor_previews;
  // 14. PCM cache: "pcm-progress" may go out from now on, then the cache folder emptied
  //     (built: the composition root's cache, clear_pcm_cache_folder).
  std::function<void()> pcm_cache;
  // 15. Audio-output permission of the pages. On this platform the window host asks
  //     audio_output_permission (permissions.hpp) whenever a page asks, so nothing runs here; the
  //     hook stays empty unless a host needs a grant at start-up.
  std::function<void()> audio_output_permission;
  // 16. Media transport controls: media keys and the desktop's player overlay (built: the
  //     composition root publishes the MPRIS player with the services, so this stays empty).
  std::function<void()> media_controls;
  // 17. Recording scheduler thread, once per process (schedule).
  std::function<void()> recording_scheduler;
  // 18. Library folder watcher, once per process (built: library::start_library_watcher).
  std::function<void()> library_watcher;
  // 19. Download queue: load and pump (downloads).
  std::function<void()> download_queue;
  // 20. yt-dlp check, without force (downloads: ensure_ytdlp through start_ytdlp_check).
  std::function<void()> ytdlp_check;
  // 21. Library rescan that ends with "library-changed" (built: start_library_rescan).
  std::function<void()> library_rescan;
};

// Start-once guards of the blocks that must never run twice in a process, even if setup
// were run again. A block's guard is taken when its hook first runs, so an empty hook leaves
// it free; the usage pings' guard is taken by the first setup.
struct StartOnce {
  std::atomic<bool> usage_pings{false};
  std::atomic<bool> lid_manager{false};
  std::atomic<bool> tray{false};
  std::atomic<bool> retro_buffer{false};
  std::atomic<bool> wishlist{false};
  std::atomic<bool> broadcast_monitor{false};
  std::atomic<bool> recording_scheduler{false};
  std::atomic<bool> library_watcher{false};
};

// The guards of this process.
StartOnce& process_start_once();

// Hands a task to a thread: the UI loop (after what already waits there, the windows' input
// among it) or a worker.
using PostTask = std::function<void(std::move_only_function<void()>)>;

// Setup run step by step (app_setup_stepwise). `stop`, once the loop has ended and before the
// exit sequence, waits for a step that is running away from the loop and keeps the steps not
// yet begun from running.
class StepwiseSetup {
 public:
  struct State;
  explicit StepwiseSetup(std::shared_ptr<State> state);
  void stop();

 private:
  std::shared_ptr<State> state_;
};

// Runs the steps in the same order, each as a task of its own posted to the UI loop once the
// one before it has ended, so the windows' input is handled between steps. The steps that
// touch no window and may block (bus connections, files, folder walks, a database) run through
// `off_loop` when it is given; the next step is posted back to the loop when such a step ends.
// Empty hooks are passed over. Returns at once.
StepwiseSetup app_setup_stepwise(SetupHooks hooks, PostTask on_loop, PostTask off_loop = {},
                                 StartOnce& once = process_start_once());

// What the built steps need. The hub must live as long as the process: the library
// watcher emits into it until the end.
struct SetupContext {
  shell::WindowHost* host = nullptr;
  std::shared_ptr<shell::EventHub> events;
  Runtime* runtime = nullptr;
  Clock* clock = &system_clock();
};

// Hooks with every step whose code exists filled in; the rest are empty.
SetupHooks built_setup_hooks(const SetupContext& context);

// Starts, once per process, the wake-up watch on the system bus that calls
// `on_power_resume` after every resume from sleep. Failures are only logged.
void register_power_resume(std::function<void()> on_power_resume);

}  // namespace wc::app
