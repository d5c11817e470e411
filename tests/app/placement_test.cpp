// Placing the main window at start-up: the fit and rescue rules, and the adapter driving a
// window host.
#include <gtest/gtest.h>

#include "app/placement.hpp"
#include "testing/shell/fake_window_host.hpp"

namespace wc::app {
namespace {

using shell::MonitorInfo;
using shell::Point;
using shell::Size;

// Sizes are in physical pixels, and the work area equals the whole monitor, so the expected
// figures need no allowance for panels.
MonitorInfo monitor(std::uint32_t width, std::uint32_t height, double scale = 1.0, Point at = {}) {
  MonitorInfo m;
  m.position = at;
  m.size = {width, height};
  m.work_position = at;
  m.work_size = {width, height};
  m.scale = scale;
  return m;
}

TEST(Placement, FitsAWindowLargerThanItsMonitorAllows) {
  struct Case {
    MonitorInfo monitor;
    Size inner;
    std::optional<std::pair<double, double>> fitted;
  };
  // The inner size is physical, the fitted one logical. The largest size is the logical work area
  // less 40 across and 110 down: 1920x1080 gives 1880x970. At scale 1.5 the height is 1080 / 1.5 -
  // 110 = 610, so 1000 physical pixels (about 667 logical) are too high, while the width of 1400 /
  // 1.5 is kept. Each side is limited on its own.
  const Case cases[] = {
      {monitor(1920, 1080), {1060, 700}, std::nullopt},           // room to spare
      {monitor(1366, 768), {1300, 800}, std::pair{1300.0, 658.0}},  // only the height
      {monitor(1920, 1080, 1.5), {1400, 1000}, std::pair{1400 / 1.5, 610.0}},
      {monitor(1920, 1080, 1.5), {1400, 900}, std::nullopt},      // 600 logical high: fits
      {monitor(600, 500), {1060, 700}, std::pair{640.0, 480.0}},  // the floors, not 560 x 390
      {monitor(1920, 1080), {1880, 970}, std::nullopt},           // exactly the largest
      {monitor(1920, 1080), {1881, 971}, std::pair{1880.0, 970.0}},
  };
  for (const auto& c : cases) {
    auto fitted = fitted_window_size(c.monitor, c.inner);
    SCOPED_TRACE(::testing::Message() << c.monitor.size.width << "x" << c.monitor.size.height << "@"
                                    << c.monitor.scale << " " << c.inner.width << "x" << c.inner.height);
    // Both must agree on whether there is a new size before either is read; an empty result means
    // the window is left as it is.
    ASSERT_EQ(fitted.has_value(), c.fitted.has_value());
    if (!fitted) continue;
    EXPECT_DOUBLE_EQ(fitted->width, c.fitted->first);
    EXPECT_DOUBLE_EQ(fitted->height, c.fitted->second);
  }
  auto largest = largest_window_size(monitor(1920, 1080));
  EXPECT_DOUBLE_EQ(largest.width, 1880);
  EXPECT_DOUBLE_EQ(largest.height, 970);
}

TEST(Placement, AWindowCountsAsOffItsMonitorBeyondEightPixels) {
  const auto m = monitor(1920, 1080, 1.0, {1920, 0});  // the right one of two monitors
  struct Case {
    Point position;
    Size size;
    bool off;
  };
  // Each edge may pass the monitor by 8 pixels, and the cases come in pairs on both sides of that
  // limit. In the last one the width of 4,000,000,000 does not fit a signed 32-bit integer, so the
  // edges have to be added in a wider type.
  const Case cases[] = {
      {{2000, 100}, {1060, 700}, false},
      {{1912, 100}, {1060, 700}, false},  // 8 past the left edge
      {{1911, 100}, {1060, 700}, true},   // 9 past it
      {{1920, -8}, {1060, 700}, false},
      {{1920, -9}, {1060, 700}, true},
      {{2788, 0}, {1060, 700}, false},  // right edge 3848 = 3840 + 8
      {{2789, 0}, {1060, 700}, true},
      {{1920, 388}, {1060, 700}, false},  // bottom 1088
      {{1920, 389}, {1060, 700}, true},
      {{100, 100}, {1060, 700}, true},  // on the other monitor entirely
      {{1912, -8}, {1936, 1096}, false},  // maximised with its frame just past every edge
      {{-2'000'000'000, 0}, {4'000'000'000u, 10}, true},  // no overflow on far-off figures
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_off_monitor(m, c.position, c.size), c.off) << c.position.x << "," << c.position.y;
  // The rescue point lies 40 pixels in from the monitor's own corner, not from the desktop's: 1920
  // + 40 and 0 + 40.
  EXPECT_EQ(rescue_position(m), (Point{1960, 40}));
}

class PrepareTest : public ::testing::Test {
 protected:
  // The main window as window-state persistence restored it.
  void restore(const MonitorInfo& m, Size inner, Point position) {
    host_.set_monitor(m);
    ASSERT_TRUE(host_.create_window(shell::main_window_spec("/__boot?ticket=t")));
    // The host takes logical sizes while the tests state physical ones, hence the division by the
    // scale.
    ASSERT_TRUE(host_.set_inner_size("main", {inner.width / m.scale, inner.height / m.scale}));
    ASSERT_TRUE(host_.set_outer_position("main", position));
    // Forgets the calls made while building the scene, so the tests see only what the procedure
    // itself does.
    host_.clear_calls();
  }

