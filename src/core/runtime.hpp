#pragma once
// The asynchronous runtime every subsystem shares: a few worker threads running Asio
// coroutines, plus a blocking pool for file, database and child-process work. The pool
// grows on demand, so one long blocking job never holds up a short one.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace wc {

// Threads that run one closure each; an idle thread takes the next job, and a new thread
// starts whenever a job arrives while none is idle. Idle threads end after a while.
class BlockingPool {
 public:
  explicit BlockingPool(std::string thread_name = "wc-blocking",
                        std::chrono::milliseconds idle_exit = std::chrono::seconds(10));
  ~BlockingPool();  // runs queued jobs to their end, then joins
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::move_only_function<void()> job);
  std::size_t thread_count() const;

 private:
  void thread_main();

  std::string thread_name_;
  std::chrono::milliseconds idle_exit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0);  // 0: one per core, at least 2
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  BlockingPool& blocking_pool() { return pool_; }

  // Starts a detached coroutine. An exception escaping it is logged, never rethrown.
  void spawn(boost::asio::awaitable<void> task, std::string what = {});

  // Stops the workers after the running handlers return; pending work is dropped.
  void stop();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  BlockingPool pool_;
};

// The process-wide runtime, created on first use.
Runtime& runtime();

// Runs `f` on `pool` and resumes the calling coroutine with its result on the coroutine's
// own executor.
template <class F>
auto run_blocking(BlockingPool& pool, F f) -> boost::asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto executor = co_await boost::asio::this_coro::executor;
  // The initiations are named objects: g++ 12 moves a temporary inside a co_await
  // expression byte by byte, which breaks captures that point into themselves (short
  // std::string).
  if constexpr (std::is_void_v<R>) {
    auto initiation = [&pool, executor, f = std::move(f)](auto handler) mutable {
      pool.post([executor, f = std::move(f), h = std::move(handler)]() mutable {
        f();
        boost::asio::post(executor, std::move(h));
      });
    };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        std::move(initiation), boost::asio::use_awaitable);
  } else {
    auto initiation = [&pool, executor, f = std::move(f)](auto handler) mutable {
      pool.post([executor, f = std::move(f), h = std::move(handler)]() mutable {
        R result = f();
        boost::asio::post(executor, [h = std::move(h), r = std::move(result)]() mutable {
          std::move(h)(std::move(r));
        });
      });
    };
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
        std::move(initiation), boost::asio::use_awaitable);
  }
}

template <class F>
auto run_blocking(F f) {
  return run_blocking(runtime().blocking_pool(), std::move(f));
}

// Linux thread names hold 15 characters; longer names are cut.
void set_thread_name(std::string_view name);
// Below-normal priority for background work.
void lower_thread_priority();

}  // namespace wc
