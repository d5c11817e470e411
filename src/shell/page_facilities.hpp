#pragma once
// The window facilities pages may call besides the application's commands: native open, save,
// folder and message dialogs, opening an address with the desktop, the page's zoom and the
// window's full screen. Their names have the form "plugin:<facility>|<command>"; which window
// may call which is a fixed grant table, and everything not granted is refused. The
// application's own commands pass through to the router behind, ungated.
//
// Arguments and answers:
//   "plugin:dialog|open"  {options: {title?, filters?: [{name, extensions}], defaultPath?,
//                          directory?, multiple?}} -> null | path | [paths] (multiple)
//   "plugin:dialog|save"  {options: {title?, filters?, defaultPath?}} -> null | path
//   "plugin:dialog|message" {message, title?, kind?: "info"|"warning"|"error", buttons?: [text]}
//                          -> index of the chosen button, or null when dismissed
//   "plugin:opener|open_url" {url} -> null ("mailto:", "tel:", "http://", "https://" only)
//   "plugin:webview|set_webview_zoom" {value} -> null (the calling window; 0.2 .. 5)
//   "plugin:window|set_fullscreen" {value: bool} -> null (the calling window)
//   "plugin:window|is_fullscreen" -> bool (the calling window)
// For tests of a windowless run only, the command client may queue the next dialog answers:
//   "plugin:test|dialog_answer" {paths: [..]} or {button: n | null}
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "shell/router.hpp"

namespace wc::shell {

class WindowHost;
class HeadlessWindowHost;

// True when the window `label` ("main", "tray"; "" is the command client) may call `key`.
bool facility_granted(std::string_view key, std::string_view label);
// The opener's scope: "mailto:", "tel:", "http://" and "https://" addresses.
bool opener_url_admitted(std::string_view url);

struct PageFacilityServices {
  std::function<Status(const std::string& url)> open_url;
};

class FacilityRouter final : public CommandRouter {
 public:
  FacilityRouter(CommandRouter& app, PageFacilityServices services);
  // The windows come after the server; until then facility calls fail. nullptr detaches.
  // `scripted` (a windowless run under a test root only) takes "plugin:test|dialog_answer".
  void attach(WindowHost* host, HeadlessWindowHost* scripted = nullptr) {
    scripted_.store(scripted);
    host_.store(host);
  }
  bool invoke(Invocation invocation, Responder respond) override;

 private:
  void run_facility(Invocation invocation, Responder respond);

  CommandRouter& app_;
  PageFacilityServices services_;
  std::atomic<WindowHost*> host_{nullptr};
  std::atomic<HeadlessWindowHost*> scripted_{nullptr};
};

}  // namespace wc::shell
