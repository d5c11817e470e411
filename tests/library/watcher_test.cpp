// The folder watcher with real inotify and a hand-moved clock for the quiet period: copies,
// moves and deletions become one scan pass and one "library-changed" each.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/folders.hpp"
#include "core/settings.hpp"
#include "library/library.hpp"
#include "library/scan.hpp"
#include "library/watcher.hpp"
#include "library_fixture.hpp"
#include "shell/events.hpp"

namespace wc::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::make_audio;

class WatcherTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    testing::LibraryTest::SetUp();
    settings_reset_for_tests();
    fs::create_directories(music());
    // Audio is made outside the watched folders and copied or moved in.
    make_audio(stock_ / "tone.mp3");
    events_.listen("library-changed", [this](const shell::EventMessage& m) {
      std::lock_guard lock(mutex_);
      payloads_.push_back(m.payload.dump());
    });
  }

  void TearDown() override { settings_reset_for_tests(); }

  // Moves the clock on whenever the watcher waits out its quiet period, until `count` events
  // have come. The real-time limit only guards against a lost event.
  std::vector<std::string> events_after_settling(std::size_t count) {
    auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
      {
        std::lock_guard lock(mutex_);
        if (payloads_.size() >= count) return payloads_;
      }
      if (clock_.waiters() > 0) clock_.advance(kWatcherSettlePeriod);
      std::this_thread::sleep_for(2ms);
    }
    std::lock_guard lock(mutex_);
    return payloads_;
  }

  void copy_in(const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(stock_ / "tone.mp3", target);
  }

  // True when the watcher began no quiet period within a short look (changes it ignores).
  bool stays_quiet() {
    std::this_thread::sleep_for(300ms);
    return clock_.waiters() == 0;
  }

  fs::path stock_ = root_.path() / "stock";
  ManualClock clock_;
  shell::EventHub events_;
  std::mutex mutex_;
  std::vector<std::string> payloads_;
};

TEST_F(WatcherTest, ACopiedFileIsAnnouncedOnceAfterTheQuietPeriod) {
  LibraryWatcher watcher(events_, clock_);
  ASSERT_TRUE(watcher.watching());
  copy_in(music() / "one.mp3");
  EXPECT_EQ(events_after_settling(1), std::vector<std::string>{R"({"added":1,"removed":0,"total":1})"});
  EXPECT_TRUE(library_track_by_path((music() / "one.mp3").string()));
}

TEST_F(WatcherTest, ABurstOfCopiesIsOnePass) {
  LibraryWatcher watcher(events_, clock_);
  for (int i = 0; i < 10; ++i) copy_in(music() / "Album" / ("t" + std::to_string(i) + ".mp3"));
  EXPECT_EQ(events_after_settling(1), std::vector<std::string>{R"({"added":10,"removed":0,"total":10})"});
}

TEST_F(WatcherTest, MovesAndDeletionsAreSeenInNewFoldersToo) {
  copy_in(music() / "a.mp3");
  library_scan_task();
  LibraryWatcher watcher(events_, clock_);

  fs::create_directories(music() / "Sub");
  fs::rename(music() / "a.mp3", music() / "Sub" / "a.mp3");
  EXPECT_EQ(events_after_settling(1).back(), R"({"added":1,"removed":1,"total":1})");

  // A folder moved in from outside is watched from then on.
  copy_in(root_.path() / "incoming" / "b.mp3");
  fs::rename(root_.path() / "incoming", music() / "Incoming");
  EXPECT_EQ(events_after_settling(2).back(), R"({"added":1,"removed":0,"total":2})");
  copy_in(music() / "Incoming" / "c.mp3");
  EXPECT_EQ(events_after_settling(3).back(), R"({"added":1,"removed":0,"total":3})");

  fs::remove(music() / "Sub" / "a.mp3");
  EXPECT_EQ(events_after_settling(4).back(), R"({"added":0,"removed":1,"total":2})");
}

TEST_F(WatcherTest, DotNamesAndTheRadioTemporaryFolderAreNotChanges) {
  fs::create_directories(radio_tmp_dir());
  LibraryWatcher watcher(events_, clock_);
  copy_in(music() / ".partial.mp3");
  copy_in(radio_tmp_dir() / "part.mp3");
  copy_in(radio_tmp_dir() / "deeper" / "part.mp3");
  EXPECT_TRUE(stays_quiet());
  // A change that touches no audio file runs a pass that finds nothing to announce.
  wc::testing::write_file(music() / "notes.txt", "x");
  copy_in(music() / "real.mp3");
  EXPECT_EQ(events_after_settling(1), std::vector<std::string>{R"({"added":1,"removed":0,"total":1})"});
}

TEST_F(WatcherTest, ASettledBurstRunsNoPassWhileAnotherPassRuns) {
  LibraryWatcher watcher(events_, clock_);
  library_scan_guard().store(true);
  copy_in(music() / "first.mp3");
  auto give_up = std::chrono::steady_clock::now() + 30s;
  while (clock_.waiters() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
  // One copy can reach the watcher as several changes, each of which may begin the quiet period
  // again: let every one of them run out.
  while (clock_.waiters() > 0 && std::chrono::steady_clock::now() < give_up) {
    clock_.advance(kWatcherSettlePeriod);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(stays_quiet());
  EXPECT_FALSE(library_track_by_path((music() / "first.mp3").string()));
  library_scan_guard().store(false);
  // The next change's pass picks up both files.
  copy_in(music() / "second.mp3");
  EXPECT_EQ(events_after_settling(1), std::vector<std::string>{R"({"added":2,"removed":0,"total":2})"});
}

TEST_F(WatcherTest, ARadioFolderOutsideTheMusicFolderIsWatchedToo) {
  auto radio = root_.path() / "Recordings elsewhere";
  settings_update([&](Settings& s) { s.radioSaveDir = radio.string(); });
  fs::create_directories(radio);
  LibraryWatcher watcher(events_, clock_);
  copy_in(radio / "Station" / "song.mp3");
  EXPECT_EQ(events_after_settling(1), std::vector<std::string>{R"({"added":1,"removed":0,"total":1})"});
  EXPECT_EQ(library_track_by_path((radio / "Station" / "song.mp3").string())->source, "radio");
}

}  // namespace
}  // namespace wc::library
