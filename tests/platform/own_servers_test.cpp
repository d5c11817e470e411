// The servers the tests start for themselves are started again when they die of a signal
// before the program under test used them, and only then: each fixture's own start runs a
// stand-in first on PATH that crashes (SIGSEGV) and hands over to the real server later.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "testing/icecast_peer.hpp"
#include "testing/private_bus.hpp"
#include "testing/pulse_daemon.hpp"
#include "testing/temp_root.hpp"

namespace wc::testing {
namespace {

namespace fs = std::filesystem;

// The real program's path, or empty when it is not installed.
std::string installed(const std::string& program) {
  auto found = run_to_completion(hidden_command("sh").arg("-c").arg("command -v " + program));
  if (!found || !found->succeeded()) return {};
  auto path = found->stdout_bytes;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

// Puts a stand-in for `program` first on PATH while it lives. Its shell text `body` finds the
// real program in "$real" and its starts so far, this one included, in "$starts" (counted in
// the folder `count_in` names, a shell word; the stand-in's own folder by default).
class StandIn {
 public:
  StandIn(const std::string& program, const std::string& body, const std::string& count_in = {})
      : path_(std::getenv("PATH")) {
    ::chmod(root_.path().c_str(), 0755);  // icecast2 runs as nobody under root
    const std::string counter = count_in.empty() ? "\"" + root_.path().string() + "\"" : count_in;
    const auto script = root_.path() / program;
    write_file(script, "#!/bin/sh\nulimit -c 0\nreal=" + installed(program) + "\necho >> " + counter +
                           "/starts\nstarts=$(wc -l < " + counter + "/starts)\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    ::setenv("PATH", (root_.path().string() + ":" + path_).c_str(), 1);
  }
  ~StandIn() { ::setenv("PATH", path_.c_str(), 1); }

  // How often it started, counted in `folder`.
  int starts(const fs::path& folder) const {
    std::ifstream in(folder / "starts");
    return int(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  }
  int starts() const { return starts(root_.path()); }
  void rewrite(const std::string& program, const std::string& body) const {
    write_file(root_.path() / program, "#!/bin/sh\nulimit -c 0\n" + body + "\n");
  }

 private:
  TempRoot root_;
  std::string path_;
};

const std::string kCrashFirst = "[ \"$starts\" -gt 1 ] && exec \"$real\" \"$@\"\nkill -SEGV $$";

std::string again(const std::string& program) {
  return program + " ended (SIGSEGV) before use: starting it again (start 2 of 3)\n";
}

struct Starter {
  std::string program;
  std::function<bool()> start_and_serve;
};

TEST(OwnServers, a_server_that_crashes_at_its_first_start_is_started_again_and_serves) {
  const std::vector<Starter> starters = {
      {"dbus-daemon", [] { return !PrivateBus(TempRoot().path()).address().empty(); }},
      {"pulseaudio", [] { return PulseDaemon().running(); }},
  };
  for (const auto& [program, start_and_serve] : starters) {
    SCOPED_TRACE(program);
    if (installed(program).empty()) continue;
    StandIn stand_in(program, kCrashFirst);
    ::testing::internal::CaptureStderr();
    const bool serves = start_and_serve();
    const auto said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(serves);
    EXPECT_EQ(stand_in.starts(), 2);
    EXPECT_EQ(said, again(program));
  }
}

TEST(OwnServers, one_that_exits_by_itself_is_not_started_again_and_one_that_always_crashes_stops_at_three) {
  if (installed("dbus-daemon").empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  StandIn stand_in("dbus-daemon", "[ \"$starts\" -gt 1 ] && exit 1\nkill -SEGV $$");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(PrivateBus(TempRoot().path()).address().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), again("dbus-daemon"));
  EXPECT_EQ(stand_in.starts(), 2) << "an exit of its own is no crash: not started a third time";

  stand_in.rewrite("dbus-daemon", "kill -SEGV $$");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(PrivateBus(TempRoot().path()).address().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            again("dbus-daemon") +
                "dbus-daemon ended (SIGSEGV) before use: starting it again (start 3 of 3)\n"
                "dbus-daemon ended (SIGSEGV) at each of its 3 starts\n");
}

// icecast2 counts its starts in the folder of its configuration, which it may write to.
const std::string kIcecastFolder = "\"$(dirname \"$2\")\"";

TEST(OwnServers, icecast_that_crashes_before_use_is_started_again_with_its_source) {
  if (installed("icecast2").empty() || installed("ffmpeg").empty()) GTEST_SKIP() << "needs icecast2 and ffmpeg";
  const std::vector<std::pair<std::string, std::string>> crashes = {
      {"at once", kCrashFirst},
      // As on a fresh machine: it answered the fixture's first question, then crashed before
      // the source connected. A server that ends by itself first (its port taken meanwhile by
      // another test's server) ends the stand-in as it ended, and the crash comes at the next.
      {"after it first answered", "[ -e " + kIcecastFolder + "/crashed ] && exec \"$real\" \"$@\"\n"
                                  "\"$real\" \"$@\" & server=$!\n"
                                  "until grep -qs status-json " + kIcecastFolder + "/access.log; do\n"
                                  "  kill -0 $server 2>/dev/null || { wait $server; exit $?; }\n"
                                  "  sleep 0.05\n"
                                  "done\n"
                                  "kill -KILL $server; wait $server\ntouch " + kIcecastFolder + "/crashed\nkill -SEGV $$"},
  };
  for (const auto& [when, body] : crashes) {
    SCOPED_TRACE(when);
    StandIn stand_in("icecast2", body, kIcecastFolder);
    ::testing::internal::CaptureStderr();
    IcecastPeer peer;
    const auto song = peer.folder() / "song.mp3";
    const bool fed = peer.running() && make_peer_song(song, {"Peer Artist", "Tone", 440}, 5) &&
                     peer.start_source("/live", {song}, 4);
    const auto said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fed) << peer.failure();
    // A port lost to another server before the crash costs a start more.
    EXPECT_GE(stand_in.starts(peer.folder()), 2);
    EXPECT_EQ(said, again("icecast2"));
    EXPECT_TRUE(peer.mount_live("/live"));
  }
}

TEST(OwnServers, icecast_that_crashes_once_its_address_was_handed_out_fails_the_set_up) {
  if (installed("icecast2").empty() || installed("ffmpeg").empty()) GTEST_SKIP() << "needs icecast2 and ffmpeg";
  IcecastPeer peer;
  ASSERT_TRUE(peer.running()) << peer.failure();
  const auto song = peer.folder() / "song.mp3";
  ASSERT_TRUE(make_peer_song(song, {"Peer Artist", "Tone", 440}, 5));
  peer.url("/live");
  ASSERT_TRUE(run_to_completion(hidden_command("sh").arg("-c").arg(
      "kill -SEGV $(cat '" + (peer.folder() / "icecast.pid").string() + "')")));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(peer.start_source("/live", {song}, 4));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace wc::testing
