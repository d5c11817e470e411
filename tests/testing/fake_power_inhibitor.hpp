#pragma once
// A power inhibitor for tests: grants or refuses as told and logs every call.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/power_inhibitor.hpp"

namespace wc::platform {

// Shared between the fake and the test, so it outlives the fake's owner.
struct FakeInhibitorLog {
  std::mutex mutex;
  std::condition_variable changed;
  bool grant = true;
  bool held = false;
  bool destroyed = false;
  std::vector<std::string> calls;  // "acquire", "release"
};

class FakePowerInhibitor final : public PowerInhibitor {
 public:
  explicit FakePowerInhibitor(std::shared_ptr<FakeInhibitorLog> log) : log_(std::move(log)) {}
  ~FakePowerInhibitor() override {
    std::lock_guard lock(log_->mutex);
    log_->destroyed = true;
    log_->changed.notify_all();
  }

  bool acquire() override {
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back("acquire");
    if (log_->grant) log_->held = true;
    log_->changed.notify_all();
    return log_->grant;
  }

  void release() override {
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back("release");
    log_->held = false;
    log_->changed.notify_all();
  }

 private:
  std::shared_ptr<FakeInhibitorLog> log_;
};

}  // namespace wc::platform
