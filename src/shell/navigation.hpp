#pragma once
// Where a window's view may go. The pages live on one origin (the back end's own server);
// a view never leaves it. Links meant for a browser go to the desktop's default handler.
#include <string>
#include <string_view>

namespace wc::shell {

struct NavigationRequest {
  std::string uri;
  bool new_window = false;   // target "_blank" or window.open
  bool link_click = false;
  unsigned mouse_button = 0;  // 1: primary
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;  // the logo key
};

enum class NavigationDecision { allow, open_externally, refuse };

// `app_origin` is "http://127.0.0.1:<port>". Allowed: that origin (and the empty page
// "about:blank"), never in a new window. Opened externally: a primary-button click
// without Alt or the logo key on an "http:", "https:", "mailto:" or "tel:" link of
// another origin that targets a new window or is clicked with Ctrl or Shift held.
// Everything else is refused.
NavigationDecision decide_navigation(const NavigationRequest& request, std::string_view app_origin);

// True when `uri` lies on `origin` (scheme, host and port equal; default ports apply).
bool same_origin(std::string_view uri, std::string_view origin);

}  // namespace wc::shell
