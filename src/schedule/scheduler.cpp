/*
 * Runs the plan on one thread as a loop of pass and wait. run_pass works on a copy of the store's
 * list, starts what is due, moves or drops what has ended and returns the time until the next
 * start or end; run then sleeps that long on the store's clock. Edits reach wake through the
 * store's callback and cut the sleep short, with wake_mutex_ guarding woken_ and waiting_ between
 * the threads.
 */
#include "schedule/scheduler.hpp"

#include <algorithm>

#include "core/runtime.hpp"
#include "schedule/occurrence.hpp"

namespace wc::schedule {

Scheduler::Scheduler(ScheduleStore& store, SchedulerHooks hooks) : store_(store), hooks_(std::move(hooks)) {
  store_.set_on_change([this] { wake(); });
}

Scheduler::~Scheduler() {
  store_.set_on_change({});
  if (thread_.joinable()) {
    thread_.request_stop();
    wake();
    thread_.join();
  }
}

void Scheduler::start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) {
    set_thread_name("aufnahmeplan");
    run(std::move(stop));
  });
}

void Scheduler::wake() {
  std::lock_guard lock(wake_mutex_);
  woken_ = true;
  if (waiting_) waiting_->request_stop();
}

void Scheduler::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const auto wait = run_pass();
    std::stop_source interrupt;
    {
      std::lock_guard lock(wake_mutex_);
      // A wake during the pass found no sleep to interrupt and only left woken_ set; without this
      // check the edit would wait out the whole sleep.
      if (woken_ || stop.stop_requested()) {
        woken_ = false;
        continue;
      }
      waiting_ = interrupt;
    }
    {
      std::stop_callback on_stop(stop, [&interrupt] { interrupt.request_stop(); });
      store_.clock().sleep_for(wait, interrupt.get_token());
    }
    std::lock_guard lock(wake_mutex_);
    waiting_.reset();
    woken_ = false;
  }
}

bool Scheduler::started_slot(const std::string& id, std::int64_t end) {
  return std::ranges::find(started_, std::pair{id, end}) != started_.end();
}

std::chrono::nanoseconds Scheduler::run_pass() {
  const auto now = store_.clock().unix_seconds();
  bool changed = false;
  for (const auto& entry : store_.entries()) {
    if (now >= entry.end) {
      std::erase_if(started_, [&](const auto& slot) { return slot.first == entry.id; });
      if (auto moved = next_occurrence(entry, now, store_.zone()))
        store_.move(*moved);
      else
        store_.drop(entry.id);
      changed = true;
    } else if (now >= entry.start && !(hooks_.is_recording && hooks_.is_recording(entry.station.id))) {
      // Slots are noted by id and end, so the next occurrence counts as a new one. While the
      // station is already being recorded nothing is noted, and a later pass can still start the
      // slot if that recording stops before entry.end.
      if (started_slot(entry.id, entry.end)) continue;
      started_.emplace_back(entry.id, entry.end);
      std::optional<std::string> full_show;
      if (entry.mode == ScheduleMode::full_show) full_show = std::string();
      if (hooks_.start_recording)
        hooks_.start_recording(entry.station, std::move(full_show), entry.end, std::max(now, entry.start));
      changed = true;
    }
  }
  if (changed) {
    (void)store_.save();
    if (hooks_.announce) hooks_.announce(store_.entries());
  }
  store_.update_keep_awake();

  // The next second at which something is due: a start or an end still ahead.
  std::int64_t next = now + kLongestWait.count();
  for (const auto& entry : store_.entries()) {
    if (entry.start > now) next = std::min(next, entry.start);
    if (entry.end > now) next = std::min(next, entry.end);
  }
  const auto due = Clock::WallTime(std::chrono::seconds(next));
  // With now at second 100 and nothing due sooner, next is 120. The wait is at least 1 ms, since
  // the clock may have passed next while the pass ran.
  return std::max<std::chrono::nanoseconds>(due - store_.clock().now(), std::chrono::milliseconds(1));
}

}  // namespace wc::schedule
