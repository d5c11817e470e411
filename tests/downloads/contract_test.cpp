// What the downloads rely on in Debian's yt-dlp: the progress template's lines, the path file
// written after the move (also when the file was already downloaded), "--" before a link that
// looks like an option, and the exit code of a failed run. And in Debian's FFmpeg: the header's
// "Duration: " and the "time=" status lines of a conversion, the stream lines the codec names
// are read from, tags and a front cover written by "-metadata" and "-map", and the exit code.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/tools.hpp"
#include "downloads/items.hpp"
#include "downloads/ytdlp.hpp"
#include "core/ffmpeg_probe.hpp"
#include "library/tag_writer.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::downloads {
namespace {

namespace fs = std::filesystem;

// Both passes share one item and one set of paths, so the second pass finds clip.mp4 where the
// first left it and takes the already downloaded route.
TEST(YtdlpContract, TemplateLinesAndPathFileAlsoWhenAlreadyDownloaded) {
  // The third field is the search path. getenv gives null when PATH is unset, and a std::string
  // must not be built from null, so an empty string takes its place.
  set_tool_search(ToolSearch{{}, {}, std::getenv("PATH") ? std::string(std::getenv("PATH")) : std::string()});
  if (!ytdlp_executable()) GTEST_SKIP() << "yt-dlp is not installed";
  wc::testing::TempRoot root;
  wc::testing::FakeHttpServer server;
  // The body's 300000 bytes are the number expected twice in the finished progress line, once as
  // received and once as total.
  server.on("/v/clip.mp4", wc::testing::FakeResponse::text(std::string(300000, 'x'), "video/mp4"));
  DlItem item;
  item.kind = DlKind::video;
  item.format = "mp4";
  item.url = server.url("/v/clip.mp4");
  RunPaths paths{root.path() / "out", root.path() / "tmp", root.path() / "tmp" / "filepath.txt", std::nullopt};
  fs::create_directories(paths.temp_dir);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "already downloaded");
    // A path file left by the first pass would satisfy the check below even if the second pass
    // wrote nothing. On the first pass there is no file yet, and fs::remove then just returns
    // false.
    fs::remove(paths.path_file);
    auto command = ytdlp_youtube_command();
    ASSERT_TRUE(command);
    command->env_var("PYTHONUNBUFFERED", "1");
    for (auto& a : download_args(item, paths, 0, SiteConfig{})) command->arg(std::move(a));
    auto result = run_to_completion(*command);
    ASSERT_TRUE(result && result->succeeded()) << (result ? result->stderr_bytes : result.error().text());
    // Progress is only expected while bytes are fetched; a file that is already there is not
    // transferred again.
    if (run == 0) {
      bool progress = false;
      for (const auto& line : split_lines(result->stdout_bytes)) progress |= line.starts_with("WCP 300000|300000|");
      EXPECT_TRUE(progress) << result->stdout_bytes;
    }
    // The comparison is exact: one path, one newline, and no second entry.
    EXPECT_EQ(wc::testing::read_file(paths.path_file), (root.path() / "out" / "clip.mp4").string() + "\n");
  }
}

TEST(YtdlpContract, DashDashKeepsALinkFromBeingAnOption) {
  set_tool_search(ToolSearch{{}, {}, std::getenv("PATH") ? std::string(std::getenv("PATH")) : std::string()});
  if (!ytdlp_executable()) GTEST_SKIP() << "yt-dlp is not installed";
  wc::testing::TempRoot root;
  auto command = ytdlp_command();
  // The user's own configuration is ignored so that it cannot change the outcome, and nothing is
  // downloaded in a simulated run.
  command->arg("--ignore-config").arg("--simulate").arg("--").arg("--version");
  auto result = run_to_completion(*command);
  ASSERT_TRUE(result);
  EXPECT_NE(result->exit_code, 0);  // taken as a link, not as the version option
  // yt-dlp's version is a date that begins with the year, so a printed version would contain "20".
  EXPECT_EQ(result->stdout_bytes.find("20"), std::string::npos);
}

