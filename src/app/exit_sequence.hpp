#pragma once
// The exit sequence: run once on the UI thread after the window loop has ended, before the
// process goes. Background work everywhere is stopped and temporary state put away, always
// in the order of the members of ExitHooks below; the composition root fills the hook of a
// subsystem once it exists, and an empty hook does nothing. Nothing in it reports or stops
// the sequence: a failed deletion, kill or save is ignored and the next step runs. The
// download queue takes no part (its state file already holds what is waiting).
#include <chrono>
#include <functional>

namespace wc::app {

struct ExitHooks {
  // 1. Usage pings: loop stopped, the final "stop" sent, waiting at most 1 s (desktop:
  //    usage pings).
  std::function<void()> usage_statistics;
  // 2. Lid: exiting flag, lid settings given back when applied or backed up, keep-awake
  //    reason "lid" released (built: exit_lid; desktop: lid power management takes it over
  //    with its lid record and lock).
  std::function<void()> lid;
  // 3. Wishlist: exit flag, watches taken out, their sessions stopped and their temporary
  //    files deleted (schedule, radio).
  std::function<void()> wishlist;
  // 4. Broadcast monitor's running flag cleared (broadcast).
  std::function<void()> broadcast_monitor;
  // 5. Mediathek downloads: cancelled, their FFmpeg killed, their temporary files deleted
  //    (mediathek).
  std::function<void()> mediathek_downloads;
  // 6. Mediathek thumbnail index saved when changed (mediathek).
  std::function<void()> thumbnail_index;
  // 7. Editor preview renders (built: cleanup_preview_temp_files).
  std::function<void()> editor_previews;
  // 8. Analysis stop flag set (built: playback::request_analysis_stop).
  std::function<void()> analysis_stop;
  // 9. PCM sessions taken out and cancelled (built by the composition root: PcmCache::shutdown).
  std::function<void()> pcm_sessions;
  // 10. Decoders cancelled, without waiting (built: playback::cancel_all_decoders).
  std::function<void()> decoders;
  // 11. Analysis store saved when changed (built: automix_store().save_if_dirty).
  std::function<void()> analysis_store;
  // 12. PCM cache folder emptied (built: clear_pcm_cache_folder).
  std::function<void()> pcm_cache;
  // 13. Radio recordings stopped, waiting at most 10 s in all for them to file the songs
  //     they were recording, so that quitting loses no track (built: exit_recordings).
  std::function<void()> recordings;
  // 14. Every child process tree still running ended: downloads, the device recorder's
  //     FFmpeg, anything a step above left (built: end_all_children).
  std::function<void()> child_processes;
};

// Runs the steps in order; empty hooks are passed over.
void run_exit_sequence(const ExitHooks& hooks);

// Hooks with every step whose code exists filled in; the rest are empty.
ExitHooks built_exit_hooks();

// The exit's recordings step: every registered recording stopped; returns once all have
// left the registry, or after `timeout`.
void exit_recordings(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The exit's lid step while no lid is ever taken over: a lid backup (of this run or an
// earlier one) is given back, and the keep-awake reason "lid" released.
void exit_lid();

}  // namespace wc::app
