#pragma once
// What the schedule commands reach: the one schedule store the composition root hands in.
// None: the commands answer NOT_IMPLEMENTED.
namespace wc::schedule {

class ScheduleStore;

struct ScheduleServices {
  ScheduleStore* store = nullptr;
};

}  // namespace wc::schedule
