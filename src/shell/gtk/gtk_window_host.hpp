#pragma once
// The window host on a real display: GTK 3 windows, each holding one WebKit view of the
// back end's own server. All views share one web context, so the pages share browser
// storage, kept in the data folder across runs, and one web process.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/window_host.hpp"
#include "shell/window_state.hpp"

namespace wc::shell {

enum class PermissionKind {
  microphone,       // audio capture (also what lets a page name audio output devices)
  camera,           // video capture, with or without audio
  display_capture,
  device_info,      // listing media devices with their names
  notification,
  geolocation,
  media_key_system,
  clipboard,
  other,
};

struct PermissionRequest {
  std::string label;   // window asking
  PermissionKind kind;
  std::string origin;  // of the page asking
};

// Decides a page's permission request. Pages of another origin than the application's
// are refused before it is asked.
using PermissionPolicy = std::function<bool(const PermissionRequest&)>;

struct GtkHostConfig {
  // "http://127.0.0.1:<port>": the only origin the views may show.
  std::string app_origin;
  // Holds ".window-state.json" and the views' storage (folder "webview").
  std::filesystem::path data_dir;
  // The views' caches; empty: data_dir / "webview-cache".
  std::filesystem::path cache_dir;
  bool developer_extras = false;
  // Replaces a file atomically; empty: the shell's small writer.
  FileWriter write_file;
  // Empty: every request is refused.
  PermissionPolicy permission_policy;
  // Where links meant for a browser go; empty: the desktop's default handler.
  std::function<void(const std::string& uri)> open_externally;
  // Where the machine's GPU render nodes ("renderD128", ...) are. Without one the engine's
  // compositing would run on a software GL, which costs about a hundred megabytes and time
  // for nothing: the pages are then drawn on the CPU directly.
  std::filesystem::path render_nodes = "/dev/dri";
  // Holds the module the web process loads (the clock of the web-audio graph's output); empty:
  // the folder "web-process" beside the running program.
  std::filesystem::path web_process_folder;
};

// Opens the display (preferring X11, so that windows can be placed; Wayland only when no
// X server is reachable) and prepares the shared web context. Call on the thread that
// will run the loop; that thread becomes the UI thread, which must also destroy the host.
// Fails with "DISPLAY_UNAVAILABLE" when no display can be opened.
Result<std::unique_ptr<WindowHost>> open_gtk_window_host(GtkHostConfig config);

}  // namespace wc::shell