  shell::FakeWindowHost host_;
};

TEST_F(PrepareTest, ShrinksAndCentresAWindowTooLargeForASmallScreen) {
  restore(monitor(1366, 768), {1300, 800}, {0, 0});
  main_window_prepare(host_);
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"set_icon main 128x128", "set_inner_size main 1300x658",
                                                     "center main"}));
  auto window = host_.window("main");
  EXPECT_EQ(window->size, (Size{1300, 658}));
  // Centred with the new size: (1366 - 1300) / 2 = 33 and (768 - 658) / 2 = 55. Centring before
  // the shrink would use the old height of 800 and give another y.
  EXPECT_EQ(window->position, (Point{33, 55}));
  ASSERT_TRUE(window->icon);
}

TEST_F(PrepareTest, LeavesAFittingWindowWhereItIs) {
  restore(monitor(1920, 1080), {1060, 700}, {100, 50});
  main_window_prepare(host_);
  EXPECT_EQ(host_.calls(), std::vector<std::string>{"set_icon main 128x128"});
  auto window = host_.window("main");
  EXPECT_EQ(window->size, (Size{1060, 700}));
  EXPECT_EQ(window->position, (Point{100, 50}));
}

TEST_F(PrepareTest, BringsBackAWindowOffItsMonitor) {
  // The right edge would be at 1500 + 1060 = 2560, far beyond 1920 + 8, although the size itself
  // fits.
  restore(monitor(1920, 1080), {1060, 700}, {1500, 900});
  main_window_prepare(host_);
  auto calls = host_.calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"set_outer_position main 40,40", "center main"}));
  // The rescue point is only a stop on the way; centring then gives (1920 - 1060) / 2 = 430 and
  // (1080 - 700) / 2 = 190.
  EXPECT_EQ(host_.window("main")->position, (Point{430, 190}));
}

TEST_F(PrepareTest, AFailingQueryEndsTheProcedure) {
  // The window is both too large and off its monitor, so a fit and a rescue would both be due if
  // the size could be read.
  restore(monitor(1366, 768), {1300, 800}, {5000, 5000});
  host_.fail_operation("inner_size");
  main_window_prepare(host_);
  EXPECT_EQ(host_.calls(), std::vector<std::string>{"set_icon main 128x128"});  // no fit and no rescue
  EXPECT_EQ(host_.window("main")->position, (Point{5000, 5000}));
}

TEST_F(PrepareTest, FailingChangesAreIgnoredAndTheRescueStillRuns) {
  restore(monitor(1366, 768), {1300, 800}, {5000, 5000});
  host_.fail_operation("set_icon");
  host_.fail_operation("set_inner_size");
  main_window_prepare(host_);
  EXPECT_EQ(host_.calls().back(), "center main");
  // Only x is checked. The refused resize leaves the height at 800, but the width of 1300 is the
  // same either way, so x is still 33.
  EXPECT_EQ(host_.window("main")->position.x, (1366 - 1300) / 2);
}

// The application creates the main window hidden: it shows only once it has its size and place.
TEST(Prepare, AHiddenMainWindowShowsOnlyOnceFittedAndPlaced) {
  shell::FakeWindowHost host;
  host.set_monitor(monitor(1280, 800));
  auto spec = shell::main_window_spec("/");
  spec.visible = false;
  ASSERT_TRUE(host.create_window(spec));
  host.clear_calls();
  main_window_show_prepared(host);
  // The height limit is 800 - 110 = 690, while the width of 1060 is within 1240. Showing must stay
  // the last call, or the user would see the window jump.
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"set_icon main 128x128", "set_inner_size main 1060x690", "center main", "show main"}));
  EXPECT_TRUE(host.window("main")->visible);
}

TEST(Prepare, NothingHappensWithoutAMainWindowOrAMonitor) {
  shell::FakeWindowHost host;
  main_window_prepare(host);
  // Without a window not even the icon is set.
  EXPECT_EQ(host.calls(), std::vector<std::string>{});

  ASSERT_TRUE(host.create_window(shell::main_window_spec("/")));
  // The icon needs no monitor, but the fit and the rescue do, so the procedure ends after the
  // icon.
  host.set_monitor(std::nullopt);
  host.clear_calls();
  main_window_prepare(host);
  EXPECT_EQ(host.calls(), std::vector<std::string>{"set_icon main 128x128"});
}

}  // namespace
}  // namespace wc::app
