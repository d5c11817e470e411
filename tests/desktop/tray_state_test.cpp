// The tray's pure rules: the click table, the panel's size limits and the state payload.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/tray_state.hpp"

namespace wc::desktop {
namespace {

using namespace std::chrono_literals;
using Time = Clock::SteadyTime;

// Compared as text, so the order of the fields counts too: a plain nlohmann::json sorts its keys
// and would put "cover" first.
constexpr const char* kEmptyNowPlaying =
    R"({"kind":"none","title":"","subtitle":"","isPlaying":false,"isLoading":false,"stationId":null,"cover":{"type":"none"}})";

TEST(TrayStatePayload, FillsTheNowPlayingRecordAndNumbersEachPayload) {
  EXPECT_EQ(tray_state_payload(std::nullopt, 1).dump(), std::string(R"({"nowPlaying":)") + kEmptyNowPlaying + R"(,"seq":1})");
  // An array is not a state object, so it is treated like no state at all.
  EXPECT_EQ(tray_state_payload(nlohmann::json::array({1, 2}), 7).dump(),
            std::string(R"({"nowPlaying":)") + kEmptyNowPlaying + R"(,"seq":7})");

  // A nowPlaying that is not an object gives way to the empty record, and the page's own seq of 99
  // loses to the number passed in; other fields such as lang stay.
  auto payload = tray_state_payload(nlohmann::json{{"nowPlaying", 5}, {"lang", "de"}, {"seq", 99}}, 3);
  EXPECT_EQ(payload["lang"], "de");
  EXPECT_EQ(payload["nowPlaying"].dump(), kEmptyNowPlaying);
  EXPECT_EQ(payload["seq"], 3);

  // An object is kept whole: no defaults are merged in for the missing subtitle or cover.
  const nlohmann::json playing = {{"kind", "station"}, {"title", "<img src=x onerror=alert(1)>"}};
  payload = tray_state_payload(nlohmann::json{{"nowPlaying", playing}, {"theme", "dark"}}, 4);
  EXPECT_EQ(payload["nowPlaying"], playing);  // passed through as it came
  EXPECT_EQ(payload["theme"], "dark");
}

// Width stays within 160 to 1200 and height within 60 to 4000, fractions included. NaN and
// infinity give no size at all instead of being pulled to a limit.
TEST(ClampPanelSize, KeepsTheReportedSizeWithinItsLimits) {
  EXPECT_EQ(clamp_panel_size(100, 50), (std::pair{160.0, 60.0}));
  EXPECT_EQ(clamp_panel_size(5000, 9000), (std::pair{1200.0, 4000.0}));
  EXPECT_EQ(clamp_panel_size(320, 400.5), (std::pair{320.0, 400.5}));
  EXPECT_FALSE(clamp_panel_size(std::nan(""), 100));
  EXPECT_FALSE(clamp_panel_size(100, std::numeric_limits<double>::infinity()));
}

// The press only takes notes, among them the icon's rectangle, and the release acts on them. The
// release here brings no rectangle, so the one from the press must survive in the state. A right
// press has no such second step and hides at once.
TEST(TrayClickRules, ASingleClickTogglesThePanel) {
  TrayState state;
  const Time t0{10s};
  EXPECT_EQ(tray_click(state, TrayClick::left_press, false, t0, IconRect{5, 6, 24, 24}), TrayClickAction::none);
  EXPECT_EQ(tray_click(state, TrayClick::left_release, false, t0), TrayClickAction::show_panel);
  EXPECT_EQ(state.icon_rect, (IconRect{5, 6, 24, 24}));
  // Pressed while it shows: the release hides it.
  EXPECT_EQ(tray_click(state, TrayClick::left_press, true, t0 + 1s), TrayClickAction::none);
  EXPECT_EQ(tray_click(state, TrayClick::left_release, true, t0 + 1s), TrayClickAction::hide_panel);
  EXPECT_EQ(tray_click(state, TrayClick::right_press, true, t0 + 2s), TrayClickAction::hide_panel);
}

// A click on the icon can first take the focus from the panel and so hide it; the press then finds
// it hidden, and without last_hide the release would open it again. The limit itself is outside:
// 299 ms still blocks, 300 ms opens.
TEST(TrayClickRules, APressJustAfterAHideDoesNotReopen) {
  struct Case {
    const char* name;
    std::chrono::milliseconds press_after_hide;
    TrayClickAction release;
  };
  const Case cases[] = {
      {"within 300 ms", 299ms, TrayClickAction::hide_panel},
      {"at 300 ms", 300ms, TrayClickAction::show_panel},
      {"a hide that lies after now counts as recent", -5ms, TrayClickAction::hide_panel},
  };
  for (const Case& c : cases) {
    // Each row needs a fresh state, because the press writes into it.
    TrayState state;
    const Time hidden{100s};
    state.last_hide = hidden;
    tray_click(state, TrayClick::left_press, false, hidden + c.press_after_hide);
    EXPECT_EQ(tray_click(state, TrayClick::left_release, false, hidden + c.press_after_hide), c.release) << c.name;
  }
}

// The block runs from the double click at t0 + 100 ms, not from the first press, so it ends at t0
// + 600 ms: 599 still hides, 600 shows. The release at 150 ms is the double click's own and would
// otherwise open the panel over the main window.
TEST(TrayClickRules, NoReleaseOpensThePanelForHalfASecondAfterADoubleClick) {
  TrayState state;
  const Time t0{50s};
  tray_click(state, TrayClick::left_press, false, t0);
  EXPECT_EQ(tray_click(state, TrayClick::left_double, false, t0 + 100ms), TrayClickAction::show_main);
  EXPECT_EQ(tray_click(state, TrayClick::left_release, false, t0 + 150ms), TrayClickAction::hide_panel);
  tray_click(state, TrayClick::left_press, false, t0 + 599ms);
  EXPECT_EQ(tray_click(state, TrayClick::left_release, false, t0 + 599ms), TrayClickAction::hide_panel);
  tray_click(state, TrayClick::left_press, false, t0 + 600ms);
  EXPECT_EQ(tray_click(state, TrayClick::left_release, false, t0 + 600ms), TrayClickAction::show_panel);
}

TEST(RecordingsRunning, AnythingButANonEmptyArrayCountsAsNone) {
  EXPECT_TRUE(recordings_running(nlohmann::json::array({{{"stationId", "a"}}})));
  EXPECT_FALSE(recordings_running(nlohmann::json::array()));
  // This is a JSON string that merely looks like an array; it is not parsed.
  EXPECT_FALSE(recordings_running(nlohmann::json("[1]")));
  EXPECT_FALSE(recordings_running(nlohmann::json::object()));
  EXPECT_FALSE(recordings_running(nullptr));
}

}  // namespace
}  // namespace wc::desktop
