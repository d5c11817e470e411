#pragma once
// Runs n jobs on the blocking pool with at most `limit` of them in progress, and waits for all.
// Unordered: a job starts whenever fewer than `limit` are running. Ordered window: a finished
// job still counts while an earlier one runs, so at most `limit` jobs lie between the first
// unfinished job and the next to start (results are delivered in job order either way).
// The waiting thread is a pool thread or a test's own; the pool grows, so waiting never starves.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/runtime.hpp"

namespace wc::mediathek {

enum class Window { unordered, ordered };

template <class T>
std::vector<T> run_limited(BlockingPool& pool, std::size_t count, std::size_t limit, Window window,
                           std::function<T(std::size_t)> job) {
  struct State {
    std::mutex mutex;
    std::condition_variable all_done;
    std::vector<std::optional<T>> results;
    std::vector<bool> finished;
    std::size_t next = 0;
    std::size_t running = 0;
    std::size_t first_unfinished = 0;
    std::size_t done = 0;
  };
  auto state = std::make_shared<State>();
  state->results.resize(count);
  state->finished.resize(count, false);
  if (limit == 0) limit = 1;

  auto may_start = [state, limit, window] {
    if (state->next >= state->results.size()) return false;
    if (window == Window::unordered) return state->running < limit;
    return state->next - state->first_unfinished < limit;
  };
  // Called with the lock held: starts every job the limit allows.
  auto shared_start = std::make_shared<std::function<void()>>();
  *shared_start = [state, may_start, &pool, job, shared_start_weak = std::weak_ptr(shared_start)] {
    while (may_start()) {
      std::size_t index = state->next++;
      ++state->running;
      pool.post([state, index, job, shared_start_weak] {
        std::optional<T> result(job(index));
        std::lock_guard hold(state->mutex);
        state->results[index] = std::move(result);
        state->finished[index] = true;
        --state->running;
        ++state->done;
        while (state->first_unfinished < state->finished.size() && state->finished[state->first_unfinished])
          ++state->first_unfinished;
        if (auto start = shared_start_weak.lock()) (*start)();
        if (state->done == state->results.size()) state->all_done.notify_all();
      });
    }
  };
  std::unique_lock hold(state->mutex);
  (*shared_start)();
  state->all_done.wait(hold, [&] { return state->done == state->results.size(); });
  std::vector<T> out;
  out.reserve(count);
  for (auto& r : state->results) out.push_back(std::move(*r));
  return out;
}

// Runs every job at once and waits for all of them.
inline void run_together(BlockingPool& pool, std::vector<std::function<void()>> jobs) {
  const auto count = jobs.size();
  run_limited<bool>(pool, count, count, Window::unordered, [&jobs](std::size_t i) {
    jobs[i]();
    return true;
  });
}

}  // namespace wc::mediathek
