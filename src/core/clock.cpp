#include "core/clock.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <string>
#include <thread>

namespace asio = boost::asio;

namespace wc {

namespace {

// Under WAVECASK_TEST_ROOT, WAVECASK_TEST_WALL_CLOCK (Unix seconds) makes the wall clock start
// at that instant when the process first reads it and run on at normal speed, so that a
// browser test can reach a planned local time (a change of daylight saving time) at once.
// Steady time stays real.
Clock::Duration test_wall_clock_shift() {
  const char* root = std::getenv("WAVECASK_TEST_ROOT");
  const char* start = std::getenv("WAVECASK_TEST_WALL_CLOCK");
  if (!root || !*root || !start || !*start) return {};
  char* end = nullptr;
  const long long seconds = std::strtoll(start, &end, 10);
  if (*end != '\0') return {};
  return std::chrono::seconds(seconds) - std::chrono::system_clock::now().time_since_epoch();
}

class SystemClock final : public Clock {
 public:
  WallTime now() const override {
    static const Duration shift = test_wall_clock_shift();
    return std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(shift);
  }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }

  bool sleep_for(Duration d, std::stop_token stop) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
  }

  asio::awaitable<void> wait(Duration d) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

// A pending sleeper or waiter. A blocking sleeper waits on `changed_`; a coroutine waiter
// parks on a timer that never expires by itself and is cancelled when its time comes; the
// timer is only touched under the clock's lock. The coroutine's frame owns that timer, the
// list only points at it: a frame destroyed with its runtime takes the timer along while the
// runtime still exists, and the clock, whenever it goes, never touches a timer of a runtime
// that is gone.
struct ManualClock::Waiter {
  SteadyTime due;
  bool fired = false;
  bool parked = false;  // a coroutine's
  std::weak_ptr<asio::steady_timer> timer;

  // Still to be woken: not yet due, and for a coroutine, its frame still there.
  bool pending() const { return !fired && !(parked && timer.expired()); }
};

ManualClock::ManualClock(WallTime start) : wall_(start), steady_(std::chrono::hours(1)) {}

Clock::WallTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::SteadyTime ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

bool ManualClock::sleep_for(Duration d, std::stop_token stop) {
  if (d <= Duration::zero()) return !stop.stop_requested();
  // Registered before the lock is taken: a stop already requested runs the callback at once.
  std::stop_callback on_stop(stop, [this] {
    std::lock_guard l(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  auto waiter = std::make_shared<Waiter>(Waiter{steady_ + d});
  waiters_.push_back(waiter);
  changed_.notify_all();
  changed_.wait(lock, [&] { return waiter->fired || stop.stop_requested(); });
  std::erase(waiters_, waiter);
  changed_.notify_all();
  return waiter->fired;
}

asio::awaitable<void> ManualClock::wait(Duration d) {
  if (d <= Duration::zero()) co_return;
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                    asio::steady_timer::time_point::max());
  auto waiter = std::make_shared<Waiter>();
  waiter->parked = true;
  waiter->timer = timer;
  {
    std::lock_guard lock(mutex_);
    waiter->due = steady_ + d;
    waiters_.push_back(waiter);
    changed_.notify_all();
  }
  // The wait starts under the clock's lock, and `advance` cancels the timer under it, so a
  // wake-up can never fall between registering above and waiting here: one that came first
  // has set `fired`, and the timer is then made due before the wait begins.
  // The initiation is named, not written inside the co_await: g++ 12 copies a lambda there bit
  // by bit and destroys both copies, so a shared_ptr it captured was released twice (a double
  // free on every wait). It holds plain pointers; the frame keeps both objects alive.
  Waiter* const pending = waiter.get();
  asio::steady_timer* const parked = timer.get();
  auto start = [this, pending, parked](auto handler) {
    std::lock_guard lock(mutex_);
    if (pending->fired) parked->expires_at(asio::steady_timer::time_point::min());
    parked->async_wait(std::move(handler));
  };
  auto token = asio::as_tuple(asio::use_awaitable);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(start, token);
  std::lock_guard lock(mutex_);
  std::erase(waiters_, waiter);
  changed_.notify_all();
}

void ManualClock::advance(Duration d) {
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  steady_ += d;
  wake_due_locked();
}

void ManualClock::set_now(WallTime t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

void ManualClock::wake_due_locked() {
  // Waits whose frames went with their runtime are forgotten.
  std::erase_if(waiters_, [](const auto& w) { return w->parked && w->timer.expired(); });
  for (auto& w : waiters_) {
    if (w->fired || w->due > steady_) continue;
    w->fired = true;
    if (auto timer = w->timer.lock()) timer->cancel();  // completes a started wait through its executor
  }
  changed_.notify_all();
}

void ManualClock::wait_for_waiters(std::size_t n) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return static_cast<std::size_t>(std::count_if(waiters_.begin(), waiters_.end(),
                                                  [](auto& w) { return w->pending(); })) >= n;
  });
}

std::size_t ManualClock::waiters() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(waiters_.begin(), waiters_.end(), [](auto& w) { return w->pending(); }));
}

}  // namespace wc
