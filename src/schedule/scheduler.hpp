#pragma once
// The recording scheduler: one thread that starts each planned slot at its start second
// (through radio recording's shared start, which also stops it at the slot's end) and, once
// a slot has ended, moves a repeating entry to its next occurrence or drops a one-off one.
// It sleeps until the next start or end in the list, at most 20 s, and wakes at once when
// the list is edited.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "schedule/store.hpp"

namespace wc::schedule {

// What a pass reaches outside the store; the composition root wires radio recording and the
// event hub, tests a recording double.
struct SchedulerHooks {
  // Whether the station is being recorded by the user or the scheduler.
  std::function<bool(const std::string& station_id)> is_recording;
  // Starts a registered recording: full-show title (empty text for one file, none to split),
  // end time and the instant it was started for (the later of now and the slot's start).
  std::function<void(const Station& station, std::optional<std::string> full_show_title, std::int64_t ends_at,
                     std::int64_t scheduled_start)>
      start_recording;
  // "sniper-changed" with the list after a pass that changed it.
  std::function<void(std::span<const ScheduledRecording> entries)> announce;
};

class Scheduler {
 public:
  static constexpr std::chrono::seconds kLongestWait{20};

  // The store's edits wake the scheduler while it exists.
  Scheduler(ScheduleStore& store, SchedulerHooks hooks);
  ~Scheduler();  // stops and joins the thread
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the thread (once); it waits on the store's clock.
  void start();
  // Ends the current wait: the next pass runs at once.
  void wake();

  // One pass at the store clock's current second; answers how long to wait before the next:
  // until the next start or end still ahead, at most kLongestWait.
  std::chrono::nanoseconds run_pass();

 private:
  void run(std::stop_token stop);
  bool started_slot(const std::string& id, std::int64_t end);

  ScheduleStore& store_;
  SchedulerHooks hooks_;
  // Slots started in this run (entry id, slot end): never started twice, even when their
  // recording was stopped by hand. Only the scheduler's own pass touches it.
  std::vector<std::pair<std::string, std::int64_t>> started_;
  std::mutex wake_mutex_;
  bool woken_ = false;
  std::optional<std::stop_source> waiting_;
  std::jthread thread_;
};

}  // namespace wc::schedule
