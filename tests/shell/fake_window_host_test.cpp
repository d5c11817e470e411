#include <gtest/gtest.h>

#include <thread>

#include "shell/codes.hpp"
#include "testing/shell/fake_window_host.hpp"

namespace {

using namespace wc::shell;

TEST(FakeWindowHost, MainWindowIsCreatedAsConfigured) {
  FakeWindowHost host;
  MonitorInfo monitor;
  monitor.size = monitor.work_size = {1920, 1080};
  monitor.scale = 1.5;
  host.set_monitor(monitor);
  ASSERT_TRUE(host.create_window(main_window_spec("http://127.0.0.1:1/__boot?ticket=t")).has_value());
  auto w = host.window("main");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->title, "Wavecask Studio");
  EXPECT_TRUE(w->visible && w->spec.dark_theme && w->spec.remember_state);
  EXPECT_EQ(w->size, (Size{1590, 1050}));
  EXPECT_EQ(w->position, (Point{165, 15}));
  // Never below the minimum, like a real window.
  ASSERT_TRUE(host.set_inner_size("main", {100, 100}).has_value());
  EXPECT_EQ(host.inner_size("main").value(), (Size{1170, 780}));
  EXPECT_EQ(host.show("nope").error().code, codes::kWindowNotFound);
  EXPECT_EQ(host.create_window(main_window_spec("x")).error().code, codes::kWindowExists);
}

TEST(FakeWindowHost, CloseRequestsGoThroughTheHandler) {
  FakeWindowHost host;
  ASSERT_TRUE(host.create_window(main_window_spec("u")).has_value());
  std::vector<std::string> asked;
  bool allow = false;
  host.set_close_handler([&](const std::string& label) {
    asked.push_back(label);
    return allow;
  });
  EXPECT_FALSE(host.request_close("main"));
  EXPECT_TRUE(host.has_window("main"));
  allow = true;
  EXPECT_TRUE(host.request_close("main"));
  EXPECT_FALSE(host.has_window("main"));
  EXPECT_EQ(asked, (std::vector<std::string>{"main", "main"}));
}

TEST(FakeWindowHost, DialogAnswersArriveLaterOnTheLoop) {
  FakeWindowHost host;
  std::vector<std::optional<std::size_t>> answers;
  auto record = [&](std::optional<std::size_t> a) { answers.push_back(a); };

  host.script_message_answer(1);
  host.message_dialog({.parent = "main", .title = "Wavecask Studio", .buttons = {"Quit", "Cancel"}}, record);
  host.message_dialog({.parent = "main"}, record);  // no script: stays open
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(host.pending_dialogs(), 1u);
  host.run_pending();
  EXPECT_EQ(answers, (std::vector<std::optional<std::size_t>>{1}));
  EXPECT_TRUE(host.answer_message_dialog(std::nullopt));
  host.run_pending();
  EXPECT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1].has_value());
  EXPECT_EQ(host.message_dialogs()[0].buttons[0], "Quit");
}

TEST(FakeWindowHost, RunsPostedWorkUntilQuit) {
  FakeWindowHost host;
  std::vector<int> ran;
  std::thread other([&] {
    host.post([&] { ran.push_back(1); });
    host.post([&] {
      ran.push_back(2);
      host.quit(3);
    });
    host.post([&] { ran.push_back(4); });  // after quit: dropped
  });
  EXPECT_EQ(host.run(), 3);
  other.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  host.post([&] { ran.push_back(5); });
  EXPECT_EQ(host.run_pending(), 0u);
}

}  // namespace
