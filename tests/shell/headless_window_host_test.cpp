#include <gtest/gtest.h>

#include "shell/headless_window_host.hpp"

namespace {

using namespace wc::shell;

// The windowless host as a run without a display has it; only its loop is run by hand.
struct LoopByHand : HeadlessWindowHost {
  using HeadlessWindowHost::run_pending;
};

TEST(HeadlessWindowHost, DialogsTakeQueuedAnswersElseAreDismissedOnTheLoop) {
  LoopByHand host;
  std::vector<std::optional<std::size_t>> buttons;
  std::vector<std::vector<std::filesystem::path>> files;
  auto button = [&](std::optional<std::size_t> a) { buttons.push_back(a); };
  auto chosen = [&](std::vector<std::filesystem::path> p) { files.push_back(std::move(p)); };

  host.script_message_answer(1);
  host.script_file_answer({"/music/a.mp3"});
  host.message_dialog({.parent = "main"}, button);
  host.message_dialog({.parent = "main"}, button);
  host.open_file_dialog({.parent = "main"}, chosen);
  host.save_file_dialog({.parent = "main"}, chosen);
  EXPECT_TRUE(buttons.empty() && files.empty());  // never inside the caller
  EXPECT_EQ(host.run_pending(), 4u);
  EXPECT_EQ(buttons, (std::vector<std::optional<std::size_t>>{1, std::nullopt}));
  EXPECT_EQ(files, (std::vector<std::vector<std::filesystem::path>>{{"/music/a.mp3"}, {}}));

  EXPECT_TRUE(host.notify({.title = "t", .body = "b"}).has_value());
  EXPECT_FALSE(host.pointer_position());
  EXPECT_FALSE(host.clipboard_text());
  host.set_clipboard([] { return std::optional<std::string>("copied"); });
  EXPECT_EQ(host.clipboard_text(), "copied");
}

}  // namespace
