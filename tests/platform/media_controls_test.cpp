/*
 * Runs the playerctl program against media controls on a private message bus and checks both
 * directions: what update() and clear() publish for desktops to read, and which key names come
 * back when a desktop calls a method. The fixture starts the bus, creates the controls on it and
 * gathers keys in one list behind a mutex, because a test polls that list while keys may still be
 * arriving. Tests are skipped when the bus has no address.
 */
#include "platform/media_controls.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "testing/private_bus.hpp"
#include "testing/temp_root.hpp"

using namespace std::chrono_literals;

namespace wc::platform {
namespace {

class MediaControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the tests can use
    // controls_ without checking it for null.
    if (bus_.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    MediaControlsSpec spec;
    spec.bus_address = bus_.address();
    spec.on_key = [this](const std::string& key) {
      std::lock_guard lock(mutex_);
      keys_.push_back(key);
    };
    spec.on_raise = [this] {
      std::lock_guard lock(mutex_);
      keys_.push_back("raise");
    };
    auto created = MediaControls::create(std::move(spec));
    ASSERT_TRUE(created) << created.error().text();
    controls_ = std::move(*created);
  }

  // playerctl against the private bus; its output, trimmed.
  std::string playerctl(std::vector<std::string> args) {
    auto command = hidden_command("playerctl");
    command.arg("--player=wavecask");
    for (auto& a : args) command.arg(std::move(a));
    command.env_var("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    auto run = run_to_completion(command, {.deadline = std::chrono::steady_clock::now() + 10s});
    // A failed run becomes text in angle brackets, so the comparison in the test fails and prints
    // the reason.
    if (!run) return "<" + run.error().text() + ">";
    auto out = run->stdout_bytes;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  std::vector<std::string> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }

  // The keys arrive over the bus: at once alone, seconds later on a busy machine.
  bool wait_keys(std::size_t count) {
    // Gives up after 3000 sleeps of 10 ms, about 30 seconds, and returns as soon as enough keys
    // are there.
    for (int i = 0; i < 3000 && keys().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return keys().size() >= count;
  }

  wc::testing::TempRoot root_;
  // Built from root_'s folder, so root_ has to be declared first; it also outlives the bus.
  wc::testing::PrivateBus bus_{root_.path()};
  std::unique_ptr<MediaControls> controls_;
  std::mutex mutex_;
  std::vector<std::string> keys_;
};

TEST_F(MediaControlsTest, DesktopsReadWhatPlays) {
  EXPECT_EQ(playerctl({"status"}), "Stopped");
  auto art = root_.path() / "cover.jpg";
  // The stream is a temporary, so the file is closed before update() is given its path.
  std::ofstream(art) << "jpg";
  controls_->update({"Song", "Singer", "Album", true, art.string()});
  EXPECT_EQ(playerctl({"status"}), "Playing");
  EXPECT_EQ(playerctl({"metadata", "xesam:title"}), "Song");
  EXPECT_EQ(playerctl({"metadata", "xesam:artist"}), "Singer");
  EXPECT_EQ(playerctl({"metadata", "mpris:artUrl"}), "file://" + art.string());

  // Metadata is replaced whole: no album, and an unreadable picture gives no address.
  controls_->update({"Other", "", "", false, "/no/such/cover.jpg"});
  EXPECT_EQ(playerctl({"status"}), "Paused");
  EXPECT_EQ(playerctl({"metadata", "xesam:title"}), "Other");
  EXPECT_EQ(playerctl({"metadata", "xesam:album"}), "");
  EXPECT_EQ(playerctl({"metadata", "mpris:artUrl"}), "");
  controls_->clear();
  EXPECT_EQ(playerctl({"status"}), "Stopped");
}

TEST_F(MediaControlsTest, MethodsBecomeKeys) {
  controls_->update({"Song", "Singer", "", true, std::nullopt});
  playerctl({"play-pause"});  // while playing: pause
  // The key for play-pause depends on the playing flag last given to update(): true gives "pause",
  // false gives "play".
  controls_->update({"Song", "Singer", "", false, std::nullopt});
  playerctl({"play-pause"});  // while paused: play
  playerctl({"next"});
  playerctl({"previous"});
  playerctl({"stop"});
  playerctl({"play"});
  ASSERT_TRUE(wait_keys(6));
  EXPECT_EQ(keys(), (std::vector<std::string>{"pause", "play", "next", "previous", "stop", "play"}));
}

}  // namespace
}  // namespace wc::platform
