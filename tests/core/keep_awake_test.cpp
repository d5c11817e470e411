/*
 * Checks that a set of named reasons keeps the system awake and that a worker thread hears of it
 * only when the set turns from empty to non-empty or back. The fixture installs a recording
 * backend, which the worker creates and calls. Snapshots show what callers sent, while Applied
 * shows what the worker really did. A sent message may not have been applied yet, so tests wait on
 * Applied before they compare states.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/keep_awake.hpp"

namespace {

using wc::keep_awake_snapshot;
using wc::standby_lock_set;

// What the keep-awake thread did with its backends; tests wait on it instead of sleeping.
struct Applied {
  // Guards the fields below once the worker runs, since the worker writes them while the test
  // reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> states;     // every state a backend applied, across backends
  int backends_created = 0;
  int backends_destroyed = 0;
  int throws_left = 0;          // the next applies that fail by throwing
  std::string thread_name;

  // The predicate runs with the mutex held, so it must read the fields directly; calling states()
  // inside it would lock the same mutex twice. There is no timeout, so a condition that is never
  // met hangs the test.
  template <class Pred>
  void wait(Pred done) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done(*this); });
  }
};

class RecordingBackend final : public wc::KeepAwakeBackend {
 public:
  explicit RecordingBackend(std::shared_ptr<Applied> applied) : applied_(std::move(applied)) {
    std::lock_guard lock(applied_->mutex);
    ++applied_->backends_created;
  }
  // Tests take this count as the sign that a worker has finished with its backend.
  ~RecordingBackend() override {
    std::lock_guard lock(applied_->mutex);
    ++applied_->backends_destroyed;
    applied_->changed.notify_all();
  }
  bool apply(bool on) override {
    std::lock_guard lock(applied_->mutex);
    // Throws before anything is recorded, so a failed apply leaves no entry in states.
    if (applied_->throws_left > 0) {
      --applied_->throws_left;
      throw std::runtime_error("backend broke");
    }
    // Linux limits thread names to 16 bytes including the final NUL.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    applied_->thread_name = name;
    applied_->states.push_back(on);
    applied_->changed.notify_all();
    return true;
  }

 private:
  std::shared_ptr<Applied> applied_;
};

class KeepAwake : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reasons and counters belong to the whole process, so whatever an earlier test left must
    // be cleared first.
    wc::keep_awake_reset();
    // The factory and each backend hold their own shared pointer, so Applied stays alive even if a
    // worker outlasts the fixture.
    wc::set_keep_awake_backend(
        [applied = applied_] { return std::make_unique<RecordingBackend>(applied); });
  }
  void TearDown() override { wc::keep_awake_reset(); }

  void wait_for_states(std::size_t n) {
    applied_->wait([n](const Applied& a) { return a.states.size() >= n; });
  }
  std::vector<bool> states() {
    std::lock_guard lock(applied_->mutex);
    return applied_->states;
  }

  std::shared_ptr<Applied> applied_ = std::make_shared<Applied>();
};

TEST_F(KeepAwake, FirstReleaseStartsNoThread) {
  standby_lock_set("lid", false);
  auto snap = keep_awake_snapshot();
  EXPECT_EQ(snap.threads_started, 0u);
  EXPECT_EQ(snap.messages_sent, 0u);
}

// Reasons form a set, not a count: the second hold changes nothing and one release empties it.
TEST_F(KeepAwake, HoldingTwiceIsUndoneByOneRelease) {
  standby_lock_set("recording", true);
  standby_lock_set("recording", true);
  EXPECT_EQ(keep_awake_snapshot().messages_sent, 1u);
  standby_lock_set("recording", false);

  auto snap = keep_awake_snapshot();
  EXPECT_TRUE(snap.reasons.empty());
  EXPECT_EQ(snap.messages_sent, 2u);
  EXPECT_EQ(snap.last_sent, false);
  EXPECT_EQ(snap.threads_started, 1u);
  wait_for_states(2);
  EXPECT_EQ(states(), (std::vector<bool>{true, false}));
  EXPECT_EQ(applied_->thread_name, "standby-sperre");
}

TEST_F(KeepAwake, OnlyEmptyAndNonEmptyTransitionsAreSent) {
  standby_lock_set("recording", true);
  standby_lock_set("sniper", true);
  EXPECT_EQ(keep_awake_snapshot().messages_sent, 1u);
  // Releasing a reason that is not held must neither send a message nor disturb the others.
  standby_lock_set("lid", false);  // not held
  standby_lock_set("recording", false);
  auto snap = keep_awake_snapshot();
  EXPECT_EQ(snap.messages_sent, 1u);
  EXPECT_EQ(snap.reasons, std::vector<std::string>{"sniper"});

  standby_lock_set("sniper", false);
  EXPECT_EQ(keep_awake_snapshot().messages_sent, 2u);
  wait_for_states(2);
  EXPECT_EQ(states(), (std::vector<bool>{true, false}));
}

// The order is alphabetical and does not depend on which reason was taken first.
TEST_F(KeepAwake, ReasonsAreKeptInOrder) {
  for (const char* reason : {"sniper", "lid", "recording"}) standby_lock_set(reason, true);
  EXPECT_EQ(keep_awake_snapshot().reasons,
            (std::vector<std::string>{"lid", "recording", "sniper"}));
}

TEST_F(KeepAwake, ClosedChannelLetsTheSystemSleep) {
  standby_lock_set("lid", true);
  wait_for_states(1);
  wc::keep_awake_reset();  // drops the sender: the thread applies false and ends
  // The backend is destroyed after its last apply, so states is complete from here on.
  applied_->wait([](const Applied& a) { return a.backends_destroyed == 1; });
  EXPECT_EQ(states(), (std::vector<bool>{true, false}));
}

TEST_F(KeepAwake, ADeadThreadIsReplacedAtTheNextTransition) {
  applied_->throws_left = 1;
  standby_lock_set("recording", true);
  // The exception ends the first worker. Waiting for its backend to go makes sure the next send
  // meets a dead thread.
  applied_->wait([](const Applied& a) { return a.backends_destroyed == 1; });

  standby_lock_set("recording", false);  // the send fails; a new thread takes it
  EXPECT_EQ(keep_awake_snapshot().threads_started, 2u);
  standby_lock_set("recording", true);
  wait_for_states(1);
  // The first true threw before it was recorded, and the false handed to the new worker is not
  // expected to reach its backend, so only the second true appears.
  EXPECT_EQ(states(), std::vector<bool>{true});
  std::lock_guard lock(applied_->mutex);
  EXPECT_EQ(applied_->backends_created, 2);
}

TEST_F(KeepAwake, ConcurrentChangesReachTheThreadInOrder) {
  std::vector<std::thread> threads;
  // Each thread has its own reason, so the set empties and fills at unpredictable moments and the
  // number of messages differs from run to run.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const std::string reason = "reason-" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        standby_lock_set(reason, true);
        standby_lock_set(reason, false);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  auto snap = keep_awake_snapshot();
  EXPECT_TRUE(snap.reasons.empty());
  EXPECT_EQ(snap.last_sent, false);
  // The count of sent messages is the only way to know how many states to expect.
  wait_for_states(snap.messages_sent);
  auto applied = states();
  ASSERT_EQ(applied.size(), snap.messages_sent);
  // Transitions must alternate, starting with true: index 0 is true, 1 is false, 2 is true. Two
  // equal neighbours would mean that messages overtook each other.
  for (std::size_t i = 0; i < applied.size(); ++i) EXPECT_EQ(applied[i], i % 2 == 0) << i;
}

}  // namespace
