/*
 * Fits, rescues and shows the main window. The geometry functions only compute;
 * main_window_prepare feeds them the host's figures and applies the results. Fitting works in
 * logical pixels, the off-monitor check in physical ones, so sizes are divided by the monitor's
 * scale only for fitting.
 */
#include "app/placement.hpp"

#include <algorithm>

#include "desktop/tray_icon_image.hpp"

namespace wc::app {
namespace {

constexpr const char* kMainWindow = "main";

void set_app_icon(shell::WindowHost& host) {
  if (auto icon = desktop::decode_image(desktop::app_icon_png())) (void)host.set_icon(kMainWindow, *icon);
}

}  // namespace

shell::LogicalSize largest_window_size(const shell::MonitorInfo& monitor) {
  // At 1920x1080 and scale 1.5 the monitor is 1280x720 logical, which leaves 1240x610.
  return {std::max(monitor.size.width / monitor.scale - kFitMarginWidth, kFitFloorWidth),
          std::max(monitor.size.height / monitor.scale - kFitMarginHeight, kFitFloorHeight)};
}

std::optional<shell::LogicalSize> fitted_window_size(const shell::MonitorInfo& monitor, shell::Size inner) {
  const auto largest = largest_window_size(monitor);
  const shell::LogicalSize current{inner.width / monitor.scale, inner.height / monitor.scale};
  // On a 1920x1080 monitor at scale 1, a 2000x600 window becomes 1880x600.
  const shell::LogicalSize fitted{std::min(current.width, largest.width), std::min(current.height, largest.height)};
  if (current.width > fitted.width || current.height > fitted.height) return fitted;
  return std::nullopt;
}

bool window_off_monitor(const shell::MonitorInfo& monitor, shell::Point position, shell::Size size) {
  // 64-bit, so that a far-off window cannot overflow the sums.
  const std::int64_t x = position.x, y = position.y, w = size.width, h = size.height;
  const std::int64_t mx = monitor.position.x, my = monitor.position.y;
  const std::int64_t mw = monitor.size.width, mh = monitor.size.height;
  // On a 1920-wide monitor at x = 0, a 1920-wide frame at x = 8 still passes, while x = 9 counts
  // as off.
  return x < mx - kRescueTolerance || y < my - kRescueTolerance || x + w > mx + mw + kRescueTolerance ||
         y + h > my + mh + kRescueTolerance;
}

shell::Point rescue_position(const shell::MonitorInfo& monitor) {
  return {monitor.position.x + kRescueOffset, monitor.position.y + kRescueOffset};
}

void main_window_prepare(shell::WindowHost& host) {
  if (!host.has_window(kMainWindow)) return;
  set_app_icon(host);

  auto found = host.current_monitor(kMainWindow);
  // The query can fail, or succeed without a monitor; either way there is nothing to measure
  // against.
  if (!found || !*found) return;
  const shell::MonitorInfo monitor = **found;

  auto inner = host.inner_size(kMainWindow);
  if (!inner) return;
  if (auto fitted = fitted_window_size(monitor, *inner)) {
    (void)host.set_inner_size(kMainWindow, *fitted);
    (void)host.center(kMainWindow);
  }

  // Asked for after the fit, so the check does not rest on figures taken before the resize.
  auto position = host.outer_position(kMainWindow);
  auto size = host.outer_size(kMainWindow);
  if (!position || !size) return;
  if (window_off_monitor(monitor, *position, *size)) {
    (void)host.set_outer_position(kMainWindow, rescue_position(monitor));
    (void)host.center(kMainWindow);
  }
}

void main_window_show_prepared(shell::WindowHost& host) {
  main_window_prepare(host);
  // Shows the window even when preparing it ended early on a failed query.
  if (host.has_window(kMainWindow)) (void)host.show(kMainWindow);
}

}  // namespace wc::app
