#pragma once
// Lines that arrive on other threads (callbacks, fake services), taken in order by a test.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace wc::testing {

class Inbox {
 public:
  void put(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }

  // The next line; "nothing" when none came (a guard against a lost message, not a timed rule).
  std::string take() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !lines_.empty(); })) return "nothing";
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
};

}  // namespace wc::testing
