#include "core/keep_awake.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "core/runtime.hpp"
#include "core/thread_names.hpp"

namespace wc {
namespace {

class AcceptingBackend final : public KeepAwakeBackend {
 public:
  bool apply(bool) override { return true; }
};

// One-way channel of states to the keep-awake thread. Sending fails once the thread
// has gone; the thread sees the channel closed once the sender is dropped.
class StateChannel {
 public:
  bool send(bool keep_awake) {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_) return false;
    queue_.push_back(keep_awake);
    ready_.notify_one();
    return true;
  }

  // The next state, or none once the sender is closed and the queue drained.
  std::optional<bool> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || !sender_alive_; });
    if (queue_.empty()) return std::nullopt;
    bool value = queue_.front();
    queue_.pop_front();
    return value;
  }

  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_alive_ = false;
    ready_.notify_one();
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<bool> queue_;
  bool sender_alive_ = true;
  bool receiver_alive_ = true;
};

// Owns the sending end: dropping it closes the channel.
struct Sender {
  explicit Sender(std::shared_ptr<StateChannel> c) : channel(std::move(c)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { channel->close_sender(); }

  std::shared_ptr<StateChannel> channel;
};

struct KeepAwakeState {
  std::mutex mutex;
  std::set<std::string, std::less<>> reasons;
  std::unique_ptr<Sender> sender;
  KeepAwakeBackendFactory factory = [] { return std::make_unique<AcceptingBackend>(); };
  std::size_t threads_started = 0;
  std::size_t messages_sent = 0;
  std::optional<bool> last_sent;
};

// Lives until the process ends, like the thread it feeds.
KeepAwakeState& keep_awake_state() {
  static KeepAwakeState& s = *new KeepAwakeState;
  return s;
}

void standby_lock_thread_main(const std::shared_ptr<StateChannel>& channel,
                              const KeepAwakeBackendFactory& factory) {
  set_thread_name(thread_names::kKeepAwake);
  std::unique_ptr<KeepAwakeBackend> backend;
  try {
    backend = factory();
    if (!backend) backend = std::make_unique<AcceptingBackend>();
    bool applied = false;
    auto set_system_required = [&](bool on) {
      if (on != applied && backend->apply(on)) applied = on;
    };
    while (auto on = channel->receive()) set_system_required(*on);
    set_system_required(false);
  } catch (...) {
    // A failing backend ends the thread; the next change starts a new one.
  }
  // Further sends fail from here on, before the guard is let go.
  channel->close_receiver();
  backend.reset();
}

// Called under the state mutex.
std::unique_ptr<Sender> spawn_standby_lock_thread(KeepAwakeState& s) {
  auto channel = std::make_shared<StateChannel>();
  ++s.threads_started;
  try {
    std::thread(standby_lock_thread_main, channel, s.factory).detach();
  } catch (...) {
    // Not started: the first send fails and leads to another attempt.
    channel->close_receiver();
  }
  return std::make_unique<Sender>(channel);
}

}  // namespace

void set_keep_awake_backend(KeepAwakeBackendFactory factory) {
  auto& s = keep_awake_state();
  std::lock_guard lock(s.mutex);
  s.factory = std::move(factory);
}

void standby_lock_set(std::string_view reason, bool hold) {
  auto& s = keep_awake_state();
  std::lock_guard lock(s.mutex);
  const bool before = !s.reasons.empty();
  if (hold) {
    s.reasons.emplace(reason);
  } else if (auto it = s.reasons.find(reason); it != s.reasons.end()) {
    s.reasons.erase(it);
  }
  const bool after = !s.reasons.empty();
  if (before == after) return;
  // Sending under the mutex keeps the messages in the order of the changes.
  if (!s.sender) s.sender = spawn_standby_lock_thread(s);
  ++s.messages_sent;
  s.last_sent = after;
  if (!s.sender->channel->send(after)) {
    auto fresh = spawn_standby_lock_thread(s);
    fresh->channel->send(after);
    s.sender = std::move(fresh);
  }
}

KeepAwakeSnapshot keep_awake_snapshot() {
  auto& s = keep_awake_state();
  std::lock_guard lock(s.mutex);
  return {std::vector<std::string>(s.reasons.begin(), s.reasons.end()), s.threads_started,
          s.messages_sent, s.last_sent};
}

void keep_awake_reset() {
  auto& s = keep_awake_state();
  std::lock_guard lock(s.mutex);
  s.reasons.clear();
  s.sender.reset();
  s.threads_started = 0;
  s.messages_sent = 0;
  s.last_sent.reset();
}

}  // namespace wc
