// The probe against a real stream server: Debian's icecast2 on 127.0.0.1, fed by FFmpeg
// with a 128 kbit/s MP3 mount, asked directly and through a PLS file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "testing/app/harness.hpp"
#include "core/folders.hpp"
#include "core/http_client.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "stations/probe.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::stations {
namespace {

using namespace std::chrono_literals;
using app::testing::Harness;

// Long enough for a loaded machine; the server and the mount normally come up in a second.
constexpr auto kStartLimit = 20s;

int unused_port() {
  std::string url = wc::testing::refused_url();  // "http://127.0.0.1:<port>/", free again
  return std::stoi(url.substr(url.rfind(':') + 1));
}

// icecast2 refuses to run as root unless told whom to become.
std::string owner_change() {
  if (::geteuid() != 0) return {};
  const passwd* user = ::getpwnam("nobody");
  if (!user) return {};
  const group* group = ::getgrgid(user->pw_gid);
  return std::string("<security><chroot>0</chroot><changeowner><user>nobody</user><group>") +
         (group ? group->gr_name : "nogroup") + "</group></changeowner></security>";
}

std::string icecast_config(int port, const std::filesystem::path& folder) {
  return "<icecast>\n"
         "  <limits><sources>1</sources><clients>10</clients></limits>\n"
         "  <authentication><source-password>pw</source-password>"
         "<admin-user>admin</admin-user><admin-password>adminpw</admin-password></authentication>\n"
         "  <hostname>127.0.0.1</hostname>\n"
         "  <listen-socket><port>" + std::to_string(port) + "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
         "  <paths><logdir>" + folder.string() + "</logdir>"
         "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
         // Errors only, to the output pipe: the server may not write into a private folder
         // once it has given up root.
         "  <logging><errorlog>-</errorlog><accesslog>-</accesslog><loglevel>1</loglevel></logging>\n"
         "  " + owner_change() + "\n"
         "</icecast>\n";
}

// Whatever the child wrote, for a failure message.
std::string output_of(ChildProcess& child) {
  std::string text;
  RunOptions options;
  options.deadline = std::chrono::steady_clock::now() + 1s;
  child.terminate_tree();
  child.drain([&](OutputStream, std::string_view bytes) { text.append(bytes); }, options);
  return text;
}

class IcecastPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto icecast = find_on_search_path("icecast2", process_env("PATH").value_or(""));
    if (!icecast) GTEST_SKIP() << "icecast2 is not installed (scripts/install-deps.sh installs it)";
    auto ffmpeg = ffmpeg_path();
    if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";

    port_ = unused_port();
    auto config = root_.path() / "icecast.xml";
    wc::testing::write_file(config, icecast_config(port_, root_.path()));
    auto server = ChildProcess::start(hidden_command(*icecast).arg("-c").arg(config.string()));
    ASSERT_TRUE(server) << server.error().text();
    server_.emplace(std::move(*server));
    // The source may only connect once the server listens.
    if (!wait_until([&] { return shared_http_client().get(fmt::format("http://127.0.0.1:{}/", port_)).has_value(); }))
      FAIL() << "icecast2 did not start: " << output_of(*server_);

    auto source = ChildProcess::start(hidden_command(*ffmpeg)
                                          .arg("-nostdin").arg("-loglevel").arg("error").arg("-re")
                                          .arg("-f").arg("lavfi").arg("-i").arg("sine=frequency=440:sample_rate=44100")
                                          .arg("-c:a").arg("libmp3lame").arg("-b:a").arg("128k")
                                          .arg("-content_type").arg("audio/mpeg").arg("-ice_name").arg("Test FM")
                                          .arg("-f").arg("mp3").arg(fmt::format("icecast://source:pw@127.0.0.1:{}/live.mp3", port_)));
    ASSERT_TRUE(source) << source.error().text();
    source_.emplace(std::move(*source));

    // The mount exists once its answer carries the ICY interval.
    if (!wait_until([&] { return station_check_icy(mount_url()); }))
      FAIL() << "the mount did not come up; ffmpeg said: " << output_of(*source_)
             << "; icecast2 said: " << output_of(*server_);
  }

  template <class F>
  static bool wait_until(F ready) {
    auto give_up = std::chrono::steady_clock::now() + kStartLimit;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  std::string mount_url() const { return fmt::format("http://127.0.0.1:{}/live.mp3", port_); }

  wc::testing::TempRoot root_;
  int port_ = 0;
  // Destroyed first: the source, then the server, each with its whole process tree.
  std::optional<ChildProcess> server_;
  std::optional<ChildProcess> source_;
  Harness harness_;
};

TEST_F(IcecastPeer, ProbeAnswersTheMountDirectlyAndThroughAPlsFile) {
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
