// What the downloads rely on in Debian's yt-dlp: the progress template's lines, the path file
// written after the move (also when the file was already downloaded), "--" before a link that
// looks like an option, and the exit code of a failed run.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/tools.hpp"
#include "downloads/items.hpp"
#include "downloads/ytdlp.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::downloads {
namespace {

namespace fs = std::filesystem;

TEST(YtdlpContract, TemplateLinesAndPathFileAlsoWhenAlreadyDownloaded) {
  set_tool_search(ToolSearch{{}, {}, std::getenv("PATH") ? std::string(std::getenv("PATH")) : std::string()});
  if (!ytdlp_executable()) GTEST_SKIP() << "yt-dlp is not installed";
  wc::testing::TempRoot root;
  wc::testing::FakeHttpServer server;
  server.on("/v/clip.mp4", wc::testing::FakeResponse::text(std::string(300000, 'x'), "video/mp4"));
  DlItem item;
  item.kind = DlKind::video;
  item.format = "mp4";
  item.url = server.url("/v/clip.mp4");
  RunPaths paths{root.path() / "out", root.path() / "tmp", root.path() / "tmp" / "filepath.txt", std::nullopt};
  fs::create_directories(paths.temp_dir);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "already downloaded");
    fs::remove(paths.path_file);
    auto command = ytdlp_youtube_command();
    ASSERT_TRUE(command);
    command->env_var("PYTHONUNBUFFERED", "1");
    for (auto& a : download_args(item, paths, 0, SiteConfig{})) command->arg(std::move(a));
    auto result = run_to_completion(*command);
    ASSERT_TRUE(result && result->succeeded()) << (result ? result->stderr_bytes : result.error().text());
    if (run == 0) {
      bool progress = false;
      for (const auto& line : split_lines(result->stdout_bytes)) progress |= line.starts_with("WCP 300000|300000|");
      EXPECT_TRUE(progress) << result->stdout_bytes;
    }
    EXPECT_EQ(wc::testing::read_file(paths.path_file), (root.path() / "out" / "clip.mp4").string() + "\n");
  }
}

TEST(YtdlpContract, DashDashKeepsALinkFromBeingAnOption) {
  set_tool_search(ToolSearch{{}, {}, std::getenv("PATH") ? std::string(std::getenv("PATH")) : std::string()});
  if (!ytdlp_executable()) GTEST_SKIP() << "yt-dlp is not installed";
  wc::testing::TempRoot root;
  auto command = ytdlp_command();
  command->arg("--ignore-config").arg("--simulate").arg("--").arg("--version");
  auto result = run_to_completion(*command);
  ASSERT_TRUE(result);
  EXPECT_NE(result->exit_code, 0);  // taken as a link, not as the version option
  EXPECT_EQ(result->stdout_bytes.find("20"), std::string::npos);
}

}  // namespace
}  // namespace wc::downloads
