// The tray commands through the dispatcher, as the two pages call them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/app/harness.hpp"
#include "tray_fixture.hpp"

namespace wc::desktop::testing {
namespace {

using app::testing::Harness;

// Puts the fixture's tray behind the dispatcher, so that a command sent as text acts on the same
// object, windows and settings that the test inspects.
class TrayCommands : public TrayFixture {
 protected:
  app::Services services() {
    app::Services s = app::testing::fake_services();
    s.desktop.tray = tray_shared();
    return s;
  }
  std::shared_ptr<Tray> tray_shared() {
    // Called for its effect on tray_, which is read right after it.
    tray();
    return tray_;
  }
};

// What the panel is told when nothing plays. It also stands in for a published nowPlaying that is
// not an object, such as the 5 below.
constexpr const char* kEmptyNowPlaying =
    R"({"kind":"none","title":"","subtitle":"","isPlaying":false,"isLoading":false,"stationId":null,"cover":{"type":"none"}})";

// Answers and events draw on one counter, so a page can tell which state is newer whichever way it
// came: two answers take 1 and 2, the event 3, the next answer 4.
TEST_F(TrayCommands, StateIsNumberedAndPublishedStatesReachOnlyThePanel) {
  Harness harness(services());
  EXPECT_EQ(harness.call("tray_state"), std::string("ok:{\"nowPlaying\":") + kEmptyNowPlaying + ",\"seq\":1}");
  EXPECT_EQ(harness.call("tray_state"), std::string("ok:{\"nowPlaying\":") + kEmptyNowPlaying + ",\"seq\":2}");

  // The event carries the state in the same key order as the answer.
  EXPECT_EQ(harness.call("tray_publish", {{"state", {{"nowPlaying", 5}, {"lang", "de"}}}}), "ok:null");
  EXPECT_EQ(pages_.take(), std::vector<std::string>{std::string(R"(tray tray-state {"lang":"de","nowPlaying":)") +
                                                    kEmptyNowPlaying + ",\"seq\":3}"});
  EXPECT_EQ(harness.call("tray_state"), std::string(R"(ok:{"lang":"de","nowPlaying":)") + kEmptyNowPlaying + ",\"seq\":4}");

  // A state that is no object replaces the old one as if it were empty: "lang" is gone afterwards.
  EXPECT_EQ(harness.call("tray_publish", {{"state", "not an object"}}), "ok:null");
  EXPECT_EQ(pages_.take(),
            std::vector<std::string>{std::string(R"(tray tray-state {"nowPlaying":)") + kEmptyNowPlaying + ",\"seq\":5}"});
}

TEST_F(TrayCommands, PanelButtonsReachTheMainWindow) {
  ASSERT_TRUE(host_.create_window({.label = "main", .url = "about:blank", .visible = false}));
  Harness harness(services());
  // The markup in the name must arrive unchanged as JSON data; the command is passed on, not
  // interpreted.
  const nlohmann::json station = {{"action", "playStation"}, {"station", {{"name", "<img src=x onerror=alert(1)>"}}}};
  EXPECT_EQ(harness.call("tray_command", {{"command", station}}), "ok:null");
  EXPECT_EQ(pages_.take(), std::vector<std::string>{"main tray-command " + station.dump()});

  // With true the window is shown and told to open the settings; with false it is shown and told
  // nothing. The key has no default, so leaving it out is an error.
  EXPECT_EQ(harness.call("tray_show_main", {{"settings", true}}), "ok:null");
  EXPECT_TRUE(host_.window("main")->visible);
  EXPECT_EQ(pages_.take(), std::vector<std::string>{R"(main tray-command {"action":"openSettings"})"});
  EXPECT_EQ(harness.call("tray_show_main", {{"settings", false}}), "ok:null");
  EXPECT_TRUE(pages_.take().empty());
  EXPECT_EQ(harness.call("tray_show_main"), "err:command tray_show_main missing required key settings");

  EXPECT_EQ(harness.call("tray_quit"), "ok:null");
  EXPECT_EQ(exits_, 1);
}

TEST_F(TrayCommands, PanelSizeAndHide) {
  Harness harness(services());
  tray().panel_window();
  tray().on_click(TrayClick::left_press, IconRect{1800, 1045, 24, 24});
  tray().on_click(TrayClick::left_release, IconRect{1800, 1045, 24, 24});
  ASSERT_TRUE(panel_visible());
  // The width is raised to the smallest allowed, 160, and the fractional height 300.5 becomes 301
  // whole pixels.
  EXPECT_EQ(harness.call("tray_panel_resize", {{"width", 100}, {"height", 300.5}}), "ok:null");
  EXPECT_EQ(host_.window("tray")->size, (shell::Size{160, 301}));
  EXPECT_EQ(harness.call("tray_hide_panel"), "ok:null");
  EXPECT_FALSE(panel_visible());
}

// Null leaves an option as it is, so one can be set without knowing the other. A wrong type is
// refused before anything changes, which the icon still being there confirms.
TEST_F(TrayCommands, OptionsTakeNullAsUnchangedAndRefuseOtherTypes) {
  Harness harness(services());
  tray().create_icon();
  EXPECT_EQ(harness.call("tray_set_options", {{"show", nullptr}, {"keepRunning", true}}), "ok:null");
  EXPECT_TRUE(settings_read().keepRunning);
  EXPECT_TRUE(settings_read().trayShow);
  EXPECT_TRUE(tray().has_icon());

  const std::string refused = harness.call("tray_set_options", {{"show", "yes"}});
  EXPECT_TRUE(refused.starts_with("err:invalid args `show` for command `tray_set_options`")) << refused;
  EXPECT_TRUE(tray().has_icon());

  EXPECT_EQ(harness.call("tray_set_options", {{"show", false}}), "ok:null");
  EXPECT_FALSE(tray().has_icon());
  EXPECT_FALSE(settings_read().trayShow);
}

TEST_F(TrayCommands, WithoutATrayOrAWayToQuitNothingClaimsSuccess) {
  app::Services bare = app::testing::fake_services();
  bare.desktop.tray = nullptr;  // no tray at all
  Harness unwired(std::move(bare));
  EXPECT_EQ(unwired.call("tray_state"), "err:NOT_IMPLEMENTED: tray_state");

  // The context is changed before the Tray is built from it. A quit that cannot happen must answer
  // with an error, since "ok" would leave the page waiting for an exit.
  TrayContext no_exit = context();
  no_exit.app_exit = nullptr;
  app::Services s = app::testing::fake_services();
  s.desktop.tray = std::make_shared<Tray>(std::move(no_exit));
  Harness harness(std::move(s));
  EXPECT_EQ(harness.call("tray_quit"), "err:NOT_IMPLEMENTED: tray_quit");
}

}  // namespace
}  // namespace wc::desktop::testing
