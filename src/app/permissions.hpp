#pragma once
// What the pages may use of the machine. The player routes sound to an output device the
// user picks, and the web engine names those devices only for pages that may capture
// audio; so the application's own pages get audio capture and the device list, and
// nothing else is granted to anyone.
#include <string>

#include "shell/gtk/gtk_window_host.hpp"

namespace wc::app {

// True only for a microphone or device-list request of a page of `app_origin`.
bool allow_page_permission(const shell::PermissionRequest& request, const std::string& app_origin);

// The window host's policy for the application at `app_origin` ("http://127.0.0.1:<port>").
shell::PermissionPolicy audio_output_permission(std::string app_origin);

}  // namespace wc::app
