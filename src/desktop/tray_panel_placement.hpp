#pragma once
// Where the tray panel opens: next to the icon, on the side away from the desktop's panel
// (the taskbar edge), kept inside the monitor's work area. Physical pixels throughout.
#include <cstdint>

#include "shell/window_host.hpp"

namespace wc::desktop {

// The icon's place on the screen; a click position is a 1 x 1 rectangle.
struct IconRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const IconRect&) const = default;
};

enum class TaskbarEdge { bottom, top, left, right };

struct PanelPlacement {
  shell::Point position;
  shell::Size size;
  bool operator==(const PanelPlacement&) const = default;
};

// Half away from zero, saturated to the 32-bit range; not-a-number gives 0.
std::int32_t round_saturated(double value);

// The centre of the rectangle (halves by integer division).
shell::Point anchor_point(const IconRect& icon);

// The edge whose work area is cut short, when exactly one is; otherwise the monitor edge
// nearest the anchor (ties in the order bottom, top, left, right).
TaskbarEdge taskbar_edge(const shell::MonitorInfo& monitor, shell::Point anchor);

// Position and size of a panel of `panel_width` x `panel_height` logical pixels opening
// at `icon` on `monitor`, with a margin of 12 logical pixels.
PanelPlacement place_tray_panel(const IconRect& icon, const shell::MonitorInfo& monitor, double panel_width,
                                double panel_height);

}  // namespace wc::desktop
