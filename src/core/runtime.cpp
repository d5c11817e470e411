/*
 * Runs asynchronous work on two kinds of threads. Runtime keeps workers inside io_.run() for
 * coroutines and handlers, while BlockingPool starts detached threads on demand for jobs that
 * block. The pool's queue and counters are guarded by mutex_: post() queues a job and wakes or
 * starts a thread, and thread_main() takes jobs until it idles too long or the pool stops.
 * Detached threads cannot be joined, so the pool's destructor waits for their count to reach zero.
 */
#include "core/runtime.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/detached.hpp>

namespace wc {

void set_thread_name(std::string_view name) {
  // pthread_setname_np refuses a longer name instead of shortening it, and a view need not end in
  // a terminator, hence the cut copy.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

void lower_thread_priority() {
  // Per-thread nice value: on Linux setpriority with a thread id affects that thread only.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

BlockingPool::BlockingPool(std::string thread_name, std::chrono::milliseconds idle_exit)
    : thread_name_(std::move(thread_name)), idle_exit_(idle_exit) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::post(std::move_only_function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // A notified thread counts as idle until it wakes, so idle_ is compared with the queue length:
  // with one idle thread and one job still queued, a second job makes 1 >= 2 false and gets a
  // thread of its own.
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  try {
    std::thread([this] { thread_main(); }).detach();
  } catch (const std::system_error&) {
    // Nothing may run the job later behind the caller's back.
    --threads_;
    jobs_.pop_back();
    throw;
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::thread_main() {
  set_thread_name(thread_name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_exit_, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      spdlog::error("blocking job failed: {}", e.what());
    } catch (...) {
      spdlog::error("blocking job failed");
    }
    lock.lock();
  }
  --threads_;
  // Notified under the lock: the destructor may destroy the pool as soon as it sees zero.
  all_done_.notify_all();
}

Runtime::Runtime(unsigned workers) : work_(io_.get_executor()), pool_("wc-blocking") {
  // hardware_concurrency() may return 0 when the number is unknown; the lower bound then gives 2.
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      set_thread_name("wc-runtime");
      io_.run();
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  workers_.clear();
}

void Runtime::spawn(boost::asio::awaitable<void> task, std::string what) {
  boost::asio::co_spawn(io_, std::move(task), [what = std::move(what)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      spdlog::error("task {} failed: {}", what, ex.what());
    } catch (...) {
      spdlog::error("task {} failed", what);
    }
  });
}

Runtime& runtime() {
  // Never destroyed: detached tasks may still hold its executor while the process ends.
  static Runtime* instance = new Runtime();
  return *instance;
}

}  // namespace wc
