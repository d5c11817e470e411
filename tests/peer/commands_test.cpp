// The peer commands through the dispatcher: argument records, the asset scope, progress.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/app/harness.hpp"
#include "testing/temp_root.hpp"
#include "test_receiver.hpp"

namespace {

// Holds the state that the callbacks in `services()` write to. Those lambdas capture `this`, so
// the fixture has to stay in place and outlive the harness built from it; each test therefore
// declares it first.
struct PeerCommandFixture {
  wc::testing::TempRoot root;
  std::filesystem::path music = root.path() / "music";
  std::vector<wc::peer::Progress> progress;
  std::mutex mutex;
  std::shared_ptr<wc::peer::TransferSockets> sockets = std::make_shared<wc::peer::TransferSockets>();

  wc::app::Services services() {
    auto s = wc::app::testing::fake_services();
    // Compares the direct parent only: `music/t0.mp3` passes, while a file in a subfolder of
    // `music` or in the root itself does not.
    s.peer.may_send = [this](const std::filesystem::path& p) { return p.parent_path() == music; };
    s.peer.progress = [this](const wc::peer::Progress& step) {
      std::lock_guard lock(mutex);
      progress.push_back(step);
    };
    s.peer.transfers = sockets;
    s.peer.limits.end_grace = std::chrono::milliseconds(20);
    return s;
  }
};

// `station` is an explicit null here, so the command has to accept null as well as a string.
nlohmann::json sendable(const std::filesystem::path& path) {
  return {{"title", "T"}, {"artist", "A"}, {"album", "B"}, {"station", nullptr}, {"duration", 3.5}, {"filePath", path.string()}};
}

}  // namespace

TEST(PeerCommands, SendAnswersTheCountAndRefusesBadArguments) {
  PeerCommandFixture f;
  wc::app::testing::Harness harness(f.services());
  for (int i = 0; i < 3; ++i) wc::testing::write_file(f.music / ("t" + std::to_string(i) + ".mp3"), std::string(300'000 + i, 'x'));
  // Outside the media folder: a key file never goes out.
  wc::testing::write_file(f.root.path() / "id_key", "secret");
  nlohmann::json tracks = nlohmann::json::array();
  for (int i = 0; i < 3; ++i) tracks.push_back(sendable(f.music / ("t" + std::to_string(i) + ".mp3")));
  tracks.push_back(sendable(f.root.path() / "id_key"));

  wc::testing::TestReceiver receiver;
  // Four tracks go in and the answer is 3: the key file is dropped without failing the call, and
  // the count covers only what was sent.
  EXPECT_EQ(harness.call("peer_send", {{"tracks", tracks}, {"playlistName", "Mix"},
                                       {"device", {{"name", "Living Room"}, {"host", "127.0.0.1"}, {"port", receiver.port()}}}}),
            "ok:3");
  // `log()` joins the receiver's thread, so it comes after the send; before that only `port()` may
  // be used.
  const auto& log = receiver.log();
  EXPECT_EQ(log.fault, "");
  EXPECT_EQ(log.files.size(), 3u);
  EXPECT_TRUE(log.end_frame);
  EXPECT_EQ(nlohmann::json::parse(log.offer)["batch"]["playlistName"], "Mix");
  {
    // The progress callback takes this same mutex, so the block gives it up before the next
    // command runs.
    std::lock_guard lock(f.mutex);
    ASSERT_FALSE(f.progress.empty());
    EXPECT_EQ(f.progress.back().progress, 1.0);
  }

  // Nothing listens for this call. The scope check empties the list first, so the answer is about
  // the tracks and not about a failed connection.
  EXPECT_EQ(harness.call("peer_send", {{"tracks", nlohmann::json::array({sendable(f.root.path() / "id_key")})},
                                       {"device", {{"host", "127.0.0.1"}, {"port", 1}}}}),
            "err:NOTHING_TO_SEND");
  // One above the 16-bit range, one below it, and a number as text. Each must be refused, not
  // wrapped or converted: 65536 cut to 16 bits would become port 0.
  for (const auto& port : {nlohmann::json(65536), nlohmann::json(-1), nlohmann::json("80")}) {
    auto answer = harness.call("peer_send", {{"tracks", tracks}, {"device", {{"host", "127.0.0.1"}, {"port", port}}}});
    EXPECT_TRUE(answer.starts_with("err:invalid args `device` for command `peer_send`")) << answer;
  }
}

TEST(PeerCommands, ListCommandsWithoutABrowser) {
  PeerCommandFixture f;
  wc::app::testing::Harness harness(f.services());
  // No browse was started, so the list is an empty array and stopping is a harmless no-op that
  // answers null.
  EXPECT_EQ(harness.call("peer_devices"), "ok:[]");
  EXPECT_EQ(harness.call("peer_stop_browsing"), "ok:null");
}
