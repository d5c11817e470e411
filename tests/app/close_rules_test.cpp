// Closing the main window: the decision, the question's text, and the question itself on a
// window host (one at a time, answered by confirm or cancel).
#include <gtest/gtest.h>

#include "app/close_rules.hpp"
#include "core/settings.hpp"
#include "core/texts.hpp"
#include "testing/app/harness.hpp"
#include "testing/shell/fake_window_host.hpp"

namespace wc::app {
namespace {

// keepRunning is looked at first and rules out both quitting and asking, whatever is running.
// Hiding then needs the tray setting and a present icon together; if either is missing the window
// is minimised. Without keepRunning the tray plays no part, and any one of the three activities is
// enough for a question.
TEST(CloseRules, DecisionTable) {
  struct Case {
    CloseFacts facts;
    CloseAction action;
  };
  // The values are positional, so the rows depend on the field order of CloseFacts.
  auto facts = [](bool keep, bool shown, bool icon, bool rec, bool device, bool schedule) {
    return CloseFacts{keep, shown, icon, rec, device, schedule};
  };
  using enum CloseAction;
  const Case cases[] = {
      // keepRunning: hidden only when a tray icon can bring the window back; never asked.
      {facts(true, true, true, false, false, false), hide},
      {facts(true, true, true, true, true, true), hide},
      {facts(true, true, false, false, false, false), minimise},  // icon made, but no panel shows it
      {facts(true, false, true, false, false, false), minimise},
      {facts(true, false, false, true, false, true), minimise},
      // Without keepRunning: quit at once unless something would be cut short.
      {facts(false, true, true, false, false, false), quit},
      {facts(false, false, false, false, false, false), quit},
      {facts(false, true, true, true, false, false), ask},
      {facts(false, false, false, false, true, false), ask},  // only the device recorder
      {facts(false, false, false, false, false, true), ask},  // only a schedule ahead
      {facts(false, true, false, true, true, true), ask},
  };
  // The flags are printed in the table's column order, which identifies the failing row.
  for (const auto& c : cases) {
    const auto& f = c.facts;
    EXPECT_EQ(decide_main_window_close(f), c.action)
        << f.keep_running << f.tray_shown << f.tray_icon_present << f.recordings_running
        << f.device_recorder_running << f.schedule_pending;
  }
}

// An end equal to `now` has passed; one second later is still ahead. A single end ahead is enough,
// even among passed ones.
TEST(CloseRules, ScheduleIsPendingOnlyWithAnEndStillAhead) {
  const std::int64_t now = 1'700'000'000;
  EXPECT_FALSE(schedule_pending({}, now));
  const std::vector<std::int64_t> passed{now - 3600, now};
  EXPECT_FALSE(schedule_pending(passed, now));
  const std::vector<std::int64_t> ahead{now - 3600, now + 1};
  EXPECT_TRUE(schedule_pending(ahead, now));
}

// Fills the process-wide text table with known sentences and empties it afterwards, so no later
// test depends on them. In the templates {0} takes the label of the keep-running entry and {1} the
// name of the settings tab.
class QuitTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    replace_native_texts({{"menubar.keepRunning", "Keep running"},
                          {"settingsTabAppearance", "Appearance"},
                          {"update.recordingsTitle", "Recordings are running"},
                          {"win.quit.recordingsText", "Quitting ends them. Turn on {0} under {1}."},
                          {"win.quit.scheduledTitle", "A recording is coming up"},
                          {"win.quit.scheduledText", "Schedules only start while running."},
                          {"win.quit.keepRunningTip", "Tip: {0} under {1}."},
                          {"menubar.quit", "Quit"},
                          {"cancel", "Cancel"}});
  }
  void TearDown() override { replace_native_texts({}); }
};

