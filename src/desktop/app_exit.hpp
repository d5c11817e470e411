#pragma once
// The one way the application ends itself (the tray's quit entry, `tray_quit`, the
// updater, the quit confirmation): the window loop is asked to end with code 0, so that
// the exit sequence after it runs before the process ends. Any thread may call it.
#include <chrono>

#include "shell/window_host.hpp"

namespace wc::desktop {

void app_exit(shell::WindowHost& host);

// The last resort after an update program was started: the process ends with code 0 once
// `limit` has passed, even when the exit sequence hangs. Normally the process is gone first.
void start_exit_watchdog(std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace wc::desktop
