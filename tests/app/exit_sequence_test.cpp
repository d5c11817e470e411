// The exit sequence: its steps in their order through traced hooks, and the steps built
// here: the lid given back, previews and the PCM cache deleted, recordings ended, every
// child tree ended.
#include <gtest/gtest.h>

#include <csignal>

#include "app/entry.hpp"
#include "app/exit_sequence.hpp"
#include "app/temp_files.hpp"
#include "core/keep_awake.hpp"
#include "core/process.hpp"
#include "radio/registry.hpp"
#include "radio/test_radio.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;

namespace wc::app {
namespace {

using Trace = std::vector<std::string>;

TEST(ExitSequence, RunsEveryStepInItsOrder) {
  Trace trace;
  // Each hook holds its own copy of the name but only a reference to the trace, so the trace must
  // outlive the hooks.
  auto step = [&trace](std::string name) { return [&trace, name] { trace.push_back(name); }; };
  ExitHooks hooks;
  hooks.usage_statistics = step("usage_statistics");
  hooks.lid = step("lid");
  hooks.wishlist = step("wishlist");
  hooks.broadcast_monitor = step("broadcast_monitor");
  hooks.mediathek_downloads = step("mediathek_downloads");
  hooks.thumbnail_index = step("thumbnail_index");
  hooks.editor_previews = step("editor_previews");
  hooks.analysis_stop = step("analysis_stop");
  hooks.pcm_sessions = step("pcm_sessions");
  hooks.decoders = step("decoders");
  hooks.analysis_store = step("analysis_store");
  hooks.pcm_cache = step("pcm_cache");
  hooks.recordings = step("recordings");
  hooks.child_processes = step("child_processes");
  run_exit_sequence(hooks);
  EXPECT_EQ(trace, (Trace{"usage_statistics", "lid", "wishlist", "broadcast_monitor", "mediathek_downloads",
                          "thumbnail_index", "editor_previews", "analysis_stop", "pcm_sessions", "decoders",
                          "analysis_store", "pcm_cache", "recordings", "child_processes"}));

  // Only two hooks are set this time. The twelve left empty must be passed over, not called, and
  // the two that remain keep their order.
  trace.clear();
  run_exit_sequence(ExitHooks{.lid = step("lid"), .pcm_cache = step("pcm_cache")});
  EXPECT_EQ(trace, (Trace{"lid", "pcm_cache"}));
}

// The keep-awake state belongs to the process, not to the fixture, so it is reset on both sides of
// each test. The temporary root is a member, so it exists before SetUp and is still there during
// TearDown.
class BuiltExit : public ::testing::Test {
 protected:
  void SetUp() override { keep_awake_reset(); }
  void TearDown() override { keep_awake_reset(); }
  wc::testing::TempRoot root_;
};

TEST_F(BuiltExit, GivesBackTheLidClearsTemporaryAudioAndEndsEveryChild) {
  wc::testing::write_file(lid_backup_path(), "{}");  // left by an earlier run
  // Two reasons are held at once, so the check below can tell giving back the lid apart from
  // dropping every reason.
  standby_lock_set("lid", true);
  standby_lock_set("recording", true);
  // The preview clean-up goes by file name: a neighbour such as notes.txt must survive in the same
  // folder.
  wc::testing::write_file(app_temp_dir() / "wcenhpreview-7.m4a", "x");
  wc::testing::write_file(app_temp_dir() / "notes.txt", "x");
  wc::testing::write_file(pcm_cache_dir() / "1.pcm", "x");
  // The cache clean-up stays in the top folder, so a file one level down must remain.
  wc::testing::write_file(pcm_cache_dir() / "sub" / "2.pcm", "x");
  // A download or the device recorder's FFmpeg still running at exit.
  auto child = ChildProcess::start(hidden_command("sleep").arg("60"));
  ASSERT_TRUE(child) << child.error().text();

  run_exit_sequence(built_exit_hooks());

  EXPECT_FALSE(fs::exists(lid_backup_path()));
  EXPECT_EQ(keep_awake_snapshot().reasons, std::vector<std::string>{"recording"});
  EXPECT_FALSE(fs::exists(app_temp_dir() / "wcenhpreview-7.m4a"));
  EXPECT_TRUE(fs::exists(app_temp_dir() / "notes.txt"));
  EXPECT_FALSE(fs::exists(pcm_cache_dir() / "1.pcm"));
  EXPECT_TRUE(fs::exists(pcm_cache_dir() / "sub" / "2.pcm"));
  // Left alone, the child would exit by itself after 60 seconds with no signal. SIGKILL as its end
  // therefore shows that the exit sequence ended it.
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->term_signal, SIGKILL);
}

TEST_F(BuiltExit, StopsEveryRecordingAndWaitsForItsTaskToEnd) {
  // The registry outlives a single test, so it is emptied first; otherwise a recording from
  // elsewhere could satisfy or spoil the checks below.
  radio::registry_reset_for_tests();
  auto radio = radio::testing::test_radio();
  for (const char* id : {"a", "b"})
    radio::start_recording(radio, radio::testing::unreachable_station(id), {}, {}, {});
  ASSERT_TRUE(radio::any_recording_running());

  run_exit_sequence(built_exit_hooks());

  // Checked at once, without polling: the sequence may return only after both recording tasks have
  // ended, not merely after asking them to stop.
  EXPECT_FALSE(radio::any_recording_running());
  // Drains the queued updates and keeps the newest, which must be the empty list, so listeners are
  // not left with a recording that has ended.
  std::string last;
  while (radio->updates.size() > 0) last = radio->updates.take();
  EXPECT_EQ(last, "[]");
  EXPECT_TRUE(keep_awake_snapshot().reasons.empty());
}

TEST_F(BuiltExit, ARunThatNeverTouchedTheLidChangesNothing) {
  run_exit_sequence(built_exit_hooks());
  EXPECT_FALSE(fs::exists(lid_backup_path()));
  EXPECT_TRUE(keep_awake_snapshot().reasons.empty());
  // Giving back a lid that was never taken must not send a single message, not just leave the
  // reasons empty.
  EXPECT_EQ(keep_awake_snapshot().messages_sent, 0u);
}

}  // namespace
}  // namespace wc::app
