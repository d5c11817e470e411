// The tray on the fake window host: start-up, clicks on the icon, the panel's placement
// and hiding, the menu following the UI texts, the recording picture and the options.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "tray_fixture.hpp"

namespace wc::desktop::testing {
namespace {

using namespace std::chrono_literals;

std::size_t count_calls(const std::vector<std::string>& calls, std::string_view prefix) {
  return std::ranges::count_if(calls, [&](const std::string& c) { return c.starts_with(prefix); });
}

using TrayStart = TrayFixture;

TEST_F(TrayStart, ShowsTheIconAtOnceAndMakesThePanelWindowAfterTheDelay) {
  tray_ = std::make_shared<Tray>(context());
  tray_->start();
  ASSERT_EQ(icons_->created, 1);
  EXPECT_EQ(icons_->images[0].rgba, pictures().idle.rgba);
  EXPECT_FALSE(icons_->menus[0]);  // no texts yet: no menu

  clock_.wait_for_waiters(1);
  clock_.advance(1499ms);
  EXPECT_FALSE(host_.has_window("tray"));
  clock_.advance(1ms);
  tray_->wait_for_panel_threads();

  auto panel = host_.window("tray");
  ASSERT_TRUE(panel);
  const shell::WindowSpec& spec = panel->spec;
  EXPECT_EQ(spec.url, "/__boot?ticket=t-tray");
  EXPECT_EQ(spec.title, "Wavecask Studio");
  EXPECT_EQ(spec.width, 320);
  EXPECT_EQ(spec.height, 420);
  EXPECT_FALSE(spec.decorations);
  EXPECT_FALSE(spec.resizable);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_TRUE(spec.skip_taskbar);
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.focus);
  EXPECT_FALSE(spec.remember_state);
  ASSERT_TRUE(spec.background);
  EXPECT_EQ(spec.background->r, 38);
  EXPECT_EQ(spec.background->a, 255);
  EXPECT_FALSE(panel->visible);
}

TEST_F(TrayStart, MakesNothingWhileTheTrayIsSwitchedOff) {
  set_tray_show(false);
  tray().start();
  tray().wait_for_panel_threads();
  EXPECT_EQ(icons_->created, 0);
  EXPECT_FALSE(host_.has_window("tray"));
  events_.emit("recording-update", nlohmann::json::array({{{"stationId", "a"}}}));
  EXPECT_EQ(icons_->image_count(), 0u);
}

TEST_F(TrayStart, AFailingIconLeavesNoIcon) {
  icons_->refuse = true;
  tray().create_icon();
  EXPECT_FALSE(tray().has_icon());
  icons_->refuse = false;
  tray().create_icon();
  EXPECT_TRUE(tray().has_icon());
  tray().create_icon();
  EXPECT_EQ(icons_->created, 1);  // one icon at most
}

using TrayClicks = TrayFixture;

TEST_F(TrayClicks, ActivateShowsThePanelAtTheIconAndASecondActivateHidesIt) {
  tray().create_icon();
  // No panel window yet: the click makes one and shows it once it exists.
  icons_->events.activate(1800, 1045);
  tray().wait_for_panel_threads();
  auto panel = host_.window("tray");
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->visible);
  EXPECT_TRUE(panel->focused);
  EXPECT_EQ(panel->position, (shell::Point{1588, 608}));
  EXPECT_EQ(panel->size, (shell::Size{320, 420}));
  EXPECT_EQ(pages_.take(), std::vector<std::string>{"tray tray-shown null"});

  icons_->events.activate(1800, 1045);
  EXPECT_FALSE(panel_visible());
  // The click that hid the panel (through the focus loss, too) must not reopen it.
  icons_->events.activate(1800, 1045);
  EXPECT_FALSE(panel_visible());
  clock_.advance(300ms);
  icons_->events.activate(1800, 1045);
  EXPECT_TRUE(panel_visible());
  EXPECT_EQ(pages_.take(), std::vector<std::string>{"tray tray-shown null"});
}

TEST_F(TrayClicks, AClickIsNotLostWhenThePanelWindowCameFromAnotherThread) {
  // The click finds no window, and its own creation gets nowhere: the start-up thread made
  // the window in between, after looking for a pending show.
  TrayContext c = context();
  c.boot_url = [](std::string) { return std::string(); };
  tray_ = std::make_shared<Tray>(std::move(c));
  tray_->create_icon();
  icons_->events.activate(1800, 1045);
  tray_->wait_for_panel_threads();
  ASSERT_TRUE(host_.create_window({.label = "tray", .url = "about:blank", .visible = false}));

  tray_->panel_window();  // what the click's thread does once it runs
  EXPECT_TRUE(panel_visible());
  EXPECT_EQ(host_.window("tray")->position, (shell::Point{1588, 608}));
  tray_->panel_hide();
  tray_->panel_window();  // the show was taken: nothing more
  EXPECT_FALSE(panel_visible());
}

