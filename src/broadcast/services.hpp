#pragma once
// What the broadcast monitor's commands reach: the one monitor the composition root makes.
// None: the commands answer NOT_IMPLEMENTED.
#include <memory>

namespace wc::broadcast {

class Monitor;

struct BroadcastServices {
  std::shared_ptr<Monitor> monitor;
};

}  // namespace wc::broadcast
