/*
 * Runs real threads against the limiter: each blocks in acquire() and gives its slot back when its
 * permit goes out of scope. Both tests watch waiting() to know that a thread is queued before a
 * slot is freed, so the result does not hang on scheduling.
 */
#include "core/fetch_limiter.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace wc {
namespace {

// Spins until `done` holds; the conditions here are met by other threads quickly.
template <class F>
void wait_until(F done) {
  while (!done()) std::this_thread::yield();
}

TEST(FetchLimiter, SeventhFetchStartsWhenOneEnds) {
  auto limiter = fetch_limiter();
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  int may_finish = 0;

  std::vector<std::jthread> fetches;
  for (int i = 0; i < 7; ++i) {
    fetches.emplace_back([&] {
      FetchPermit permit = limiter->acquire();
      std::unique_lock hold(lock);
      int me = started++;
      changed.notify_all();
      // `me` is the start order, so may_finish = 1 lets the first starter alone return and drop
      // its permit.
      changed.wait(hold, [&] { return may_finish > me; });
    });
  }
  {
    std::unique_lock hold(lock);
    changed.wait(hold, [&] { return started == 6; });
  }
  wait_until([&] { return limiter->waiting() == 1; });
  {
    std::lock_guard hold(lock);
    EXPECT_EQ(started, 6);
    may_finish = 1;  // the first fetch ends
  }
  changed.notify_all();
  std::unique_lock hold(lock);
  changed.wait(hold, [&] { return started == 7; });
  EXPECT_EQ(limiter->waiting(), 0u);
  // `hold` unlocks before `fetches` joins; without this release the joins would never end.
  may_finish = 7;
  changed.notify_all();
}

TEST(FetchLimiter, WaitingFetchesAreAdmittedInArrivalOrder) {
  FetchLimiter limiter(1);
  FetchPermit held = limiter.acquire();
  std::mutex lock;
  std::vector<int> order;

  std::vector<std::jthread> fetches;
  for (int i = 0; i < 4; ++i) {
    fetches.emplace_back([&, i] {
      FetchPermit permit = limiter.acquire();
      std::lock_guard hold(lock);
      order.push_back(i);
    });
    // Starting the next thread only once this one is queued fixes the arrival order.
    wait_until([&] { return limiter.waiting() == static_cast<std::size_t>(i + 1); });
  }
  held.release();
  fetches.clear();  // joins
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace wc
