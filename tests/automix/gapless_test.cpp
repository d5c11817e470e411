/*
 * Checks how the music's first and last frame are found within a decoded file, first as pure rules
 * on made-up headers and sample windows, then through real FFmpeg encodes. The rule tests pass
 * file bytes, codec, head and tail windows and decoded length, and expect a frame range or none.
 * The decode tests go through a PCM cache and a plan request id, and also cover superseded
 * requests and thread priority. Results land in a cache shared by the whole process, so tests that
 * use it clear it first.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "automix/container_fixtures.hpp"
#include "automix/gapless_rules.hpp"
#include "automix/plan_request.hpp"
#include "playback/analysis_gate.hpp"
#include "playback/pcm_cache.hpp"
#include "testing/ffmpeg_run.hpp"
#include "testing/temp_root.hpp"

namespace {

using namespace wc::automix;
using namespace wc::testing::containers;
namespace fs = std::filesystem;

constexpr double kRate = 44100;

// Pads with zeros up to size but does not cut a longer file. The size itself is part of the test,
// since the bounds are refused when a file is too small for its decoded length.
void write_bytes(const fs::path& path, const Bytes& bytes, std::size_t size) {
  Bytes padded = bytes;
  if (padded.size() < size) padded.resize(size, 0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(padded.data()),
                                             static_cast<std::streamsize>(padded.size()));
}

// A stereo window of `frames` frames: silent before each step's frame, then its level.
std::vector<float> window(std::size_t frames, std::initializer_list<std::pair<std::size_t, float>> steps) {
  // The last step whose frame has been reached wins, so steps must be listed in ascending order.
  // {{0, 0.5}, {3100, 0}} is loud up to frame 3099 and silent from there on.
  std::vector<float> samples(frames * 2, 0.0f);
  for (std::size_t f = 0; f < frames; ++f) {
    float level = 0.0f;
    for (auto [from, value] : steps)
      if (f >= from) level = value;
    // The left channel changes sign from frame to frame, so a frame's level has to be read from
    // the absolute value. The right one is half as loud, which leaves the peak at the given level.
    samples[2 * f] = (f % 2 ? level : -level);
    samples[2 * f + 1] = level * 0.5f;
  }
  return samples;
}

std::vector<float> loud() { return window(kGaplessWindowFrames, {{0, 0.5f}}); }

TEST(GaplessRules, BoundsOfADecodedFileFollowTheFirstRuleThatDecides) {
  const Bytes lame = lame_frame(false, 0x0F, 1000, 576, 1000);
  // 1000 frames of 1152 samples make 1,152,000. The header's 576 in front and 1000 behind take off
  // 1576, leaving 1,150,424 of music.
  const std::int64_t whole = 1000 * 1152, music = whole - 1576;
  const Bytes mp4_smpb_only =
      cat({ftyp(), box("moov", cat({box("mvhd", header_with_scale(0, 1000)), itunes_comment(kSmpbText)}))});
  const Bytes mp3_smpb = cat({id3_tag(comm_frame(kSmpbText, false)), lame});
  // The hexadecimal fields read 2112 in front, none behind and 1000 of music. At 44,100 Hz that is
  // 0.023 s, too short to be accepted, so the whole decode is expected.
  const Bytes short_smpb = cat({id3_tag(comm_frame(" 0 840 0 3e8", false)), Bytes(417, 0)});
  const Bytes nothing(16, 0);
  const auto silent_tail = window(kGaplessWindowFrames, {{0, 0.5f}, {3100, 0.0f}});

  struct Case {
    const char* name;
    Bytes file;
    std::size_t size;  // the file is padded with zeros to this size
    std::string codec;
    std::vector<float> head, tail;
    std::int64_t total;
    std::optional<FrameRange> expected;  // none: no bounds
  };
  // For the LAME rows the surplus over the music decides the start: 529 is the decoder delay
  // alone, 576 + 529 = 1105 adds the encoder delay, and another 1152 for the info frame gives
  // 2257. A surplus that fits none of these keeps the whole decode. With no header, the windows
  // decide for MP3 and AAC: a level of 0.01 from frame 500 does not count as the start but 0.05
  // does, and an AAC start at 2000 moves to the usual 2112. FLAC and Vorbis keep their silence.
  const std::vector<Case> cases = {
      {"LAME, decoded already trimmed", lame, 200000, "mp3", loud(), loud(), music, FrameRange{0, music}},
      {"LAME, decoder delay kept", lame, 200000, "mp3", loud(), loud(), music + 529, FrameRange{529, music + 529}},
      {"LAME, every frame decoded", lame, 200000, "mp3", loud(), loud(), whole, FrameRange{1105, music + 1105}},
      {"LAME, with the info frame", lame, 200000, "mp3", loud(), loud(), whole + 1152,
       FrameRange{2257, music + 2257}},
      {"LAME, a length it does not explain", lame, 200000, "mp3", loud(), loud(), whole + 5000,
       FrameRange{0, whole + 5000}},
      {"MP4 edit list, end padding kept", sample_mp4(), 20000, "aac", loud(), loud(), 2112 + 441000 + 280,
       FrameRange{2112, 2112 + 441000}},
      {"MP4 edit list, already edited", sample_mp4(), 20000, "aac", loud(), loud(), 441001, FrameRange{0, 441001}},
      {"MP4 iTunSMPB total equal to the decode", mp4_smpb_only, 2000, "aac", loud(), loud(), 65537,
       FrameRange{0, 65537}},
      {"MP4 iTunSMPB, priming and padding kept", mp4_smpb_only, 2000, "aac", loud(), loud(), 2112 + 65536 + 768,
       FrameRange{2112, 2112 + 65536}},
      {"MP3 iTunSMPB before the LAME header", mp3_smpb, 2000, "mp3", loud(), loud(), 65536 + 2112 + 529 + 768,
       FrameRange{2641, 2641 + 65536}},
      {"music shorter than 0.05 s", short_smpb, 2000, "mp3", loud(), loud(), 2112 + 1000 + 100,
       FrameRange{0, 3212}},
      {"MP3 silence, then a loud start at 1105", nothing, 100000, "mp3",
       window(kGaplessWindowFrames, {{500, 0.01f}, {1105, 0.5f}}), loud(), 441000, FrameRange{1105, 441000}},
      {"MP3 silence, then music at 500", nothing, 100000, "mp3", window(kGaplessWindowFrames, {{500, 0.05f}}),
       loud(), 441000, FrameRange{500, 441000}},
      {"MP3 silent end", nothing, 100000, "mp3", loud(), silent_tail, 441000, FrameRange{0, 441000 - 100}},
      {"AAC lead-in near its priming", nothing, 100000, "aac", window(kGaplessWindowFrames, {{2000, 0.5f}}), loud(),
       441000, FrameRange{2112, 441000}},
      {"MP3 too short for the heuristic", nothing, 100000, "mp3", window(3000, {{500, 0.5f}}),
       window(3000, {{500, 0.5f}}), 12800, FrameRange{0, 12800}},
      {"FLAC stays whole", nothing, 100000, "flac", window(kGaplessWindowFrames, {{500, 0.5f}}), silent_tail, 441000,
       FrameRange{0, 441000}},
      {"Ogg stays whole", nothing, 100000, "vorbis", window(kGaplessWindowFrames, {{500, 0.5f}}), silent_tail,
       441000, FrameRange{0, 441000}},
      {"60 s in 40 KB", nothing, 40000, "mp3", loud(), loud(), 60 * 44100, std::nullopt},
      {"60 s in 59 KB", nothing, 59000, "flac", loud(), loud(), 60 * 44100, FrameRange{0, 60 * 44100}},
      {"nothing decoded", nothing, 100000, "mp3", {}, {}, 0, std::nullopt},
  };
  wc::testing::TempRoot root;
  for (const auto& c : cases) {
    const auto path = (root.path() / "file").string();
    // The cases share one path, and each write replaces the file before it.
    write_bytes(path, c.file, c.size);
    const auto bounds = gapless_bounds_of(path, {c.codec, c.head, c.tail, c.total, kRate});
    ASSERT_EQ(bounds.has_value(), c.expected.has_value()) << c.name;
    if (bounds) {
      // The total stays the decoded length even where the range is shorter.
      EXPECT_EQ(*bounds, (GaplessBounds{c.expected->first, c.expected->second, c.total, kRate})) << c.name;
    }
  }
}

TEST(GaplessRules, FitItunSmpbPlacesTheMusic) {
  struct Case {
    ItunSmpb smpb;
    std::int64_t total, frame, decoder_delay;
    std::optional<FrameRange> expected;
  };
  // The surplus of decoded frames over the tag's music length places the start. In the fourth row
  // 876 frames are left over, which holds the 576 of priming but not another 529, so the start is
  // 576. In the fifth, 2457 hold 576 + 529 + 1152 = 2257. In the sixth, 50 cannot hold the 5000 of
  // priming, so the music starts at 0. In the last, 10,000 is far more than the tag and one frame
  // explain, so nothing fits.
  const std::vector<Case> cases = {
      {{2112, 768, 0}, 5000, 1024, 0, std::nullopt},                      // no total
      {{2112, 768, 5003}, 5000, 1024, 0, std::nullopt},                   // more music than decoded
      {{2112, 768, 4998}, 5000, 1024, 0, FrameRange{0, 5000}},            // within 2 frames
      {{576, 1000, 10000}, 10000 + 576 + 300, 1152, 529, FrameRange{576, 10576}},  // decoder delay already gone
      {{576, 100, 10000}, 10000 + 576 + 529 + 1152 + 200, 1152, 529, FrameRange{2257, 12257}},  // and a frame
      {{5000, 100, 10000}, 10050, 1024, 0, FrameRange{0, 10000}},         // only padding kept
      {{0, 100, 10000}, 20000, 1024, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_itunsmpb(c.smpb, c.total, c.frame, c.decoder_delay), c.expected) << c.total;
}

TEST(GaplessRules, FramePeaksPassOverNanAndDropAnIncompleteFrame) {
  // Two channels make two whole frames: the first peaks at |-0.3|, the second skips its NaN and
  // peaks at 0.2. The fifth sample has no partner, so its 0.5 must not appear.
  const std::vector<float> samples = {0.1f, -0.3f, NAN, 0.2f, -0.5f};
  EXPECT_EQ(frame_peaks(samples, 2), (std::vector<float>{0.3f, 0.2f}));
  EXPECT_TRUE(frame_peaks(samples, 0).empty());
}

TEST(GaplessRules, TheCacheIsEmptiedWhenFullBeforeAStore) {
  gapless_cache_clear();
  const GaplessBounds bounds{0, 100, 100, kRate};
  for (std::size_t i = 0; i < kGaplessCacheLimit; ++i) gapless_cache_store("file" + std::to_string(i), bounds);
  EXPECT_EQ(gapless_cache_size(), kGaplessCacheLimit);
  EXPECT_EQ(gapless_cache_lookup("file7"), bounds);
  // One entry beyond the limit drops all the earlier ones, not just the oldest, and then stores
  // itself, hence a size of 1.
  gapless_cache_store("file" + std::to_string(kGaplessCacheLimit), bounds);
  EXPECT_EQ(gapless_cache_size(), 1u);
  EXPECT_EQ(gapless_cache_lookup("file7"), std::nullopt);
  gapless_cache_clear();
}

// Takes CAP_SYS_NICE out of the calling thread's effective set for the scope: like any
// unprivileged thread, it can then raise its nice value but never lower it again.
class WithoutNicePrivilege {
 public:
  // Pid 0 in the header means the calling thread, so the object must be created and destroyed on
  // the same thread. If the capability cannot be read or is not in effect, nothing changes and the
  // destructor has nothing to restore.
  WithoutNicePrivilege() {
    if (::syscall(SYS_capget, &header_, data_) != 0 || !(data_[0].effective & (1u << CAP_SYS_NICE))) return;
    // Only the effective bit goes. The permitted set keeps it, which is what lets the destructor
    // raise it again.
    data_[0].effective &= ~(1u << CAP_SYS_NICE);
    dropped_ = ::syscall(SYS_capset, &header_, data_) == 0;
  }
  ~WithoutNicePrivilege() {
    if (!dropped_) return;
    data_[0].effective |= 1u << CAP_SYS_NICE;
    ::syscall(SYS_capset, &header_, data_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface splits the 64 capability bits over two elements; CAP_SYS_NICE is
  // below 32 and so sits in the first.
  __user_cap_data_struct data_[2]{};
  bool dropped_ = false;
};

// Linux keeps a nice value per thread, so passing the thread id reads this thread's own value and
// not the main thread's.
int thread_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

// Real FFmpeg: a 441,000-sample tone encoded to a LAME MP3 and an AAC m4a.
class GaplessDecode : public ::testing::Test {
 protected:
  wc::testing::TempRoot root;
  // Declared after root because its folder lies inside it: the cache is then built later and
  // destroyed before the folder goes.
  wc::playback::PcmCache cache{{.folder = root.path() / "pcm"}};

  std::string tone(const std::string& name, const std::string& codec, const std::string& seconds = "10") {
    const auto path = (root.path() / name).string();
    wc::testing::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + seconds, "-c:a",
                             codec, "-b:a", "128k", path});
    return path;
  }
  void SetUp() override { gapless_cache_clear(); }
  void TearDown() override { gapless_cache_clear(); }
};

TEST_F(GaplessDecode, ToneKeepsItsLengthAtEitherPlayerRate) {
  struct File {
    std::string name, codec, seconds;
    double samples;
  };
  // 6.3 s ends on no codec frame boundary of either format.
  const std::vector<File> files = {{"tone.mp3", "libmp3lame", "10", 441000},
                                   {"tone.m4a", "aac", "10", 441000},
                                   {"part.m4a", "aac", "6.3", 277830},
                                   {"part.mp3", "libmp3lame", "6.3", 277830}};
  for (const auto& [name, codec, seconds, samples] : files) {
    const auto path = tone(name, codec, seconds);
    // 44,100 is the files' own rate, 48,000 is not. The bounds are expected in the file's rate
    // either way.
    for (std::uint32_t rate : {44100u, 48000u}) {
      // Without this the second rate would be answered from the first one's result and compute
      // nothing.
      gapless_cache_clear();
      const auto bounds = ffmpeg_decode_gapless(cache, path, rate, take_plan_request_id());
      ASSERT_TRUE(bounds) << name << " at " << rate;
      EXPECT_NEAR(static_cast<double>(bounds->end - bounds->start), samples, 2) << name << " at " << rate;
      EXPECT_EQ(bounds->rate, 44100) << name << " at " << rate;
      EXPECT_EQ(gapless_cache_size(), 1u);
    }
  }
}

TEST_F(GaplessDecode, ASupersededRequestCachesNothingAndTheNextComputesAgain) {
  const auto path = tone("tone.m4a", "aac");
  // The player's session at 48000 Hz is done, so the request goes on to its own native decode,
  // which waits at the gate this test holds until a later request supersedes it.
  auto opened = cache.open(path, 48000, false, false);
  ASSERT_TRUE(opened);
  (*opened)->wait_done(std::chrono::steady_clock::now() + std::chrono::seconds(120), [] { return false; });
  // Starts out holding a value, so the nullopt expected below can only come from the request.
  std::optional<GaplessBounds> superseded = GaplessBounds{};
  {
    wc::playback::AnalysisGateHold gate([] { return false; });
    ASSERT_TRUE(gate.held());
    // Taken here and not in the thread, so that the id taken after the thread starts is certain to
    // be the later one, however the two are scheduled.
    const auto id = take_plan_request_id();
    std::thread request([&] { superseded = ffmpeg_decode_gapless(cache, path, 48000, id); });
    take_plan_request_id();
    // Joined while the gate is still held: the request has to give up because it was superseded,
    // not because the gate opened.
    request.join();
  }
  EXPECT_EQ(superseded, std::nullopt);
  EXPECT_EQ(gapless_cache_size(), 0u);
  const auto bounds = ffmpeg_decode_gapless(cache, path, 48000, take_plan_request_id());
  ASSERT_TRUE(bounds);
  EXPECT_EQ(gapless_cache_size(), 1u);
  // A repeated request is answered from the cache, even once superseded.
  EXPECT_EQ(ffmpeg_decode_gapless(cache, path, 48000, 0), bounds);
}

TEST_F(GaplessDecode, TheCallersThreadKeepsItsPriority) {
  const auto path = tone("tone.m4a", "aac");
  int before = -1, after = -1;
  std::optional<GaplessBounds> bounds;
  // The native-rate decode (the player's rate is not the file's) runs in process at nice 10.
  std::thread([&] {
    WithoutNicePrivilege unprivileged;
    // Read on the same thread just before and after the call. As this thread cannot lower its nice
    // value, a decode that raised it here would leave after above before.
    before = thread_nice();
    bounds = ffmpeg_decode_gapless(cache, path, 48000, take_plan_request_id());
    after = thread_nice();
  }).join();
  EXPECT_TRUE(bounds);
  EXPECT_EQ(after, before);
}

TEST_F(GaplessDecode, OnlyRegularFilesAreDecoded) {
  // A folder and a missing path both give no bounds, even with a current request id.
  EXPECT_EQ(ffmpeg_decode_gapless(cache, root.path().string(), 44100, take_plan_request_id()), std::nullopt);
  EXPECT_EQ(ffmpeg_decode_gapless(cache, (root.path() / "missing.mp3").string(), 44100, take_plan_request_id()),
            std::nullopt);
}

}  // namespace
