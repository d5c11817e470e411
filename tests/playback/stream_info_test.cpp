/*
 * Feeds single lines of ffmpeg's log to a line parser and checks what gathers in the
 * StreamParseState passed along. The parser answers false during the input part and true from the
 * line that starts the output, after which the state no longer changes, so lines must go in order
 * into one state. The last two tests cover how error lines become a failure text and how many are
 * kept.
 */
#include "playback/stream_info.hpp"

#include <gtest/gtest.h>

namespace wc::playback {
namespace {

TEST(StreamInfoParse, ReadsDurationCodecAndRateUntilTheOutputStarts) {
  StreamParseState state;
  EXPECT_FALSE(parse_ffmpeg_stream_info(state, "Input #0, mp3, from 'a.mp3':"));
  EXPECT_FALSE(parse_ffmpeg_stream_info(state, "  Duration: 00:03:25.12, start: 0.025057, bitrate: 320 kb/s"));
  EXPECT_FALSE(parse_ffmpeg_stream_info(state, "  Stream #0:0: Audio: mp3 (mp3float), 44100 Hz, stereo, fltp, 320 kb/s"));
  // Only the first audio stream counts.
  EXPECT_FALSE(parse_ffmpeg_stream_info(state, "  Stream #0:1: Audio: aac (LC), 48000 Hz, stereo"));
  EXPECT_TRUE(parse_ffmpeg_stream_info(state, "Stream mapping:"));
  EXPECT_TRUE(parse_ffmpeg_stream_info(state, "  Duration: 00:00:01.00"));  // after the output: ignored
  EXPECT_TRUE(state.audio_seen);
  ASSERT_TRUE(state.duration);
  // 3 minutes and 25.12 seconds make 180 + 25.12 = 205.12.
  EXPECT_NEAR(*state.duration, 205.12, 1e-9);
  EXPECT_EQ(state.codec, "mp3");
  EXPECT_EQ(state.native_rate, 44100u);
}

TEST(StreamInfoParse, LineRules) {
  struct Case {
    std::string line;
    std::optional<double> duration;
    std::string codec;
    std::uint32_t rate;
    bool audio;
  };
  // N/A and a zero duration both leave the optional empty, while 01:02:03.5 gives 3600 + 120 +
  // 3.5. An audio line without a Hz field still sets audio_seen and leaves the rate at 0.
  const Case cases[] = {
      {"  Duration: N/A, bitrate: N/A", std::nullopt, "", 0, false},
      {"  Duration: 00:00:00.00, start: 0", std::nullopt, "", 0, false},
      {"  Duration: 01:02:03.5, start: 0", 3723.5, "", 0, false},
      {"Stream #0:0(und): Audio: pcm_s16le ([1][0][0][0] / 0x0001), 22050 Hz, 1 channels", std::nullopt, "pcm_s16le",
       22050, true},
      {"Stream #0:0: Audio: opus, 48000 Hz, stereo, fltp", std::nullopt, "opus", 48000, true},
      {"Stream #0:0: Audio: weird, stereo", std::nullopt, "weird", 0, true},
      {"Stream #0:0: Video: h264, yuv420p", std::nullopt, "", 0, false},
  };
  for (const auto& c : cases) {
    StreamParseState state;
    EXPECT_FALSE(parse_ffmpeg_stream_info(state, c.line)) << c.line;
    EXPECT_EQ(state.duration, c.duration) << c.line;
    EXPECT_EQ(state.codec, c.codec) << c.line;
    EXPECT_EQ(state.native_rate, c.rate) << c.line;
    EXPECT_EQ(state.audio_seen, c.audio) << c.line;
  }
  StreamParseState state;
  EXPECT_TRUE(parse_ffmpeg_stream_info(state, "Output #0, f32le, to 'pipe:1':"));
}

TEST(DecoderFailure, MapsTheLastMeaningfulLine) {
  EXPECT_EQ(map_decoder_failure({"x", "Stream map '0:a:0' matches no streams."}, true), "NO_AUDIO_STREAM");
  // The flag decides here: the same message means a missing audio stream with false and an
  // ordinary failure with true.
  EXPECT_EQ(map_decoder_failure({"Output file #0 does not contain any stream"}, false), "NO_AUDIO_STREAM");
  EXPECT_EQ(map_decoder_failure({"Output file #0 does not contain any stream"}, true),
            "FFMPEG_FAILED: Output file #0 does not contain any stream");
  // The size= line, the [out#0 line and the blank one are passed over, which leaves the oldest
  // line to report.
  EXPECT_EQ(map_decoder_failure({"[mp3 @ 0x1] Header missing", "  ", "[out#0/f32le @ 0x2] video:0kB",
                                 "size=       0kB time=N/A"},
                                true),
            "FFMPEG_FAILED: [mp3 @ 0x1] Header missing");
  EXPECT_EQ(map_decoder_failure({"abc"}, true), "FFMPEG_FAILED: abc");
  EXPECT_EQ(map_decoder_failure({"size=1", "[out#0"}, true), "FFMPEG_FAILED");
  EXPECT_EQ(map_decoder_failure({}, true), "FFMPEG_FAILED");
}

TEST(ErrorLineTail, KeepsTheLast24) {
  ErrorLineTail tail;
  for (int i = 0; i < 30; ++i) tail.add(std::to_string(i));
  auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines.front(), "6");
  EXPECT_EQ(lines.back(), "29");
}

}  // namespace
}  // namespace wc::playback