// Recordings decide the title and the first paragraph. A schedule ahead then adds a paragraph of
// its own without the tip, since the recordings text already names the setting. With only a
// schedule the tip follows its text after a blank, in the same paragraph.
TEST_F(QuitTexts, TheMessageNamesWhatAQuitWouldCutShort) {
  EXPECT_EQ(quit_confirmation_text(true, false),
            "Recordings are running\n\nQuitting ends them. Turn on Keep running under Appearance.");
  EXPECT_EQ(quit_confirmation_text(true, true),
            "Recordings are running\n\nQuitting ends them. Turn on Keep running under Appearance.\n\n"
            "Schedules only start while running.");
  EXPECT_EQ(quit_confirmation_text(false, true),
            "A recording is coming up\n\nSchedules only start while running. Tip: Keep running under Appearance.");

  // The button order matters: an answer comes back as an index, 0 for quitting and 1 for
  // cancelling, and the MainClose tests below answer by these numbers.
  auto dialog = quit_confirmation_dialog(true, false);
  EXPECT_EQ(dialog.parent, "main");
  EXPECT_EQ(dialog.level, shell::DialogLevel::warning);
  EXPECT_EQ(dialog.title, "Wavecask Studio");
  EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Quit", "Cancel"}));
}

// A missing text shows as its key. The keys hold no {0} or {1}, so the labels have nowhere to go
// and do not appear.
TEST(QuitTextsMissing, KeysStandInForTextsNotHandedOver) {
  replace_native_texts({});
  EXPECT_EQ(quit_confirmation_text(false, true),
            "win.quit.scheduledTitle\n\nwin.quit.scheduledText win.quit.keepRunningTip");
  EXPECT_EQ(quit_confirmation_dialog(false, true).buttons, (std::vector<std::string>{"menubar.quit", "cancel"}));
}

// Runs the close rules against a fake host with a manual clock. Quitting only raises `exits_`, so
// the window is still there after a quit. Each test sets keepRunning and its sources first, then
// calls install(), then requests closes.
class MainClose : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.create_window(shell::main_window_spec("/")));
    sources_.app_exit = [this] { ++exits_; };
    sources_.clock = &clock_;
  }

  // Writes both values into the shared settings every time, so nothing left by an earlier test
  // decides the outcome.
  void keep_running(bool keep, bool tray_show = true) {
    settings_update([&](Settings& s) {
      s.keepRunning = keep;
      s.trayShow = tray_show;
    });
  }

  // Wires the close rules into the host as the composition root does.
  void install() {
    close_ = std::make_shared<MainWindowClose>(host_, sources_);
    host_.set_close_handler(window_close_handler(close_, nullptr));
    // Drops the calls made while setting up, so the expected lists start with the first close
    // request.
    host_.clear_calls();
  }

  shell::FakeWindowHost host_;
  ManualClock clock_;
  // A source left unset counts as nothing running: the quit test below fills in only the schedule
  // and still gets no question.
  CloseSources sources_;
  std::shared_ptr<MainWindowClose> close_;
  int exits_ = 0;
};

TEST_F(MainClose, KeepRunningHidesWithATrayIconAndMinimisesWithout) {
  keep_running(true);
  bool icon = true;
  int icon_checks = 0;
  // Captured by reference, so the test can take the icon away between two closes and count how
  // often it is looked up.
  sources_.tray_icon_present = [&] {
    ++icon_checks;
    return icon;
  };
  // A running recording would call for a question without keepRunning; the absence of dialogs at
  // the end shows that the setting wins.
  sources_.recordings_running = [] { return true; };
  install();
  // False tells the host not to close the window itself; the rules have already hidden it.
  EXPECT_FALSE(host_.request_close("main"));
  EXPECT_FALSE(host_.window("main")->visible);

  icon = false;  // no panel shows icons: hiding would strand the window
  EXPECT_FALSE(host_.request_close("main"));
  EXPECT_TRUE(host_.window("main")->minimised);

  keep_running(true, false);  // trayShow off: the bus is not even asked
  EXPECT_FALSE(host_.request_close("main"));
  // Three closes but two look-ups: the third stops at the trayShow setting.
  EXPECT_EQ(icon_checks, 2);
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"close_requested main", "hide main", "close_requested main",
                                                     "minimise main", "close_requested main", "minimise main"}));
  EXPECT_TRUE(host_.message_dialogs().empty());
  EXPECT_EQ(exits_, 0);
}

