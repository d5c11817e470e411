/*
 * Holds the shared state behind a decode, so that other threads can cancel, reprioritise or await
 * it, and a process-wide list of the running ones. The decoding side attaches its program or
 * thread while it works; cancel and raise_priority act on whatever is attached at that moment.
 * Unregistering takes a job off the list and then wakes those in wait_exit.
 */
#include "playback/decoder_job.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/process.hpp"

namespace wc::playback {

// `process_lock` guards `child` and `tid`, `finish_lock` guards `finished`. Holding the first
// during terminate_tree keeps the child attached until that call returns.
struct DecoderJob::State {
  std::atomic<bool> cancelled{false};
  std::mutex process_lock;
  ChildProcess* child = nullptr;
  int tid = 0;
  std::mutex finish_lock;
  std::condition_variable finish_changed;
  bool finished = false;
};

DecoderJob::DecoderJob(std::string source_path)
    : source_path_(std::move(source_path)), state_(std::make_unique<State>()) {}

DecoderJob::~DecoderJob() = default;

void DecoderJob::cancel() {
  // The flag is set before the lock is taken. Either this finds the child, or attach_process,
  // which stores the child first, finds the flag.
  state_->cancelled.store(true);
  std::lock_guard lock(state_->process_lock);
  if (state_->child) state_->child->terminate_tree();
}

bool DecoderJob::cancelled() const { return state_->cancelled.load(); }

void DecoderJob::raise_priority() {
  std::lock_guard lock(state_->process_lock);
  if (state_->child) ::setpriority(PRIO_PROCESS, static_cast<id_t>(state_->child->pid()), 0);
  // On Linux this call accepts a thread id and then changes that thread alone.
  if (state_->tid > 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(state_->tid), 0);
}

void DecoderJob::mark_finished() {
  {
    std::lock_guard lock(state_->finish_lock);
    state_->finished = true;
  }
  state_->finish_changed.notify_all();
}

bool DecoderJob::finished() const {
  std::lock_guard lock(state_->finish_lock);
  return state_->finished;
}

bool DecoderJob::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->finish_lock);
  return state_->finish_changed.wait_for(lock, timeout, [&] { return state_->finished; });
}

void DecoderJob::attach_process(ChildProcess* child) {
  std::lock_guard lock(state_->process_lock);
  state_->child = child;
  // A cancel that came while the program was starting ends it now.
  if (child && state_->cancelled.load()) child->terminate_tree();
}

void DecoderJob::attach_thread(int tid) {
  std::lock_guard lock(state_->process_lock);
  state_->tid = tid;
}

namespace {

struct ActiveDecoders {
  std::mutex lock;
  std::vector<DecoderJobPtr> jobs;
};

ActiveDecoders& active() {
  static ActiveDecoders list;
  return list;
}

}  // namespace

void decoder_job_register(const DecoderJobPtr& job) {
  std::lock_guard lock(active().lock);
  active().jobs.push_back(job);
}

void decoder_job_unregister(const DecoderJobPtr& job) {
  {
    std::lock_guard lock(active().lock);
    std::erase(active().jobs, job);
  }
  job->mark_finished();
}

std::vector<DecoderJobPtr> active_decoders() {
  std::lock_guard lock(active().lock);
  return active().jobs;
}

std::vector<DecoderJobPtr> active_decoders_of(const std::string& normalized_path) {
  std::vector<DecoderJobPtr> found;
  std::lock_guard lock(active().lock);
  for (const auto& job : active().jobs)
    if (job->source_path() == normalized_path) found.push_back(job);
  return found;
}

void cancel_all_decoders() {
  // Works on a copy of the list, so its lock is free while programs are being ended.
  for (const auto& job : active_decoders()) job->cancel();
}

}  // namespace wc::playback
