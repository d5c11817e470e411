/*
 * Decodes audio files to raw PCM through FFmpeg and checks that the in-process route and the
 * ffmpeg program give the same bytes and stream information. The decode helper runs one job and
 * gathers the outcome, the bytes and the reported infos, which the tests then compare. Where exact
 * program behaviour matters, a shell script takes the place of ffmpeg through the tool search;
 * that setting is shared, so the fixture saves it and puts it back. Cancelled and failed jobs must
 * also end as finished and leave the list of active decoders empty.
 */
#include "playback/decode.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/tools.hpp"
#include "fixtures.hpp"
#include "testing/ffmpeg_run.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;

namespace wc::playback {
namespace {

using testing::audio_fixtures;

// The infos are a list so that a test can check how often the stream callback fired, not just what
// it said.
struct Collected {
  Result<DecodeOutcome> outcome;
  std::string pcm;
  std::vector<StreamInfo> infos;
};

Collected decode(const std::string& path, std::optional<std::uint32_t> rate, DecodeRoute route,
                 std::function<bool(std::string_view)> extra = {}) {
  // NOT_RUN fills the outcome until the decoder's own result replaces it.
  Collected c{fail("NOT_RUN"), {}, {}};
  auto job = std::make_shared<DecoderJob>(path);
  c.outcome = ffmpeg_decode_pcm(
      DecodeRequest{job, path, rate, false}, [&](const StreamInfo& info) { c.infos.push_back(info); },
      [&](std::string_view bytes) {
        // The bytes are stored before the extra sink gives its verdict, so pcm includes the chunk
        // on which it asked to stop.
        c.pcm.append(bytes);
        // Returning false stops the decoding, which the outcome reports as cancelled. Without an
        // extra sink the run goes on to the end.
        return extra ? extra(bytes) : true;
      },
      route);
  return c;
}

// The parameter is a pair: the index of an audio fixture and the output rate in Hz.
class InProcessDecode : public ::testing::TestWithParam<std::tuple<std::size_t, std::uint32_t>> {};

TEST_P(InProcessDecode, EqualsTheProgramByteForByte) {
  const auto& fixture = audio_fixtures()[std::get<0>(GetParam())];
  auto rate = std::get<1>(GetParam());
  wc::testing::TempRoot root;
  auto file = testing::make_fixture(root.path(), fixture);
  auto reference = testing::program_pcm(file, rate);
  // The lower bound keeps two empty or cut-off outputs from passing as equal.
  ASSERT_GT(reference.size(), 100000u);

  auto ours = decode(file.string(), rate, DecodeRoute::automatic);
  ASSERT_TRUE(ours.outcome) << ours.outcome.error().text();
  EXPECT_TRUE(ours.outcome->in_process);
  EXPECT_TRUE(ours.outcome->exit_ok);
  EXPECT_EQ(ours.outcome->bytes, reference.size());
  EXPECT_EQ(ours.pcm.size(), reference.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole binary PCM into the log.
  EXPECT_TRUE(ours.pcm == reference) << fixture.name << " at " << rate << " differs";

  auto program = decode(file.string(), rate, DecodeRoute::program);
  ASSERT_TRUE(program.outcome);
  EXPECT_FALSE(program.outcome->in_process);
  EXPECT_TRUE(program.pcm == reference);
  ASSERT_EQ(ours.infos.size(), 1u);
  ASSERT_EQ(program.infos.size(), 1u);
  EXPECT_EQ(ours.infos[0], program.infos[0]);
  EXPECT_EQ(ours.outcome->info, program.outcome->info);
  EXPECT_FALSE(ours.infos[0].codec.empty());
  EXPECT_GT(ours.infos[0].native_rate, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, InProcessDecode,
                         ::testing::Combine(::testing::Range<std::size_t>(0, audio_fixtures().size()),
                                            ::testing::Values(44100u, 48000u)),
                         [](const auto& info) {
                           auto name = audio_fixtures()[std::get<0>(info.param)].name + "_" +
                                       std::to_string(std::get<1>(info.param));
                           // GoogleTest accepts just letters, digits and underscores in a
                           // parameter name, so the rest becomes an underscore. The cast matters
                           // because isalnum is undefined for negative char values.
                           for (auto& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// A missing stream is not a failed call: the outcome arrives with no bytes and no info, and
// map_decoder_failure turns its error lines and audio_seen flag into the code.
TEST(Decode, AFileWithoutAudioReportsNoStreamOnBothRoutes) {
  wc::testing::TempRoot root;
  auto video = root.path() / "video.mp4";
  wc::testing::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=64x64", "-c:v", "mpeg4", video.string()});
  for (auto route : {DecodeRoute::automatic, DecodeRoute::program}) {
    auto c = decode(video.string(), 48000, route);
    ASSERT_TRUE(c.outcome);
    EXPECT_EQ(c.outcome->bytes, 0u);
    EXPECT_FALSE(c.outcome->audio_seen);
    EXPECT_FALSE(c.outcome->info);
    EXPECT_TRUE(c.infos.empty());
    EXPECT_EQ(map_decoder_failure(c.outcome->error_lines, c.outcome->audio_seen), "NO_AUDIO_STREAM");
  }
}

TEST(Decode, OtherProtocolsAreRefused) {
  wc::testing::TempRoot root;
  auto tone = testing::make_tone(root.path() / "a.mp3", 1);
  // A playlist-shaped library file must not pull in the files it names.
  auto list = root.path() / "list.m3u8";
  // The playlist names one http and one concat entry, neither of which is a plain file. Refusal
  // shows as zero bytes in an otherwise valid outcome.
  std::ofstream(list) << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\nhttp://127.0.0.1:9/x.mp3\n#EXTINF:1,\nconcat:" +
                             tone.string() + "\n#EXT-X-ENDLIST\n";
  for (auto route : {DecodeRoute::automatic, DecodeRoute::program}) {
    auto c = decode(list.string(), 48000, route);
    ASSERT_TRUE(c.outcome);
    EXPECT_EQ(c.outcome->bytes, 0u);
  }
}

TEST(Decode, CancelledBeforeStartAndStoppedBySink) {
  wc::testing::TempRoot root;
  auto tone = testing::make_tone(root.path() / "a.mp3", 5).string();
  auto job = std::make_shared<DecoderJob>(tone);
  job->cancel();
  bool called = false;
  // The assignment in the sink both records the call and returns true, so it would let decoding
  // continue. With the job cancelled beforehand, neither callback may run.
  auto early = ffmpeg_decode_pcm(DecodeRequest{job, tone, 48000, false}, [&](const StreamInfo&) { called = true; },
                                 [&](std::string_view) { return called = true; });
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->cancelled);
  EXPECT_EQ(early->bytes, 0u);
  EXPECT_FALSE(called);
  EXPECT_TRUE(job->finished());
  EXPECT_TRUE(active_decoders().empty());

  for (auto route : {DecodeRoute::automatic, DecodeRoute::program}) {
    auto c = decode(tone, 48000, route, [](std::string_view) { return false; });
    ASSERT_TRUE(c.outcome);
    EXPECT_TRUE(c.outcome->cancelled);
    // Five seconds at 48000 Hz with two channels of 4-byte floats are 1,920,000 bytes. Fewer must
    // arrive, since the sink refuses its first chunk.
    EXPECT_LT(c.pcm.size(), 5u * 48000 * 8);
  }
  EXPECT_TRUE(active_decoders().empty());
}

// Puts a folder of its own into the tool search, in which write_script creates the ffmpeg that the
// program route then starts. Until a test calls write_script the folder is empty and no program is
// found.
class ScriptedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = current_tool_search();
    auto bin = root_.path() / "bin";
    fs::create_directories(bin);
    script_ = bin / "ffmpeg";
    set_tool_search(ToolSearch{bin, {}, std::nullopt});
  }
  void TearDown() override { set_tool_search(previous_); }
  void write_script(const std::string& body) {
    // The temporary stream closes at the end of this statement. That has to happen before the
    // script is run, as Linux refuses to execute a file still open for writing.
    std::ofstream(script_) << "#!/bin/sh\n" << body;
    ::chmod(script_.c_str(), 0755);
  }
  wc::testing::TempRoot root_;
  fs::path script_;
  ToolSearch previous_;
};

TEST_F(ScriptedProgram, ArgumentsInfoLinesAndExit) {
  auto args_file = root_.path() / "args";
  // The script saves its arguments one per line, then writes stream information to stderr, 16
  // bytes to stdout and 30 more lines to stderr before exiting with 3. The carriage return after
  // the duration must end a line just as a newline does.
  write_script("printf '%s\\n' \"$@\" > '" + args_file.string() +
               "'\n"
               "printf 'Input #0, wav, from x:\\n  Duration: 00:00:02.50, bitrate: 1 kb/s\\r"
               "  Stream #0:0: Audio: pcm_s16le, 8000 Hz, mono\\nStream mapping:\\n' >&2\n"
               "printf 'abcdefgh12345678'\n"
               "i=0; while [ $i -lt 30 ]; do echo \"line $i\" >&2; i=$((i+1)); done\n"
               "exit 3\n");
  auto c = decode("/no/such/file.wav", 44100, DecodeRoute::program);
  ASSERT_TRUE(c.outcome) << c.outcome.error().text();
  EXPECT_EQ(c.pcm, "abcdefgh12345678");
  EXPECT_FALSE(c.outcome->exit_ok);
  ASSERT_EQ(c.infos.size(), 1u);
  EXPECT_EQ(c.infos[0], (StreamInfo{2.5, "pcm_s16le", 8000}));
  ASSERT_EQ(c.outcome->error_lines.size(), 24u);
  EXPECT_EQ(c.outcome->error_lines.back(), "line 29");
  std::string expected;
  for (const auto& a : ffmpeg_decode_args("/no/such/file.wav", 44100)) expected += a + "\n";
  EXPECT_EQ(testing::read_bytes(args_file), expected);
  // Without a rate the list has no sample rate option, so FFmpeg leaves the source's rate as it
  // is.
  EXPECT_EQ(ffmpeg_decode_args("F", std::nullopt),
            (std::vector<std::string>{"-nostdin", "-hide_banner", "-nostats", "-loglevel", "info",
                                      "-protocol_whitelist", "file", "-i", "F", "-map", "0:a:0", "-vn", "-sn",
                                      "-dn", "-ac", "2", "-f", "f32le", "pipe:1"}));
}

TEST_F(ScriptedProgram, CancelKillsAStalledProgram) {
  // exec replaces the shell with sleep, so killing the one process also closes the output pipe; a
  // child left behind would hold it open.
  write_script("printf 'Stream mapping:\\n' >&2\nprintf 'abcdefgh'\nexec sleep 30\n");
  auto job = std::make_shared<DecoderJob>("x");
  std::thread canceller([job] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    job->cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto outcome = ffmpeg_decode_pcm(DecodeRequest{job, "/x.mp3", 48000, false}, [](const StreamInfo&) {},
                                   [](std::string_view) { return true; }, DecodeRoute::program);
  canceller.join();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_EQ(outcome->bytes, 8u);
  // Ten seconds lie well below the script's 30, so returning in time shows that the program was
  // killed and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // A wait of zero milliseconds succeeds just when the exit is already recorded as the decode call
  // returns.
  EXPECT_TRUE(job->wait_exit(std::chrono::milliseconds(0)));
}

// No script is written, so the search finds no ffmpeg. The call leaves the route at its default
// and passes empty callbacks. The job must still end as finished although nothing was decoded.
TEST_F(ScriptedProgram, MissingProgramGatesBothRoutes) {
  auto job = std::make_shared<DecoderJob>("x");
  auto outcome = ffmpeg_decode_pcm(DecodeRequest{job, "/x.mp3", 48000, false}, {}, {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "FFMPEG_MISSING");
  EXPECT_TRUE(job->finished());
  EXPECT_TRUE(active_decoders().empty());
}

}  // namespace
}  // namespace wc::playback
