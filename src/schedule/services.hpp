#pragma once
// What the schedule and wishlist commands reach: the one schedule store and the one wishlist
// the composition root hands in. None: the commands answer NOT_IMPLEMENTED.
#include <memory>

namespace wc::schedule {

class ScheduleStore;
class Wishlist;
class WishWatcher;

struct ScheduleServices {
  std::shared_ptr<ScheduleStore> store;
  std::shared_ptr<Wishlist> wishlist;
  std::shared_ptr<WishWatcher> watcher;  // the wishlist's background watching
};

}  // namespace wc::schedule
