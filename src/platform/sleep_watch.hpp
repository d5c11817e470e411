#pragma once
// Resume after sleep: logind announces PrepareForSleep(true) on the system bus before the
// machine sleeps and PrepareForSleep(false) once it is awake again. The watch calls back
// on every wake-up.
//
// Threads: the watch listens on a thread of its own ("sleep-watch"); the callback runs
// there, one call at a time. Do not destroy the watch from inside its callback.
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace wc::platform {

class SleepWatch {
 public:
  // Connects to the system bus (or the bus at `bus_address`) and listens before it
  // returns, so a wake-up announced right after is seen. Only signals sent by the owner
  // of "org.freedesktop.login1" count. Fails with "DESKTOP_UNAVAILABLE" when the bus
  // cannot be reached; a bus without logind is no failure (nothing is ever announced).
  static Result<std::unique_ptr<SleepWatch>> start(std::function<void()> on_resume, std::string bus_address = {});
  ~SleepWatch();  // stops listening and ends the thread
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  struct Impl;

 private:
  explicit SleepWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wc::platform
