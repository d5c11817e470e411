#pragma once
// What the schedule and wishlist commands reach: the one schedule store and the one wishlist
// the composition root hands in. None: the commands answer NOT_IMPLEMENTED.
namespace wc::schedule {

class ScheduleStore;
class Wishlist;

struct ScheduleServices {
  ScheduleStore* store = nullptr;
  Wishlist* wishlist = nullptr;
};

}  // namespace wc::schedule