TEST_F(TrayClicks, MiddleClickOpensTheMainWindowAndBlocksReopeningForHalfASecond) {
  ASSERT_TRUE(host_.create_window({.label = "main", .url = "about:blank", .visible = false}));
  ASSERT_TRUE(host_.minimise("main"));
  tray().create_icon();
  tray().panel_window();
  icons_->events.activate(1800, 1045);
  ASSERT_TRUE(panel_visible());

  icons_->events.secondary_activate(0, 0);
  EXPECT_FALSE(panel_visible());
  auto main = host_.window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimised);
  EXPECT_TRUE(main->focused);

  clock_.advance(400ms);  // past the 300 ms after the hide, inside the 500 ms
  icons_->events.activate(1800, 1045);
  EXPECT_FALSE(panel_visible());
  clock_.advance(100ms);
  icons_->events.activate(1800, 1045);
  EXPECT_TRUE(panel_visible());
}

TEST_F(TrayClicks, TheContextMenuClosesThePanel) {
  tray().create_icon();
  tray().panel_window();
  icons_->events.activate(1800, 1045);
  ASSERT_TRUE(panel_visible());
  icons_->events.context_menu();
  EXPECT_FALSE(panel_visible());
}

TEST_F(TrayClicks, WithoutAClickPositionThePanelGoesToThePointerElseTheCentre) {
  tray().create_icon();
  tray().panel_window();
  host_.clear_calls();
  icons_->events.activate(0, 0);  // the desktop did not say where
  ASSERT_TRUE(panel_visible());
  EXPECT_EQ(count_calls(host_.calls(), "center tray"), 1u);

  tray().panel_hide();
  clock_.advance(1s);
  host_.set_pointer(shell::Point{100, 1070});
  icons_->events.activate(0, 0);
  EXPECT_EQ(host_.window("tray")->position, (shell::Point{12, 608}));
}

TEST_F(TrayClicks, LosingTheFocusOrAskingToCloseHidesThePanel) {
  host_.set_focus_handler([this](const std::string& label, bool focused) { tray().window_focus_changed(label, focused); });
  host_.set_close_handler([this](const std::string& label) { return tray().allow_close(label); });
  tray().panel_window();
  tray().panel_show();
  ASSERT_TRUE(panel_visible());
  host_.change_focus("tray", false);
  EXPECT_FALSE(panel_visible());

  tray().panel_show();
  EXPECT_FALSE(host_.request_close("tray"));  // hidden, never closed
  EXPECT_TRUE(host_.has_window("tray"));
  EXPECT_FALSE(panel_visible());
  ASSERT_TRUE(host_.create_window({.label = "main", .url = "about:blank"}));
  EXPECT_TRUE(host_.request_close("main"));  // not the tray's to decide
}

using TrayPanel = TrayFixture;

TEST_F(TrayPanel, AReportedSizeIsClampedAndRepositionsOnlyAVisiblePanel) {
  tray().panel_window();
  host_.clear_calls();
  tray().panel_resize(100, 50);
  EXPECT_EQ(count_calls(host_.calls(), "set_inner_size"), 0u);  // hidden: sized at its next show
  tray().on_click(TrayClick::left_press, IconRect{1800, 1045, 24, 24});
  tray().on_click(TrayClick::left_release, IconRect{1800, 1045, 24, 24});
  EXPECT_EQ(host_.window("tray")->size, (shell::Size{160, 60}));

  host_.clear_calls();
  tray().panel_resize(100, 50);  // the same size once more
  EXPECT_EQ(count_calls(host_.calls(), "set_outer_position"), 0u);
  tray().panel_resize(5000, 9000);
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"monitor_at 1812,1057", "set_outer_position tray 708,12",
                                                     "set_inner_size tray 1200x1016", "set_outer_position tray 708,12"}));
  tray().panel_resize(std::nan(""), 300);  // changes nothing
  EXPECT_EQ(host_.window("tray")->size, (shell::Size{1200, 1016}));
}

// The main window paints the theme the page published where the page has not painted; it is
// told only when the theme changes.
TEST_F(TrayPanel, ThePublishedThemeReachesTheMainWindow) {
  ASSERT_TRUE(host_.create_window({.label = "main", .url = "about:blank"}));
  host_.clear_calls();
  for (const char* state : {R"({"theme": "light", "lang": "de"})", R"({"theme": "light", "lang": "en"})",
                            R"({"lang": "en"})", R"({"theme": 1})", R"({"theme": "dark"})"})
    tray().publish(nlohmann::json::parse(state));
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"set_page_theme main light", "set_page_theme main dark"}));
}

