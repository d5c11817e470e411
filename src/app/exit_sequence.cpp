/*
 * Runs the shutdown hooks one after another on the calling thread and supplies the hooks that need
 * nothing from the composition root. Usage statistics, wishlist, broadcast monitor and PCM
 * sessions stay empty here, so the caller must fill them before running the sequence.
 */
#include "app/exit_sequence.hpp"

#include "app/entry.hpp"
#include "app/temp_files.hpp"
#include "automix/store.hpp"
#include "core/keep_awake.hpp"
#include "desktop/lid.hpp"
#include "core/process.hpp"
#include "mediathek/jobs.hpp"
#include "mediathek/thumbnails.hpp"
#include "playback/analysis_gate.hpp"
#include "playback/decoder_job.hpp"
#include "radio/registry.hpp"

namespace wc::app {
namespace {

void run_hook(const std::function<void()>& step) {
  // Calling an empty std::function would throw std::bad_function_call.
  if (step) step();
}

}  // namespace

void run_exit_sequence(const ExitHooks& hooks) {
  run_hook(hooks.usage_statistics);
  run_hook(hooks.lid);
  run_hook(hooks.wishlist);
  run_hook(hooks.broadcast_monitor);
  run_hook(hooks.mediathek_downloads);
  run_hook(hooks.thumbnail_index);
  run_hook(hooks.editor_previews);
  run_hook(hooks.analysis_stop);
  run_hook(hooks.pcm_sessions);
  run_hook(hooks.decoders);
  run_hook(hooks.analysis_store);
  run_hook(hooks.pcm_cache);
  run_hook(hooks.recordings);
  // Stays last: the recordings step before it may still be waiting for songs to be filed, and this
  // ends whatever child is left.
  run_hook(hooks.child_processes);
}

ExitHooks built_exit_hooks() {
  ExitHooks hooks;
  hooks.lid = exit_lid;
  hooks.editor_previews = [] { cleanup_preview_temp_files(); };
  hooks.analysis_stop = playback::request_analysis_stop;
  hooks.decoders = playback::cancel_all_decoders;
  hooks.analysis_store = [] { automix::automix_store().save_if_dirty(); };
  hooks.pcm_cache = [] { clear_pcm_cache_folder(); };
  // The lambda supplies the default timeout, which a plain function pointer would lose.
  hooks.recordings = [] { exit_recordings(); };
  hooks.mediathek_downloads = [] { mediathek::mediathek_stop_all_jobs(mediathek::mediathek_jobs()); };
  hooks.thumbnail_index = mediathek::save_process_thumbnail_index;
  hooks.child_processes = end_all_children;
  return hooks;
}

void exit_recordings(std::chrono::milliseconds timeout) {
  // All are told to stop before the wait begins, so they share one timeout.
  radio::stop_all_recordings();
  radio::wait_for_recordings_to_end(timeout);
}

void exit_lid() {
  restore_lid_settings();  // does nothing without a backup
  if (auto lid = desktop::process_lid()) lid->stop();
  standby_lock_set("lid", false);
}

}  // namespace wc::app
