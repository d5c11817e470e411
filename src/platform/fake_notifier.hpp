#pragma once
// A notifier for tests: keeps every notification it is asked to show.
#include <mutex>
#include <vector>

#include "platform/notifications.hpp"

namespace wc::platform {

class FakeNotifier final : public Notifier {
 public:
  Status show(const Notification& notification) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(notification);
    return {};
  }
  std::vector<Notification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
};

}  // namespace wc::platform
