// Conversions with the real FFmpeg: every target format as ffprobe reads it, numbered names for
// concurrent jobs, failures that keep the source, and the progress reading of status lines.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "core/process.hpp"
#include "core/tools.hpp"
#include "downloads/convert.hpp"
#include "testing/temp_root.hpp"

namespace wc::downloads {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder and a one-second clip with H.264 and AAC. Jobs hold a pointer to
// this object through their progress callback, so it has to outlive them.
struct Converter {
  wc::testing::TempRoot root;
  // This initializer reads root, so root must be declared first.
  fs::path source = root.path() / "in" / "Song.mkv";
  std::mutex mutex;
  std::vector<double> progress;

  Converter() {
    set_tool_search(ToolSearch{{}, {}, std::getenv("PATH") ? std::string(std::getenv("PATH")) : std::string()});
    fs::create_directories(source.parent_path());
    // Neither generated input ends by itself; "-t 1" sets the length that the duration check
    // expects.
    auto made = run_to_completion(hidden_command("ffmpeg")
                                      .arg("-loglevel").arg("error").arg("-y")
                                      .arg("-f").arg("lavfi").arg("-i").arg("testsrc=size=64x48:rate=5")
                                      .arg("-f").arg("lavfi").arg("-i").arg("sine=frequency=440")
                                      .arg("-t").arg("1").arg("-c:v").arg("libx264").arg("-c:a").arg("aac")
                                      .arg(source.string()));
    EXPECT_TRUE(made && made->succeeded());
  }
  ConvertJob job(ConvertFormat format) {
    ConvertJob job{"job-1", source, format, false, root.path() / "Music", root.path() / "Music" / "Konvertiert", {}};
    // The lock is needed because the concurrent jobs all append to the same list from their own
    // threads.
    job.progress = [this](const std::string&, double value) {
      std::lock_guard lock(mutex);
      progress.push_back(value);
    };
    return job;
  }
};

// Returns the codec name of one stream, an empty string when the file has no such stream, and "?"
// when ffprobe fails. The last two must differ: the tables expect "" for a missing video stream,
// and a failed probe must not pass for that.
std::string probe(const fs::path& file, const char* stream) {
  auto run = run_to_completion(hidden_command("ffprobe")
                                   .arg("-v").arg("error").arg("-select_streams").arg(stream)
                                   .arg("-show_entries").arg("stream=codec_name").arg("-of").arg("csv=p=0")
                                   .arg(file.string()));
  if (!run || !run->succeeded()) return "?";
  std::string out = run->stdout_bytes;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Convert, EveryFormatAsFfprobeReadsIt) {
  Converter c;
  // The columns are the target, the audio codec and the video codec. An empty video column means
  // that the picture of the source must be gone from the result.
  const std::tuple<ConvertFormat, const char*, const char*> cases[] = {
      {ConvertFormat::mp3, "mp3", ""},       {ConvertFormat::m4a, "aac", ""},
      {ConvertFormat::m4r, "aac", ""},       {ConvertFormat::wav, "pcm_s16le", ""},
      {ConvertFormat::flac, "flac", ""},     {ConvertFormat::opus, "opus", ""},
      {ConvertFormat::mp4, "aac", "h264"},   {ConvertFormat::mov, "aac", "h264"},
      {ConvertFormat::mkv, "aac", "h264"},   {ConvertFormat::webm, "opus", "vp9"},
      {ConvertFormat::avi, "mp3", "mpeg4"},
  };
  for (const auto& [format, audio, video] : cases) {
    SCOPED_TRACE(std::string(format_name(format)));
    // All targets share the stem "Song" but differ in extension, so none of them gets a number.
    auto outcome = run_convert_job(c.job(format));
    ASSERT_TRUE(outcome) << outcome.error().text();
    const auto folder = is_video_format(format) ? c.root.path() / "Music" / "Konvertiert" : c.root.path() / "Music";
    EXPECT_EQ(outcome->path, folder / ("Song." + std::string(format_name(format))));
    EXPECT_EQ(outcome->is_video, is_video_format(format));
    EXPECT_NEAR(outcome->duration, 1.0, 0.2);
    EXPECT_EQ(probe(outcome->path, "a:0"), audio);
    EXPECT_EQ(probe(outcome->path, "v:0"), video);
  }
  // No hidden partial files are left, and the final progress is 1.
  for (const auto& entry : fs::recursive_directory_iterator(c.root.path() / "Music"))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  // The list gathers the values of all jobs in turn, so its last entry belongs to the final row of
  // the table.
  EXPECT_EQ(c.progress.back(), 1.0);
  for (double p : c.progress) EXPECT_LE(p, 1.0);
}

TEST(Convert, ConcurrentJobsForOneNameGetTheirOwnFiles) {
  Converter c;
  std::vector<std::future<Result<ConvertOutcome>>> jobs;
  // The async policy gives every job its own thread at once, so the four really compete for
  // Song.wav. The futures are declared after the converter and wait when destroyed, so even an
  // early return ends the jobs before the folder goes.
  for (int i = 0; i < 4; ++i) jobs.push_back(std::async(std::launch::async, [&] { return run_convert_job(c.job(ConvertFormat::wav)); }));
  // Two jobs with the same path would leave fewer than four entries. A set also ignores order,
  // since any job may get any number.
  std::set<fs::path> paths;
  for (auto& job : jobs) {
    auto outcome = job.get();
    ASSERT_TRUE(outcome) << outcome.error().text();
    paths.insert(outcome->path);
    EXPECT_EQ(probe(outcome->path, "a:0"), "pcm_s16le");
  }
  const auto music = c.root.path() / "Music";
  EXPECT_EQ(paths, (std::set<fs::path>{music / "Song.wav", music / "Song (2).wav", music / "Song (3).wav", music / "Song (4).wav"}));
}

TEST(Convert, FailuresKeepTheSourceAndLeaveNothing) {
  Converter c;
  const auto broken = c.root.path() / "in" / "broken.flac";
  wc::testing::write_file(broken, "not audio at all");
  auto job = c.job(ConvertFormat::mp3);
  job.source = broken;
  // Deletion is asked for, so the source survives only because the conversion failed.
  job.delete_source = true;
  auto outcome = run_convert_job(job);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "CONVERT_FAILED");
  EXPECT_TRUE(fs::exists(broken));
  // The folder exists but is empty: the reserved name and any partial output have been removed
  // again.
  EXPECT_TRUE(fs::is_empty(c.root.path() / "Music"));
  // A folder exists at this path, yet it counts as a missing source because it is not a file.
  job.source = c.root.path() / "in";
  EXPECT_EQ(run_convert_job(job).error().code, "SOURCE_MISSING");
  job = c.job(ConvertFormat::flac);
  job.delete_source = true;
  ASSERT_TRUE(run_convert_job(job));
  EXPECT_FALSE(fs::exists(c.source));
}

