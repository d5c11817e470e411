#pragma once
// Every timed rule reads time and waits through a Clock, so tests can move time by hand
// instead of sleeping. The process uses `system_clock()`; tests hand a ManualClock in.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace wc {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using WallTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  virtual SteadyTime steady_now() const = 0;
  // Blocks the calling thread until `d` has passed on this clock. Returns false when
  // `stop` was requested first.
  virtual bool sleep_for(Duration d, std::stop_token stop = {}) = 0;
  // Waits on the calling coroutine's executor until `d` has passed on this clock.
  virtual boost::asio::awaitable<void> wait(Duration d) = 0;

  std::int64_t unix_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  }
};

// The real clock; lives for the whole process.
Clock& system_clock();

// A clock that moves only when told. Sleepers and waiters wake when `advance` passes
// their deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));

  WallTime now() const override;
  SteadyTime steady_now() const override;
  bool sleep_for(Duration d, std::stop_token stop = {}) override;
  boost::asio::awaitable<void> wait(Duration d) override;

  void advance(Duration d);
  void set_now(WallTime t);  // moves wall time only; steady time never goes back
  // Blocks until at least `n` sleepers or waiters are pending (so a test knows the code
  // under test has reached its wait before moving time).
  void wait_for_waiters(std::size_t n) const;
  std::size_t waiters() const;

 private:
  struct Waiter;
  void wake_due_locked();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  WallTime wall_;
  SteadyTime steady_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace wc
