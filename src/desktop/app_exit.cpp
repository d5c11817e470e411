#include "desktop/app_exit.hpp"

#include <cstdlib>
#include <thread>

namespace wc::desktop {

// The host's loop runs the exit sequence when `run` returns; a loop that has already
// ended is in that sequence, so there is nothing left to ask.
void app_exit(shell::WindowHost& host) { host.quit(0); }

void start_exit_watchdog(std::chrono::seconds limit) {
  std::thread([limit] {
    std::this_thread::sleep_for(limit);
    std::_Exit(0);
  }).detach();
}

}  // namespace wc::desktop
