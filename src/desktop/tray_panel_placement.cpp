/*
 * Computes the rectangle in which the panel opens. place_tray_panel scales the logical size to
 * pixels, lets taskbar_edge choose a side from the icon's centre, sets the panel beside the icon
 * there and finally pushes it into the work area. Sums are done in 64 bits and narrowed only for
 * the result. Nothing is stored, so equal input gives equal output.
 */
#include "desktop/tray_panel_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wc::desktop {
namespace {

using Int = std::int64_t;  // wide enough that no sum of 32-bit values overflows

std::int32_t saturate(Int value) {
  return static_cast<std::int32_t>(std::clamp<Int>(value, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max()));
}

// Right and bottom lie one past the last pixel, so right - left is the width.
struct Box {
  Int left, top, right, bottom;
};

Box whole(const shell::MonitorInfo& m) {
  return {m.position.x, m.position.y, Int{m.position.x} + m.size.width, Int{m.position.y} + m.size.height};
}

Box work(const shell::MonitorInfo& m) {
  return {m.work_position.x, m.work_position.y, Int{m.work_position.x} + m.work_size.width,
          Int{m.work_position.y} + m.work_size.height};
}

}  // namespace

std::int32_t round_saturated(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);  // half away from zero
  // The limits are tested before the cast, which would be undefined for larger values; infinities
  // end here too.
  if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

// An icon at x = 1888 with width 24 has its centre at 1900. Without widening x first, a negative x
// plus the unsigned width would be computed as unsigned.
shell::Point anchor_point(const IconRect& icon) {
  return {saturate(Int{icon.x} + icon.width / 2), saturate(Int{icon.y} + icon.height / 2)};
}

TaskbarEdge taskbar_edge(const shell::MonitorInfo& monitor, shell::Point anchor) {
  const Box m = whole(monitor), w = work(monitor);
  // The order has to match kOrder, because the index found here picks the edge there. On a 1920 x
  // 1080 monitor with a work area 1040 high, only the first entry is true.
  const bool cut[4] = {w.bottom < m.bottom, w.top > m.top, w.left > m.left, w.right < m.right};
  constexpr TaskbarEdge kOrder[4] = {TaskbarEdge::bottom, TaskbarEdge::top, TaskbarEdge::left, TaskbarEdge::right};
  if (std::count(std::begin(cut), std::end(cut), true) == 1)
    return kOrder[std::find(std::begin(cut), std::end(cut), true) - std::begin(cut)];
  const Int distance[4] = {m.bottom - anchor.y, anchor.y - m.top, anchor.x - m.left, m.right - anchor.x};
  return kOrder[std::min_element(std::begin(distance), std::end(distance)) - std::begin(distance)];
}

PanelPlacement place_tray_panel(const IconRect& icon, const shell::MonitorInfo& monitor, double panel_width,
                                double panel_height) {
  const shell::Point anchor = anchor_point(icon);
  const Int cx = anchor.x, cy = anchor.y;
  const Box m = whole(monitor), w = work(monitor);
  const double s = monitor.scale;
  const Int margin = round_saturated(12 * s);
  // In a work area smaller than two margins the difference is zero or negative; the outer max
  // still leaves one pixel.
  const Int width = std::max<Int>(std::min<Int>(round_saturated(panel_width * s), Int{monitor.work_size.width} - 2 * margin), 1);
  const Int height =
      std::max<Int>(std::min<Int>(round_saturated(panel_height * s), Int{monitor.work_size.height} - 2 * margin), 1);

  Int x = 0, y = 0;
  switch (taskbar_edge(monitor, anchor)) {
    case TaskbarEdge::bottom:
      x = cx - width / 2;
      // The panel clears both the icon and the taskbar: with the icon at 1050, the work area
      // ending at 1040, height 420 and margin 12, y is 608.
      y = std::min<Int>(icon.y, w.bottom) - height - margin;
      break;
    case TaskbarEdge::top:
      x = cx - width / 2;
      y = std::max<Int>(Int{icon.y} + icon.height, w.top) + margin;
      break;
    case TaskbarEdge::left:
      // Without a cut on this side the work area says nothing about the bar, so the icon's own
      // edge is used.
      x = (w.left > m.left ? w.left : Int{icon.x} + icon.width) + margin;
      y = cy - height / 2;
      break;
    case TaskbarEdge::right:
      x = (w.right < m.right ? w.right : Int{icon.x}) - width - margin;
      y = cy - height / 2;
      break;
  }
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // forbids. A panel too large for the space starts at the left or top margin.
  x = std::clamp(x, w.left + margin, std::max(w.left + margin, w.right - width - margin));
  y = std::clamp(y, w.top + margin, std::max(w.top + margin, w.bottom - height - margin));
  return {{saturate(x), saturate(y)}, {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}};
}

}  // namespace wc::desktop
