/*
 * Guards one busy flag with a mutex, and lets waiters sleep on a condition variable until the flag
 * clears or their own check ends the wait.
 */
#include "playback/analysis_gate.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace wc::playback {
namespace {

struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool busy = false;
};

Gate& gate() {
  static Gate g;
  return g;
}

std::atomic<bool> g_stop{false};

}  // namespace

bool analysis_gate_acquire(const std::function<bool()>& give_up) {
  auto& g = gate();
  std::unique_lock lock(g.lock);
  while (true) {
    if (give_up()) return false;
    if (!g.busy) {
      g.busy = true;
      return true;
    }
    g.changed.wait_for(lock, std::chrono::milliseconds(250));
  }
}

void analysis_gate_release() {
  auto& g = gate();
  {
    std::lock_guard lock(g.lock);
    g.busy = false;
  }
  g.changed.notify_all();
}

// Passing through the lock first waits out a caller between its `give_up` check and its sleep, so
// the wake-up is not lost.
void analysis_gate_notify() {
  auto& g = gate();
  { std::lock_guard lock(g.lock); }
  g.changed.notify_all();
}

bool analysis_stop_requested() { return g_stop.load(); }
void request_analysis_stop() { g_stop.store(true); }

}  // namespace wc::playback
