#pragma once
// One HTTP exchange of a recording, read with the recorder's own deadlines. The transfer runs
// on a reader thread that feeds a bounded queue; the recording task waits on that queue in
// short slices, so a stop is seen at once and a stalled server is given up after the
// deadline measured on the recording's clock, however long the network stays silent.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <vector>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/clock.hpp"
#include "core/http_client.hpp"

namespace wc::radio {

class StreamReader {
 public:
  enum class Outcome {
    ready,      // the head or a chunk is here
    ended,      // the body ended
    failed,     // the request failed (before its head, or while reading the body)
    timed_out,  // nothing within the deadline
    stopped,    // the recording's stop was requested
  };

  // Starts the request at once. `stop` is the recording's stop; `deadline` limits the wait
  // for the head and for each chunk.
  StreamReader(const HttpClient& client, HttpRequest request, const Clock& clock, std::stop_token stop,
               Clock::Duration deadline, std::size_t queue_limit = 64);
  // Cancels the transfer and waits for the reader thread.
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  Outcome wait_head(HttpResponseHead& head);
  // The next piece of the body, in arrival order.
  Outcome next_chunk(std::string& chunk);
  // The whole body, cut after `limit` bytes (the rest is not read); `ended` when it arrived
  // whole or reached the limit.
  Outcome read_text(std::string& text, std::size_t limit);

 private:
  // Waits until `ready` holds (under the lock), the stop, the deadline or the transfer's end.
  template <class Ready>
  Outcome wait_for(std::unique_lock<std::mutex>& lock, Ready ready, Outcome when_finished);

  const Clock& clock_;
  std::stop_token stop_;
  Clock::Duration deadline_;
  std::size_t queue_limit_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<HttpResponseHead> head_;
  std::deque<std::string> chunks_;
  // Buffers the reading side gave back: a chunk reuses one instead of allocating.
  std::vector<std::string> spare_;
  bool finished_ = false;

  bool failed_ = false;  // the transfer ended in an error

  // Wakes the waiting task when the recording's stop is requested.
  struct WakeOnStop {
    StreamReader* reader;
    void operator()() const;
  };
  std::stop_source cancel_;
  std::optional<std::stop_callback<WakeOnStop>> wake_on_stop_;
  std::thread worker_;
};

}  // namespace wc::radio
