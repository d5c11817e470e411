/*
 * Tests the commands the player calls to open a file and read its samples. An open gives back JSON
 * with a session id; reads with that id return a binary answer, a 32-byte header followed by
 * stereo float frames. The main test joins such answers until the end flag and compares them with
 * FFmpeg's own output. The others check that a refused or failed open reports its error and leaves
 * no session behind.
 */
#include "playback/pcm_commands.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fake_decoder.hpp"
#include "fixtures.hpp"
#include "testing/ffmpeg_run.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace wc::playback {
namespace {

// The fields follow the order of the header in the answer: four 4-byte integers, then two 8-byte
// doubles, 32 bytes in all.
struct Header {
  std::uint32_t version, frames, flags, reserved;
  double decoded, total;
};

// Copies each field from its byte offset, since the byte vector can't be read as a Header
// directly. It also checks that the answer's length matches its frame count: 100 frames make 832
// bytes.
Header header_of(const std::vector<std::uint8_t>& answer) {
  Header h{};
  EXPECT_GE(answer.size(), 32u);
  std::memcpy(&h.version, answer.data(), 4);
  std::memcpy(&h.frames, answer.data() + 4, 4);
  std::memcpy(&h.flags, answer.data() + 8, 4);
  std::memcpy(&h.reserved, answer.data() + 12, 4);
  std::memcpy(&h.decoded, answer.data() + 16, 8);
  std::memcpy(&h.total, answer.data() + 24, 8);
  EXPECT_EQ(answer.size(), 32u + 8u * h.frames);
  return h;
}

class PcmCommandsTest : public ::testing::Test {
 protected:
  // Decodes with FFmpeg unless a test passes its own function. Must be called before cache_ is
  // used.
  PcmCache& cache(DecodeFunction decode = default_decode_function()) {
    PcmCacheOptions options;
    options.folder = root_.path() / "pcm";
    options.decode = std::move(decode);
    cache_ = std::make_unique<PcmCache>(std::move(options));
    return *cache_;
  }
  void TearDown() override {
    if (cache_) {
      cache_->shutdown();
      EXPECT_TRUE(cache_->wait_idle(10s));
    }
  }
  wc::testing::TempRoot root_;
  std::unique_ptr<PcmCache> cache_;
};

// Each read starts at the frame count gathered so far, so a gap or an overlap between answers
// would show in the comparison.
TEST_F(PcmCommandsTest, OpenAndReadLoopGiveTheProgramsBytes) {
  cache();
  for (const auto& fixture : testing::audio_fixtures()) {
    if (fixture.name != "mp3" && fixture.name != "m4a" && fixture.name != "flac-24-96" && fixture.name != "opus")
      continue;
    auto file = testing::make_fixture(root_.path() / "music", fixture);
    auto reference = testing::program_pcm(file, 48000);
    auto info = pcm_open(*cache_, file.string(), 48000, false, std::nullopt);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ((*info)["sampleRate"], 48000);
    EXPECT_EQ((*info)["channels"], 2);
    EXPECT_GT((*info)["nativeRate"].get<int>(), 0);
    EXPECT_NEAR((*info)["durationEstimate"].get<double>(), 3.0, 0.1);
    auto id = (*info)["id"].get<std::uint32_t>();

    std::string pcm;
    Header last{};
    // Three seconds are about 144000 frames, so at least five answers are needed. The bound ends
    // the loop if the end flag, value 2, never comes.
    for (int round = 0; round < 1000; ++round) {
      auto chunk = pcm_read(*cache_, id, pcm.size() / 8, 30000);
      ASSERT_TRUE(chunk) << chunk.error().text();
      last = header_of(*chunk);
      EXPECT_EQ(last.version, 1u);
      pcm.append(reinterpret_cast<const char*>(chunk->data()) + 32, chunk->size() - 32);
      if (last.flags & 2) break;
    }
    EXPECT_EQ(last.flags, 3u) << fixture.name;
    EXPECT_EQ(last.total, static_cast<double>(pcm.size() / 8));
    // Compared as a plain truth value, so a mismatch prints the fixture's name and not over a
    // megabyte of samples.
    EXPECT_TRUE(pcm == reference) << fixture.name;

    // Reading past the end of a finished session is not an error: the answer is a bare header with
    // the end flag set.
    auto beyond = pcm_read(*cache_, id, pcm.size() / 8 + 10, 100);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(header_of(*beyond).frames, 0u);
    EXPECT_EQ(header_of(*beyond).flags, 3u);
  }
}

TEST_F(PcmCommandsTest, RefusalsLeaveNoSession) {
  testing::FakeDecoder fake;
  // Sixty seconds are 2880000 frames, more than the 2097152 one answer may carry, so the big read
  // below is cut by that cap and not by the end of the audio.
  fake.frames = 48000ull * 60;
  cache(fake.function());
  auto file = root_.path() / "a.mp3";
  std::ofstream(file) << "x";

  auto hinted = pcm_open(*cache_, file.string(), 48000, false, 1500.0);
  ASSERT_FALSE(hinted);
  EXPECT_EQ(hinted.error().text(), "TOO_LONG");
  EXPECT_TRUE(cache_->session_ids().empty());

  // Without a hint the length is known only once the decoder reports it, so here a session has
  // been started and must be removed again.
  fake.duration = 1500;
  auto reported = pcm_open(*cache_, file.string(), 48000, false, std::nullopt);
  ASSERT_FALSE(reported);
  EXPECT_EQ(reported.error().text(), "TOO_LONG");
  EXPECT_TRUE(cache_->session_ids().empty());

  auto unknown = pcm_read(*cache_, 999, 0, 10);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "PCM_UNKNOWN");

  fake.duration = 30;
  auto info = pcm_open(*cache_, file.string(), 48000, false, std::nullopt);
  ASSERT_TRUE(info);
  auto id = (*info)["id"].get<std::uint32_t>();
  // One answer carries at most 2^21 frames however many are asked for.
  auto big = pcm_read(*cache_, id, 0, 4000000);
  ASSERT_TRUE(big);
  EXPECT_EQ(header_of(*big).frames, kPcmReadMaxFrames);

  // The text comparison fixes the order of the keys as well, and a total not yet known has to
  // appear as null, not be left out.
  auto progress = pcm_progress_json(PcmProgress{7, 10, std::nullopt, false, "CANCELLED"});
  EXPECT_EQ(progress.dump(), R"({"id":7,"decodedFrames":10,"totalFrames":null,"done":false,"error":"CANCELLED"})");
}

// The cache's own open would succeed here and show the error later in the snapshot. The command
// waits for that outcome and returns the error itself.
TEST_F(PcmCommandsTest, AFileWithoutAudioFailsTheOpen) {
  cache();
  auto video = root_.path() / "video.mp4";
  wc::testing::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=64x64", "-c:v", "mpeg4", video.string()});
  auto info = pcm_open(*cache_, video.string(), 48000, false, std::nullopt);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text(), "NO_AUDIO_STREAM");
  EXPECT_TRUE(cache_->session_ids().empty());
}

}  // namespace
}  // namespace wc::playback
