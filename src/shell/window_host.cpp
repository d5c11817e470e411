#include "shell/window_host.hpp"

#include "core/identity.hpp"

namespace wc::shell {

Rgba main_page_background(std::string_view theme) {
  return theme == "light" ? kMainPageLightBackground : kMainPageBackground;
}

WindowSpec main_window_spec(std::string url) {
  WindowSpec spec;
  spec.label = "main";
  spec.url = std::move(url);
  spec.title = std::string(kProductName);
  spec.width = 1060;
  spec.height = 700;
  spec.min_width = 780;
  spec.min_height = 520;
  spec.center = true;
  spec.dark_theme = true;
  // The dark page's own background, so the view shows no white before the page paints.
  spec.background = kMainPageBackground;
  spec.remember_state = true;
  return spec;
}

}  // namespace wc::shell