TEST_F(MainClose, NothingRunningQuitsWithoutAQuestion) {
  keep_running(false);
  // Ended a minute ago by the same clock the rules read, so it does not count as pending.
  sources_.schedule_end_times = [this] { return std::vector<std::int64_t>{clock_.unix_seconds() - 60}; };
  install();
  // The host is refused the close even when quitting: the end of the program goes through
  // `app_exit`, not through the window.
  EXPECT_FALSE(host_.request_close("main"));
  EXPECT_EQ(exits_, 1);
  EXPECT_TRUE(host_.message_dialogs().empty());
  EXPECT_TRUE(host_.has_window("main"));
}

TEST_F(MainClose, ADoubleCloseGivesOneQuestionAndCancelKeepsRunning) {
  keep_running(false);
  sources_.device_recorder_running = [] { return true; };
  sources_.schedule_end_times = [this] { return std::vector<std::int64_t>{clock_.unix_seconds() + 600}; };
  install();
  // Starts minimised so that the question has to bring the window back: the expected calls
  // restore, show and focus it before the dialog opens.
  ASSERT_TRUE(host_.minimise("main"));
  host_.clear_calls();

  EXPECT_FALSE(host_.request_close("main"));
  EXPECT_FALSE(host_.request_close("main"));  // while the question shows: nothing more
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"close_requested main", "unminimise main", "show main",
                                                     "focus main", "message_dialog main", "close_requested main"}));
  ASSERT_EQ(host_.message_dialogs().size(), 1u);
  // The device recorder alone counts as a running recording in the text, and the schedule ten
  // minutes ahead adds its paragraph.
  EXPECT_EQ(host_.message_dialogs()[0].text, quit_confirmation_text(true, true));
  EXPECT_TRUE(close_->question_open());

  ASSERT_TRUE(host_.answer_message_dialog(1));  // cancel
  // The outcome is checked only after run_pending(), once the work queued on the host has run.
  host_.run_pending();
  EXPECT_FALSE(close_->question_open());
  EXPECT_EQ(exits_, 0);
  EXPECT_TRUE(host_.has_window("main"));

  EXPECT_FALSE(host_.request_close("main"));  // asked again after a cancel
  ASSERT_EQ(host_.message_dialogs().size(), 2u);
  ASSERT_TRUE(host_.answer_message_dialog(std::nullopt));  // dialog closed: same as cancel
  host_.run_pending();
  EXPECT_EQ(exits_, 0);

  // The earlier cancels leave nothing behind: a third close asks again, and only index 0 leads to
  // an exit.
  EXPECT_FALSE(host_.request_close("main"));
  ASSERT_TRUE(host_.answer_message_dialog(0));  // confirmed
  host_.run_pending();
  EXPECT_EQ(exits_, 1);
}

// One second ahead is the shortest lead that still counts. With both recorders reporting false,
// the question must use the schedule's title and tip.
TEST_F(MainClose, OnlyAScheduleAheadAsksWithTheScheduleTexts) {
  keep_running(false);
  sources_.recordings_running = [] { return false; };
  sources_.device_recorder_running = [] { return false; };
  sources_.schedule_end_times = [this] { return std::vector<std::int64_t>{clock_.unix_seconds() + 1}; };
  install();
  host_.request_close("main");
  ASSERT_EQ(host_.message_dialogs().size(), 1u);
  EXPECT_EQ(host_.message_dialogs()[0].text, quit_confirmation_text(false, true));
}

// True lets the host close the window, false keeps it. "main" is kept even with no close rules
// handed over, so a missing object cannot make the main window vanish.
TEST(WindowCloseHandler, TheTrayPanelHidesAndOtherWindowsClose) {
  shell::FakeWindowHost host;
  auto handler = window_close_handler(nullptr, testing::fake_tray());
  EXPECT_FALSE(handler("main"));
  EXPECT_FALSE(handler("tray"));
  EXPECT_TRUE(handler("about"));
}

}  // namespace
}  // namespace wc::app
