// The probe against a real stream server: Debian's icecast2 on 127.0.0.1 (the tests' shared
// peer), fed by FFmpeg with a 128 kbit/s MP3 mount, asked directly and through a PLS file.
#include <gtest/gtest.h>

#include <optional>

#include "testing/app/harness.hpp"
#include "core/folders.hpp"
#include "core/http_client.hpp"
#include "core/tools.hpp"
#include "stations/probe.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/icecast_peer.hpp"

namespace wc::stations {
namespace {

using app::testing::Harness;

// Runs the probe commands through the application harness against a live Icecast server, so real
// response headers and audio are read instead of crafted ones. SetUp starts the server and feeds a
// generated tone to a mount, and the test then asks for that mount directly and through a playlist
// served by a second, fake server.
class IcecastProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_on_search_path("icecast2", process_env("PATH").value_or("")))
      GTEST_SKIP() << "icecast2 is not installed (scripts/install-deps.sh installs it)";
    if (!ffmpeg_path()) GTEST_SKIP() << "ffmpeg is not installed";
    // Created only after both tools were found, so a skipped run starts no server.
    auto& peer = peer_.emplace();
    ASSERT_TRUE(peer.running()) << peer.failure();
    const auto tone = peer.folder() / "tone.mp3";
    ASSERT_TRUE(wc::testing::make_peer_song(tone, {"Test", "Tone", 440}, 20));
    ASSERT_TRUE(peer.start_source("/live.mp3", {tone}, 1, "Test FM"));
    mount_url_ = peer.url("/live.mp3");
  }

  std::string mount_url() const { return mount_url_; }

  std::optional<wc::testing::IcecastPeer> peer_;
  std::string mount_url_;
  // Declared last and so destroyed first, while the peer still exists.
  Harness harness_;
};

TEST_F(IcecastProbe, ProbeAnswersTheMountDirectlyAndThroughAPlsFile) {
  // One expected text serves both routes, because following the playlist must not change the
  // answer.
  const std::string expected = R"(ok:{"icy":true,"bitrate":128,"codec":"MP3","name":"Test FM"})";
  EXPECT_EQ(harness_.call("station_probe", {{"streamUrl", mount_url()}}), expected);

  wc::testing::FakeHttpServer files;
  files.on("/radio.pls", wc::testing::FakeResponse::text(
                             "[playlist]\nNumberOfEntries=1\nFile1=" + mount_url() + "\nTitle1=Test FM\nVersion=2\n",
                             "audio/x-scpls"));
  EXPECT_EQ(harness_.call("station_probe", {{"streamUrl", files.url("/radio.pls")}}), expected);
  EXPECT_EQ(harness_.call("station_check_icy", {{"streamUrl", mount_url()}}), "ok:true");
}

}  // namespace
}  // namespace wc::stations
