#pragma once
// The keep-awake lock: while any reason ("recording", "sniper", "lid") is held, the
// thread "standby-sperre" keeps the system from sleeping through idleness.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wc {

// How the keep-awake thread switches the system's sleep guard. Created and used on
// that thread only.
class KeepAwakeBackend {
 public:
  virtual ~KeepAwakeBackend() = default;
  // Applies one state; false leaves the previous state in force (the next change retries).
  virtual bool apply(bool keep_awake) = 0;
};

using KeepAwakeBackendFactory = std::function<std::unique_ptr<KeepAwakeBackend>()>;

// Chooses the backend that threads started from now on create. Until this is called
// the backend only accepts every state (nothing guards the system).
void set_keep_awake_backend(KeepAwakeBackendFactory factory);

// Holds (true) or releases (false) one reason; no counting. The thread is started at
// the first time a reason is held and told only when the set turns empty or non-empty.
void standby_lock_set(std::string_view reason, bool hold);

// What the lock has done so far, for diagnostics and tests.
struct KeepAwakeSnapshot {
  std::vector<std::string> reasons;   // held reasons, ordered
  std::size_t threads_started = 0;    // keep-awake threads started
  std::size_t messages_sent = 0;      // states handed to a thread
  std::optional<bool> last_sent;
};
KeepAwakeSnapshot keep_awake_snapshot();

// Drops all reasons without telling the thread and closes its channel, so the thread
// releases the guard and ends; the counters start again at zero. For tests.
void keep_awake_reset();

}  // namespace wc
