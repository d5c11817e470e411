// Where the panel opens, for each side the desktop's panel may sit on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/tray_panel_placement.hpp"

namespace wc::desktop {
namespace {

using shell::MonitorInfo;

// Takes the full screen first and then the work area; the side where the two differ is where the
// desktop's panel sits.
MonitorInfo monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::int32_t wx, std::int32_t wy,
                    std::uint32_t ww, std::uint32_t wh, double scale = 1.0) {
  return {{x, y}, {w, h}, {wx, wy}, {ww, wh}, scale};
}

// width and height are the panel's size before scaling, the rectangles are in screen pixels: at
// scale 2.0, 320 by 420 is expected as 640 by 840.
struct Case {
  const char* name;
  MonitorInfo screen;
  IconRect icon;
  double width, height;
  PanelPlacement expected;
};

// The panel is centred on the icon along the bar and kept 12 pixels, times the scale, inside the
// work area. In the first row x would be 1812 - 160 = 1652, but the right limit is 1920 - 320 - 12
// = 1588; y is 1040 - 420 - 12 = 608. With the hidden bar the icon's top counts instead: 1045 -
// 420 - 12 = 613.
TEST(PlaceTrayPanel, OpensBesideTheIconAwayFromTheTaskbar) {
  const MonitorInfo bottom_bar = monitor(0, 0, 1920, 1080, 0, 0, 1920, 1040);
  const Case cases[] = {
      {"taskbar at the bottom", bottom_bar, {1800, 1045, 24, 24}, 320, 420, {{1588, 608}, {320, 420}}},
      {"taskbar hiding itself: nearest edge", monitor(0, 0, 1920, 1080, 0, 0, 1920, 1080), {1800, 1045, 24, 24},
       320, 420, {{1588, 613}, {320, 420}}},
      {"taskbar at the top", monitor(0, 0, 1920, 1080, 0, 40, 1920, 1040), {1800, 8, 24, 24}, 320, 420,
       {{1588, 52}, {320, 420}}},
      {"taskbar on the left", monitor(0, 0, 1920, 1080, 48, 0, 1872, 1080), {12, 500, 24, 24}, 320, 420,
       {{60, 302}, {320, 420}}},
      {"taskbar on the right", monitor(0, 0, 1920, 1080, 0, 0, 1872, 1080), {1884, 500, 24, 24}, 320, 420,
       {{1540, 302}, {320, 420}}},
      {"double scale", monitor(0, 0, 3840, 2160, 0, 0, 3840, 2080, 2.0), {3700, 2100, 48, 48}, 320, 420,
       {{3176, 1216}, {640, 840}}},
      {"panel taller than the work area is cut", bottom_bar, {1800, 1045, 24, 24}, 320, 2000,
       {{1588, 12}, {320, 1016}}},
      {"second monitor to the right", monitor(1920, 0, 1920, 1080, 1920, 0, 1920, 1040), {3700, 1045, 24, 24}, 320,
       420, {{3508, 608}, {320, 420}}},
      {"a click point on a bar at the bottom and the left: nearest edge", monitor(0, 0, 1920, 1080, 48, 0, 1872, 1040),
       {900, 1060, 1, 1}, 320, 420, {{740, 608}, {320, 420}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(place_tray_panel(c.icon, c.screen, c.width, c.height), c.expected) << c.name;
}

TEST(TaskbarEdge, NearestEdgeWinsAndTiesGoBottomTopLeftRight) {
  // Work area and screen are equal, so distance alone decides; {500, 500} is 500 from each edge
  // and falls to the first in the tie order.
  const MonitorInfo open = monitor(0, 0, 1000, 1000, 0, 0, 1000, 1000);
  EXPECT_EQ(taskbar_edge(open, {500, 500}), TaskbarEdge::bottom);
  EXPECT_EQ(taskbar_edge(open, {500, 10}), TaskbarEdge::top);
  EXPECT_EQ(taskbar_edge(open, {10, 10}), TaskbarEdge::top);  // tie of top and left
  EXPECT_EQ(taskbar_edge(open, {10, 500}), TaskbarEdge::left);
  EXPECT_EQ(taskbar_edge(open, {990, 500}), TaskbarEdge::right);
  // One cut edge decides, wherever the anchor is.
  EXPECT_EQ(taskbar_edge(monitor(0, 0, 1000, 1000, 0, 0, 960, 1000), {10, 10}), TaskbarEdge::right);
}

// Converting NaN or a double beyond the int32_t range directly is undefined in C++, so these
// inputs need their own answer: 0, or the nearer limit.
TEST(RoundSaturated, HalfAwayFromZeroWithinTheIntegerRange) {
  EXPECT_EQ(round_saturated(2.5), 3);
  EXPECT_EQ(round_saturated(-2.5), -3);
  EXPECT_EQ(round_saturated(std::nan("")), 0);
  EXPECT_EQ(round_saturated(1e20), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(round_saturated(-1e20), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace wc::desktop
