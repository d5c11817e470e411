#include "desktop/app_exit.hpp"

namespace wc::desktop {

// The host's loop runs the exit sequence when `run` returns; a loop that has already
// ended is in that sequence, so there is nothing left to ask.
void app_exit(shell::WindowHost& host) { host.quit(0); }

}  // namespace wc::desktop
