#include "radio/stream_reader.hpp"

#include <algorithm>

namespace wc::radio {

namespace {
// How often a task waiting on a clock that is moved by hand looks at it when nothing arrives;
// on the real clock it waits for the deadline itself. A stop and every piece of the transfer
// wake it at once.
constexpr auto kClockCheck = std::chrono::milliseconds(500);
// The transfer reads at most this often while the station keeps sending: a station's bytes
// arrive in many small pieces (a frame each), and every read costs a handful of system calls
// and wakes two threads. Cuts follow byte positions, so only the moment a title or a byte is
// seen moves, by a second at most; a read that fills the receive buffer is followed at once.
constexpr auto kReadGathering = std::chrono::milliseconds(1000);
// While the reading side keeps up, two buffers take turns; a few more cover a burst.
constexpr std::size_t kSpareBuffers = 4;
// Pieces join the chunk still waiting in the queue up to this size, so that a task that fell
// behind takes several pieces with one wake-up and one write.
constexpr std::size_t kGatherBytes = 16 * 1024;
}  // namespace

void StreamReader::WakeOnStop::operator()() const {
  std::lock_guard hold(reader->mutex_);
  reader->changed_.notify_all();
}

StreamReader::StreamReader(const HttpClient& client, HttpRequest request, const Clock& clock, std::stop_token stop,
                           Clock::Duration deadline, std::size_t queue_limit)
    : clock_(clock), stop_(std::move(stop)), deadline_(deadline), queue_limit_(std::max<std::size_t>(queue_limit, 1)) {
  if (!request.read_gathering) request.read_gathering = kReadGathering;
  wake_on_stop_.emplace(stop_, WakeOnStop{this});
  worker_ = std::thread([this, client, request = std::move(request)] {
    HttpStreamHandlers handlers;
    handlers.on_headers = [this](const HttpResponseHead& head) {
      std::lock_guard hold(mutex_);
      head_ = head;
      changed_.notify_all();
      return true;
    };
    handlers.on_data = [this](std::string_view piece) {
      std::unique_lock hold(mutex_);
      // A full queue holds the transfer back rather than buffering without bound.
      changed_.wait(hold, [&] { return chunks_.size() < queue_limit_ || cancel_.stop_requested(); });
      if (cancel_.stop_requested()) return false;
      if (!chunks_.empty() && chunks_.back().size() < kGatherBytes) {
        chunks_.back().append(piece);
      } else if (spare_.empty()) {
        chunks_.emplace_back(piece);
      } else {
        chunks_.push_back(std::move(spare_.back()));
        spare_.pop_back();
        chunks_.back().assign(piece);
      }
      changed_.notify_all();
      return true;
    };
    auto result = client.perform_streaming(request, handlers, cancel_.get_token());
    std::lock_guard hold(mutex_);
    finished_ = true;
    failed_ = !result.has_value();
    changed_.notify_all();
  });
}

StreamReader::~StreamReader() {
  wake_on_stop_.reset();
  {
    std::lock_guard hold(mutex_);
    cancel_.request_stop();
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

template <class Ready>
StreamReader::Outcome StreamReader::wait_for(std::unique_lock<std::mutex>& lock, Ready ready, Outcome when_finished) {
  const auto until = clock_.steady_now() + deadline_;
  for (;;) {
    if (stop_.stop_requested()) return Outcome::stopped;
    if (ready()) return Outcome::ready;
    if (finished_) return when_finished;
    const auto now = clock_.steady_now();
    if (now >= until) return Outcome::timed_out;
    // The real clock's steady time is the standard steady clock's.
    if (&clock_ == &system_clock())
      changed_.wait_until(lock, until);
    else
      changed_.wait_for(lock, kClockCheck);
  }
}

StreamReader::Outcome StreamReader::wait_head(HttpResponseHead& head) {
  std::unique_lock lock(mutex_);
  auto outcome = wait_for(lock, [&] { return head_.has_value(); }, Outcome::failed);
  if (outcome == Outcome::ready) head = *head_;
  return outcome;
}

StreamReader::Outcome StreamReader::next_chunk(std::string& chunk) {
  std::unique_lock lock(mutex_);
  auto outcome = wait_for(lock, [&] { return !chunks_.empty(); }, Outcome::ended);
  if (outcome == Outcome::ready) {
    // The caller's previous buffer goes back for the next chunk.
    chunk.swap(chunks_.front());
    if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(chunks_.front()));
    chunks_.pop_front();
    changed_.notify_all();  // room for the reader thread
  } else if (outcome == Outcome::ended && failed_) {
    outcome = Outcome::failed;
  }
  return outcome;
}

StreamReader::Outcome StreamReader::read_text(std::string& text, std::size_t limit) {
  text.clear();
  for (;;) {
    std::string chunk;
    auto outcome = next_chunk(chunk);
    if (outcome != Outcome::ready) return outcome;
    text.append(chunk, 0, limit - text.size());
    if (text.size() >= limit) return Outcome::ended;
  }
}

}  // namespace wc::radio
