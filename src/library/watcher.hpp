#pragma once
// The library folder watcher: inotify on the music folder (and on the radio folder when that
// lies elsewhere), every subfolder watched by hand. A burst of changes is let settle for
// 1.5 s after its last change; then one scan pass runs and, when it added or removed rows,
// "library-changed" carries its counts to every window. Changes of dot-names and of the
// radio "tmp" folder (temporary recording files) are not changes of the library; a lost
// event queue (IN_Q_OVERFLOW) counts as one.
#include <chrono>
#include <memory>
#include <thread>

#include "core/clock.hpp"

namespace wc::shell {
class EventHub;
}

namespace wc::library {

inline constexpr std::chrono::milliseconds kWatcherSettlePeriod{1500};

class LibraryWatcher {
 public:
  // Resolves the folders and watches them before it returns, so that a change made right
  // after construction is seen. Settling and passes run on a thread of their own.
  explicit LibraryWatcher(shell::EventHub& events, Clock& clock = system_clock());
  ~LibraryWatcher();  // stops its threads and waits for them
  LibraryWatcher(const LibraryWatcher&) = delete;
  LibraryWatcher& operator=(const LibraryWatcher&) = delete;

  // False when inotify could not be set up; the watcher then does nothing.
  bool watching() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::jthread reader_;
  std::jthread settler_;
};

// Starts the process's watcher, which runs for the rest of the run; false when one was
// started already (and still runs).
bool start_library_watcher(shell::EventHub& events);

}  // namespace wc::library
