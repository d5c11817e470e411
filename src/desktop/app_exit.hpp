#pragma once
// The one way the application ends itself (the tray's quit entry, `tray_quit`, the
// updater, the quit confirmation): the window loop is asked to end with code 0, so that
// the exit sequence after it runs before the process ends. Any thread may call it.
#include "shell/window_host.hpp"

namespace wc::desktop {

void app_exit(shell::WindowHost& host);

}  // namespace wc::desktop