TEST(FfmpegContract, StatusLinesStreamLinesTagsAndExitCodes) {
  set_tool_search(ToolSearch{{}, {}, std::getenv("PATH") ? std::string(std::getenv("PATH")) : std::string()});
  if (!ffmpeg_path()) GTEST_SKIP() << "ffmpeg is not installed";
  wc::testing::TempRoot root;
  const fs::path clip = root.path() / "clip.mp4";
  // Each call builds a fresh command. The dereference relies on the skip above, which has already
  // ended the test when FFmpeg is not found.
  auto ffmpeg = [](std::vector<std::string> args) {
    auto command = *ffmpeg_command();
    for (auto& a : args) command.arg(std::move(a));
    return run_to_completion(command);
  };
  // testsrc has no end of its own, so "-t 2" is what stops the recording and gives the two seconds
  // that the duration checks below count on.
  auto made = ffmpeg({"-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-f", "lavfi", "-i", "sine=duration=2",
                      "-t", "2", "-c:v", "libx264", "-c:a", "aac", clip.string()});
  ASSERT_TRUE(made && made->succeeded()) << (made ? made->stderr_bytes : made.error().text());
  // The text stops after the tens digit of the seconds, so it matches status times below ten
  // seconds whatever the last digits are.
  EXPECT_NE(made->stderr_bytes.find("time=00:00:0"), std::string::npos) << made->stderr_bytes;

  const fs::path song = root.path() / "song.mp3";
  auto converted = ffmpeg({"-y", "-i", clip.string(), "-vn", "-c:a", "libmp3lame", "-q:a", "2", song.string()});
  ASSERT_TRUE(converted && converted->succeeded());
  // The header describes the input clip, while the status times below follow the output. Encoder
  // padding can shift the length a little, hence the tolerance.
  EXPECT_NEAR(parse_duration_line(converted->stderr_bytes), 2.0, 0.1);
  EXPECT_GT(largest_progress_time(converted->stderr_bytes), 1.5);

  EXPECT_EQ(ffmpeg_probe_av_lines(clip).video, "h264");
  EXPECT_EQ(ffmpeg_probe_av_lines(clip).audio, "aac");

  const fs::path cover = root.path() / "cover.png";
  ASSERT_TRUE(ffmpeg({"-y", "-f", "lavfi", "-i", "color=c=red:size=32x32", "-frames:v", "1", cover.string()}).value().succeeded());
  ASSERT_TRUE(library::write_tags_with_cover(song, "Song", "", "Album", wc::testing::read_file(cover)));
  // With an input and no output FFmpeg prints the description to stderr and then fails, so the
  // text is read from a run whose exit code is not zero.
  auto described = ffmpeg({"-hide_banner", "-i", song.string()});
  ASSERT_TRUE(described);
  EXPECT_NE(described->exit_code, 0);  // no output named
  // FFmpeg pads tag names to sixteen columns, so the eleven spaces after the five letters of
  // "title" are part of the format.
  EXPECT_NE(described->stderr_bytes.find("title           : Song"), std::string::npos) << described->stderr_bytes;
  EXPECT_NE(described->stderr_bytes.find("album           : Album"), std::string::npos);
  EXPECT_NE(described->stderr_bytes.find("(attached pic)"), std::string::npos);
  EXPECT_NE(described->stderr_bytes.find("comment         : Cover (front)"), std::string::npos);
  EXPECT_EQ(ffmpeg_probe_av_lines(song).audio, "mp3");
  // FFmpeg lists an attached cover as a video stream, so an MP3 with a cover reports a video codec
  // although it holds no film.
  EXPECT_EQ(ffmpeg_probe_av_lines(song).video, "png");

  // The name promises an MP3 but the content decides, so the run has to fail while reading its
  // input.
  wc::testing::write_file(root.path() / "text.mp3", "not audio");
  auto refused = ffmpeg({"-y", "-i", (root.path() / "text.mp3").string(), (root.path() / "out.wav").string()});
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->exit_code, 0);
}

}  // namespace
}  // namespace wc::downloads