TEST(Convert, NamesAndStatusLines) {
  wc::testing::TempRoot root;
  // A stem of nothing but spaces falls back to "converted".
  auto first = reserve_output_path(root.path(), "  ", "mp3");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->filename(), "converted.mp3");
  // Slash and colon both become dashes, so the stem cannot lead into another folder.
  auto odd = reserve_output_path(root.path(), "a/b:c", "mp3");
  EXPECT_EQ(odd->filename(), "a-b-c.mp3");
  const std::string long_stem(300, 'x');
  // The limit of 255 covers the whole name: ".flac" takes five characters, which leaves 250 of the
  // 300.
  auto fitted = reserve_output_path(root.path(), long_stem, "flac");
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->filename().string().size(), 255u);
  // The first call already holds its name, so this one needs a number. " (2).flac" takes nine
  // characters, so at most 246 of the stem can stay; cutting before adding the number would exceed
  // the limit.
  auto second = reserve_output_path(root.path(), long_stem, "flac");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->filename().string().ends_with(" (2).flac"));
  EXPECT_LE(second->filename().string().size(), 255u);

  // Fields are added up in sixties: 00:01:30.50 is 60 + 30.5 = 90.5 and 1:15 is 60 + 15 = 75,
  // while a lone number is seconds. Unknown and negative times give no value rather than zero.
  const std::pair<const char*, std::optional<double>> lines[] = {
      {"size= 10kB time=00:01:30.50 bitrate=", 90.5},
      {"time=N/A bitrate=N/A", std::nullopt},
      {"time=-00:00:01.00", std::nullopt},
      {"time=75", 75},
      {"time=1:15", 75},
      {"no time here", std::nullopt},
  };
  for (const auto& [line, seconds] : lines) EXPECT_EQ(status_line_time(line), seconds) << line;
  EXPECT_EQ(format_args(ConvertFormat::mov), format_args(ConvertFormat::mkv));
  // The last argument names FFmpeg's muxer outright, so the container does not depend on the m4r
  // extension.
  EXPECT_EQ(format_args(ConvertFormat::m4r).back(), "ipod");
}

}  // namespace
}  // namespace wc::downloads