using TrayMenu = TrayFixture;

TEST_F(TrayMenu, FollowsTheTextsAndKeepsItsMenuWhenTheTableEmpties) {
  set_tray_show(false);
  tray().start();  // registers the text hook; no icon while the tray is off
  tray().create_icon();
  ASSERT_EQ(icons_->menu_count(), 1u);

  replace_native_texts({{"menubar.openApp", "<img src=x onerror=alert(1)>"}, {"menubar.settings", "Settings"},
                        {"menubar.quit", ""}});
  ASSERT_EQ(icons_->menu_count(), 2u);
  const auto& menu = icons_->menus.back();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->size(), 4u);
  EXPECT_EQ((*menu)[0].id, "tray.open");
  EXPECT_EQ((*menu)[0].label, "<img src=x onerror=alert(1)>");  // plain text, shown as it is
  EXPECT_EQ((*menu)[1].id, "tray.settings");
  EXPECT_EQ((*menu)[1].label, "Settings");
  EXPECT_TRUE((*menu)[2].separator);
  EXPECT_EQ((*menu)[3].id, "tray.quit");
  EXPECT_EQ((*menu)[3].label, "menubar.quit");  // an empty text shows its key

  replace_native_texts({});
  EXPECT_EQ(icons_->menu_count(), 2u);
}

TEST_F(TrayMenu, EntriesOpenTheAppItsSettingsOrQuit) {
  ASSERT_TRUE(host_.create_window({.label = "main", .url = "about:blank", .visible = false}));
  tray().create_icon();
  host_.clear_calls();
  icons_->events.menu_item("tray.open");
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"show main", "unminimise main", "focus main"}));
  EXPECT_TRUE(pages_.take().empty());

  icons_->events.menu_item("tray.settings");
  EXPECT_EQ(pages_.take(), std::vector<std::string>{R"(main tray-command {"action":"openSettings"})"});
  icons_->events.menu_item("tray.other");
  EXPECT_EQ(exits_, 0);
  icons_->events.menu_item("tray.quit");
  EXPECT_EQ(exits_, 1);
}

using TrayPicture = TrayFixture;

TEST_F(TrayPicture, RecordingUpdatesSwitchThePictureOnlyWhenTheStateChanges) {
  set_tray_show(false);
  tray().start();
  tray().create_icon();
  const auto running = nlohmann::json::array({{{"stationId", "a"}}});
  events_.emit("recording-update", running);
  ASSERT_EQ(icons_->image_count(), 2u);
  EXPECT_EQ(icons_->images.back().rgba, pictures().recording.rgba);
  events_.emit("recording-update", running);
  EXPECT_EQ(icons_->image_count(), 2u);
  events_.emit("recording-update", nlohmann::json::array());
  ASSERT_EQ(icons_->image_count(), 3u);
  EXPECT_EQ(icons_->images.back().rgba, pictures().idle.rgba);
  events_.emit("recording-update", "not a list");  // counts as none: already idle
  EXPECT_EQ(icons_->image_count(), 3u);
}

using TrayOptions = TrayFixture;

TEST_F(TrayOptions, SwitchIconAndPanelOffAndOnAndSaveTheSettings) {
  tray().create_icon();
  tray().panel_window();
  ASSERT_TRUE(tray().set_options(std::nullopt, true));
  EXPECT_TRUE(settings_read().keepRunning);
  EXPECT_TRUE(tray().has_icon());
  EXPECT_TRUE(host_.has_window("tray"));
  auto saved = settings_from_text(wc::testing::read_file(settings_path()));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->keepRunning);

  ASSERT_TRUE(tray().set_options(false, std::nullopt));
  EXPECT_FALSE(settings_read().trayShow);
  EXPECT_FALSE(tray().has_icon());
  EXPECT_EQ(icons_->alive, 0);
  EXPECT_FALSE(host_.has_window("tray"));

  // Back on while a recording runs: a new icon with the dot, and a new panel window.
  recording_ = true;
  ASSERT_TRUE(tray().set_options(true, std::nullopt));
  EXPECT_EQ(icons_->created, 2);
  EXPECT_EQ(icons_->images.back().rgba, pictures().recording.rgba);
  EXPECT_TRUE(host_.has_window("tray"));
  EXPECT_FALSE(panel_visible());
}

TEST_F(TrayOptions, AFailedSaveIsAnsweredButTheChoiceStillApplies) {
  tray().create_icon();
  // A folder where the temporary file belongs makes the write fail.
  auto temporary = settings_path();
  temporary += ".tmp";
  std::filesystem::create_directories(temporary / "blocker");
  auto answer = tray().set_options(false, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "FILE_SAVE_FAILED");
  EXPECT_FALSE(tray().has_icon());
}

}  // namespace
}  // namespace wc::desktop::testing
