/*
 * Covers the reading of durations, bit rates, progress times and codec names from FFmpeg's printed
 * text, then the functions that run the program on real files. The parser tests are tables of text
 * and expected value and need no FFmpeg. The others use a fixture that generates sine tones in a
 * temporary folder and is skipped where FFmpeg cannot be found. Failure is answered with 0 or an
 * empty value, so the tests compare values and expect no error object. The tool search is shared
 * by the whole process and is therefore reset around each run.
 */
#include "core/ffmpeg_probe.hpp"

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/tools.hpp"
#include "testing/temp_root.hpp"

namespace {

namespace fs = std::filesystem;

// Hours count 3600, minutes 60: 00:03:25.47 gives 180 + 25.47 = 205.47. In the last case the
// eleven-character window holds two ü, two colons and seven digits, so the ü pieces count 0 and
// 1234567 is left as seconds.
TEST(FfmpegProbe, ParseDurationLine) {
  struct Case {
    std::string_view text;
    double seconds;
  };
  const Case cases[] = {
      {"  Duration: 00:03:25.47, start: 0.025057, bitrate: 128 kb/s", 205.47},
      {"  Duration: N/A, start: 0.000000, bitrate: N/A", 0},
      {"Duration: 100:00:00.00, start: 0", 360000},  // eleven characters drop the last digit
      {"Duration: 01:02:03.5", 3723.5},              // the text may end inside the window
      {"Duration: xx:01:05.00, start", 65},          // a piece that is not a number counts 0
      {"Duration: 00:00:10.00\n  Duration: 00:00:20.00", 10},
      {"Duration:00:00:10.00", 0},  // the blank belongs to the marker
      {"no duration here", 0},
      // Characters, not bytes: with a byte window the last digit would be cut off.
      {"Duration: \xC3\xBC:\xC3\xBC:1234567890", 1234567},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(wc::parse_duration_line(c.text), c.seconds) << c.text;
}

// The number must stand before " kb/s" with the blank in between and must fit 32 bits: 4294967296
// gives none, not a wrapped 0.
TEST(FfmpegProbe, ParseBitrate) {
  struct Case {
    std::optional<std::string_view> line;
    std::optional<std::uint32_t> kbps;
  };
  const Case cases[] = {
      {"  Duration: 00:03:25.47, start: 0.025057, bitrate: 128 kb/s", 128},
      {"  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 320 kb/s", 320},
      {"  Duration: N/A, start: 0.000000, bitrate: N/A", std::nullopt},
      {"bitrate: 128kb/s", std::nullopt},
      {" kb/s at the start", std::nullopt},
      {"4294967295 kb/s", 4294967295u},
      {"4294967296 kb/s", std::nullopt},
      {"99999999999999999999999 kb/s", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wc::parse_ffmpeg_bitrate(c.line), c.kbps) << c.line.value_or("(none)");
}

// The maximum counts, not the last entry: 62.5 wins although 59 follows it. Values that cannot be
// read or are negative leave the result at 0, and a doubled marker still leads to the time behind
// it.
TEST(FfmpegProbe, LargestProgressTime) {
  struct Case {
    std::string_view text;
    double seconds;
  };
  const Case cases[] = {
      {"size=N/A time=00:01:02.50 bitrate=N/A\rsize=N/A time=00:00:59.00 bitrate=N/A\r", 62.5},
      {"time=N/A bitrate=N/A\rtime=-577014:32:22.77 bitrate=N/A\r", 0},
      {"time=-00:00:01.50 bitrate=N/A\r", 0},  // negative as a whole, not +1.5 s
      {"time=xx:01:05.00 bitrate", 65},
      {"time=time=00:00:03.00", 3},
      {"nothing", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(wc::largest_progress_time(c.text), c.seconds) << c.text;
}

// The first stream of each kind wins: with mp3 and flac listed, mp3 is expected. Extra blanks
// before the name are skipped, and a kind without a name stays empty.
TEST(FfmpegProbe, StreamCodecs) {
  struct Case {
    std::string_view text;
    std::string_view video;
    std::string_view audio;
  };
  const Case cases[] = {
      {"  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p\n"
       "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz\n",
       "h264", "aac"},
      {"  Stream #0:0: Audio: mp3, 44100 Hz\n  Stream #0:1: Video: mjpeg (Baseline), 600x600\n"
       "  Stream #0:2: Audio: flac\n",
       "mjpeg", "mp3"},
      {"  Stream #0:0: Video:    mpeg4_unpacked, yuv420p\n", "mpeg4_unpacked", ""},
      // A tag that reads like a stream, before the streams, is passed over.
      {"    title           : Video: fake\n  Stream #0:0: Audio: opus\n", "", "opus"},
      {"  Stream #0:0: Video: \n", "", ""},
      {"nothing here", "", ""},
  };
  for (const auto& c : cases) {
    auto codecs = wc::parse_stream_codecs(c.text);
    EXPECT_EQ(codecs.video, c.video) << c.text;
    EXPECT_EQ(codecs.audio, c.audio) << c.text;
  }
}

class FfmpegRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    wc::set_tool_search(wc::default_tool_search());
    if (!wc::ffmpeg_path()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  // One test empties the process-wide search; without this reset later tests in the same process
  // would find no FFmpeg.
  void TearDown() override { wc::set_tool_search(wc::default_tool_search()); }

  // FFmpeg synthesises the tone itself and picks the format from the extension in `name`. A failed
  // run is recorded as a test failure, but the path is still returned and the caller goes on.
  fs::path make_sine(const std::string& name, double seconds) {
    fs::path out = root_.path() / name;
    // Dereferencing relies on SetUp having skipped the test when there is no FFmpeg.
    auto command = *wc::ffmpeg_command();
    for (std::string a : {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i"}) command.arg(a);
    command.arg("sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds)).arg(out.string());
    auto run = wc::run_to_completion(command);
    EXPECT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error().text());
    return out;
  }

  wc::testing::TempRoot root_;
};

TEST_F(FfmpegRuns, MeasuresGeneratedFiles) {
  for (auto [name, seconds] : {std::pair{"tone.mp3", 2.5}, std::pair{"tone.wav", 2.0}}) {
    SCOPED_TRACE(name);
    auto file = make_sine(name, seconds);
    EXPECT_NEAR(wc::probe_duration(file), seconds, 0.1);  // mp3 declares a little encoder padding
    // The tolerance is half of that for the declared duration, since padding named in the header
    // should not count here.
    EXPECT_NEAR(wc::measure_decoded_duration_by_program(file), seconds, 0.05);
  }
}

TEST_F(FfmpegRuns, UnreadableFileGivesZero) {
  auto file = root_.path() / "not-audio.mp3";
  wc::testing::write_file(file, "this is text, not audio");
  EXPECT_EQ(wc::probe_duration(file), 0);
  EXPECT_EQ(wc::measure_decoded_duration_by_program(file), 0);
  EXPECT_EQ(wc::measure_decoded_duration_by_program(root_.path() / "missing.mp3"), 0);
}

TEST_F(FfmpegRuns, OnlyAbsolutePathsReachFfmpeg) {
  auto file = make_sine("tone.wav", 1.0);
  auto previous = fs::current_path();
  // The working folder belongs to the whole process and is put back before the checks. While it is
  // changed, tone.wav does exist under its bare name, so a 0 comes from refusing the relative path
  // and not from a missing file.
  fs::current_path(root_.path());
  double relative = wc::probe_duration("tone.wav");
  double measured_relative = wc::measure_decoded_duration_by_program("tone.wav");
  fs::current_path(previous);
  EXPECT_EQ(relative, 0);
  EXPECT_EQ(measured_relative, 0);
  // Would read as FFmpeg's concat protocol and measure both parts.
  EXPECT_EQ(wc::measure_decoded_duration_by_program("concat:" + file.string() + "|" + file.string()), 0);
}

TEST_F(FfmpegRuns, MissingFfmpegGivesZero) {
  // The tone has to be made before the search is emptied; a valid file then shows that the 0 is
  // due to the missing program.
  auto file = make_sine("tone.wav", 1.0);
  wc::set_tool_search({});
  EXPECT_EQ(wc::probe_duration(file), 0);
  EXPECT_EQ(wc::measure_decoded_duration_by_program(file), 0);
}

}  // namespace
