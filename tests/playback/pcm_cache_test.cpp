/*
 * Tests the PCM cache from opening a source file to dropping its session and cache file. The tests
 * share a fixture that owns a temporary folder, five small source files, one cache and a list of
 * progress events. Most use the fake decoder, whose length, errors and holding they set to reach a
 * given state; two decode real files with FFmpeg. Each test builds its cache before opening
 * sessions, and TearDown stops the decoding before the fixture's members go away.
 */
#include "playback/pcm_cache.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <utime.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "fake_decoder.hpp"
#include "fixtures.hpp"
#include "playback/analysis_gate.hpp"
#include "playback/sample_source.hpp"
#include "testing/ffmpeg_run.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace wc::playback {
namespace {

class PcmCacheTest : public ::testing::Test {
 protected:
  // The files hold only their own names, which is enough for the fake decoder. Five of them let
  // the eviction test open more sessions than the cache keeps.
  void SetUp() override {
    folder_ = root_.path() / "pcm";
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}) {
      auto path = root_.path() / "music" / name;
      fs::create_directories(path.parent_path());
      std::ofstream(path) << name;
      files_.push_back(path.string());
    }
  }
  // The progress callback uses events_ and events_lock_, which are destroyed before cache_ because
  // they are declared after it. Decoding therefore has to end here, not in the cache's destructor.
  void TearDown() override {
    if (cache_) {
      cache_->shutdown();
      EXPECT_TRUE(cache_->wait_idle(10s));
    }
  }

  // Must run before open(), which uses cache_ directly. Progress is stamped on arrival and stored
  // under the lock, as it can come from a decoder thread.
  PcmCache& cache(DecodeFunction decode) {
    PcmCacheOptions options;
    options.folder = folder_;
    options.decode = std::move(decode);
    options.progress = [this](const PcmProgress& p) {
      std::lock_guard guard(events_lock_);
      events_.push_back({std::chrono::steady_clock::now(), p});
    };
    cache_ = std::make_unique<PcmCache>(std::move(options));
    return *cache_;
  }

  // Opens without waiting at the analysis gate. A refusal fails the test and gives a null pointer.
  PcmSessionPtr open(const std::string& path, bool internal = false, std::uint32_t rate = 48000) {
    auto session = cache_->open(path, rate, false, internal);
    EXPECT_TRUE(session) << session.error().text();
    return session ? *session : nullptr;
  }

  // Gives up after 20 seconds without failing the test, so callers check the snapshot afterwards.
  // The second argument never asks to stop early.
  static void wait_done(const PcmSessionPtr& s) { s->wait_done(std::chrono::steady_clock::now() + 20s, [] { return false; }); }

  wc::testing::TempRoot root_;
  fs::path folder_;
  std::vector<std::string> files_;
  testing::FakeDecoder fake_;
  std::unique_ptr<PcmCache> cache_;
  std::mutex events_lock_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, PcmProgress>> events_;
};

// A session is shared only when path, rate and file state all match. Each open adds one to its
// count and each close takes one off; the last close drops the session and its cache file.
TEST_F(PcmCacheTest, ReusesAnUnchangedFileAndCountsOpens) {
  cache(fake_.function());
  auto first = open(files_[0]);
  auto again = open(files_[0]);
  EXPECT_EQ(first->id(), again->id());
  EXPECT_EQ(cache_->open_count(first->id()), 2u);
  auto other_rate = open(files_[0], false, 44100);
  EXPECT_NE(other_rate->id(), first->id());
  EXPECT_NE(other_rate->cache_file(), first->cache_file());

  cache_->close(first->id());
  EXPECT_EQ(cache_->open_count(first->id()), 1u);
  wait_done(first);
  EXPECT_TRUE(fs::exists(first->cache_file()));
  // The test's own pointer keeps the session object alive after the cache has let go of it, so its
  // id and snapshot can still be read.
  cache_->close(first->id());
  EXPECT_FALSE(cache_->open_count(first->id()));
  EXPECT_EQ(first->snapshot().error, std::nullopt);  // a done session keeps its outcome
  EXPECT_FALSE(fs::exists(first->cache_file()));
  cache_->close(12345);  // unknown: nothing happens

  // A touched file is another file.
  auto old = open(files_[1]);
  // Only the file times change, to a moment in 2001. Path and size stay as they were, so the
  // modification time alone must tell the two apart.
  struct utimbuf times{1000000000, 1000000000};
  ::utime(files_[1].c_str(), &times);
  auto touched = open(files_[1]);
  EXPECT_NE(old->id(), touched->id());
  EXPECT_TRUE(cache_->open_count(old->id()));
}

// Both ends of the range 8000 to 384000 are allowed, and one step outside either is refused. A
// folder counts as a missing source, just like a path that doesn't exist.
TEST_F(PcmCacheTest, RefusesBadRatesAndMissingFiles) {
  cache(fake_.function());
  struct Case {
    std::string path;
    std::uint32_t rate;
    std::string error;
  };
  const Case cases[] = {
      {files_[0], 7999, "FFMPEG_FAILED: sample rate"},
      {files_[0], 384001, "FFMPEG_FAILED: sample rate"},
      {files_[0] + ".gone", 48000, "SOURCE_MISSING"},
      {root_.path().string(), 48000, "SOURCE_MISSING"},
  };
  for (const auto& c : cases) {
    auto result = cache_->open(c.path, c.rate, false, false);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().text(), c.error);
  }
  EXPECT_TRUE(cache_->open(files_[0], 8000, false, false));
  EXPECT_TRUE(cache_->open(files_[0], 384000, false, false));
}

// Three sessions stay. Opening d makes four, so the unopened analysis session goes; opening e
// makes four again, and now an open one has to go.
TEST_F(PcmCacheTest, EvictsUnopenedFirstThenTheLeastRecentlyUsed) {
  fake_.hold = true;  // every decode still running when evicted, however fast the machine
  cache(fake_.function());
  auto analysis = open(files_[0], true);  // internal: never opened by the player
  auto b = open(files_[1]);
  auto c = open(files_[2]);
  auto d = open(files_[3]);
  EXPECT_EQ(cache_->session_ids(), (std::vector<std::uint32_t>{b->id(), c->id(), d->id()}));
  EXPECT_EQ(analysis->snapshot().error, "CANCELLED");
  EXPECT_FALSE(fs::exists(analysis->cache_file()));

  // Looking a session up counts as using it. The order of use becomes c, d, b, so e pushes out c.
  // The id list doesn't follow that order: b still comes first.
  cache_->find(b->id());  // b used again: c is now the oldest open one
  auto e = open(files_[4]);
  EXPECT_EQ(cache_->session_ids(), (std::vector<std::uint32_t>{b->id(), d->id(), e->id()}));
  EXPECT_FALSE(cache_->find(c->id()));
  EXPECT_FALSE(fs::exists(c->cache_file()));
}

// Covers three states: open and finished, open but still decoding, and finished or not but never
// opened. Only the first survives a release of its source file.
TEST_F(PcmCacheTest, ReleaseKeepsOpenFinishedSessionsAndStopsTheRest) {
  cache(fake_.function());
  auto done = open(files_[0]);
  wait_done(done);
  // Set only now, so the first session could finish while the next two are kept running.
  fake_.hold = true;
  auto decoding = open(files_[1]);
  auto unopened = open(files_[0], true, 44100);
  decoding->wait_info();

  // Spelled another way, resolved to the same file.
  auto other_spelling = (fs::path(files_[1]).parent_path() / ".." / "music" / "b.mp3").string();
  cache_->release_source(other_spelling);
  EXPECT_EQ(decoding->snapshot().error, "CANCELLED");
  // Checked without waiting: the decoder must already have let go of the file when release_source
  // returns.
  EXPECT_TRUE(decoding->job()->finished());
  EXPECT_FALSE(cache_->find(decoding->id()));

  cache_->release_source(files_[0]);
  EXPECT_TRUE(cache_->find(done->id()));
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(done->read_frames(0, 4800, bytes));
  EXPECT_FALSE(cache_->find(unopened->id()));
}

// Opening succeeds even when decoding fails; the error shows up in the session's snapshot. The
// failed session isn't handed out again, so the second open takes a new id, and after UINT32_MAX
// that is 1, not 0.
TEST_F(PcmCacheTest, IdsWrapPastZeroAndFailuresAreNotReused) {
  fake_.error = "FFMPEG_MISSING";
  cache(fake_.function());
  cache_->set_next_id(UINT32_MAX);
  auto last = open(files_[0]);
  EXPECT_EQ(last->id(), UINT32_MAX);
  last->wait_info();
  EXPECT_EQ(last->snapshot().error, "FFMPEG_MISSING");
  auto next = open(files_[0]);
  EXPECT_EQ(next->id(), 1u);
}

// The limit is 1320 seconds, 10560000 frames at 8000 Hz. The fake sends 8192 frames a block, so
// block 1290 crosses it at 10567680, well short of the 10630000 on offer. The reported duration
// stays at one second, so only the frame count can trigger the stop.
TEST_F(PcmCacheTest, StopsAtTheLengthLimit) {
  fake_.frames = 8000 * 1320 + 70000;
  cache(fake_.function());
  auto s = open(files_[0], false, 8000);
  wait_done(s);
  auto snap = s->snapshot();
  EXPECT_EQ(snap.error, "TOO_LONG");
  EXPECT_FALSE(snap.done);
  EXPECT_GT(snap.decoded_frames, 8000u * 1320);
  EXPECT_LT(snap.decoded_frames, fake_.frames);
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(s->read_frames(0, 1000, bytes));  // what was written stays readable
}

// A file size limit plays the full disk: 100000 frames need 800000 bytes, but only 100000 may be
// written. SIGXFSZ would end the process by default; once ignored, the write fails with an error
// instead.
TEST_F(PcmCacheTest, AFullDiskFailsTheSession) {
  fake_.frames = 100000;
  cache(fake_.function());
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit before {};
  ::getrlimit(RLIMIT_FSIZE, &before);
  // Copies the hard limit too and lowers only the soft one, so the old value can be set again
  // afterwards.
  struct rlimit small = before;
  small.rlim_cur = 100000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto s = open(files_[0]);
  wait_done(s);
  ::setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_EQ(s->snapshot().error, "FILE_SAVE_FAILED");
  // The failure is recorded first; the decoder thread then unwinds and lets go of the job.
  EXPECT_TRUE(s->job()->wait_exit(20s));
}

// The test holds the gate itself, so background sessions can't start decoding. The run count shows
// whether the decode function was entered at all.
TEST_F(PcmCacheTest, BackgroundSessionsWaitAtTheGate) {
  cache(fake_.function());
  ASSERT_TRUE(analysis_gate_acquire([] { return false; }));
  // Cancelled while waiting: ends without decoding.
  auto waiting = *cache_->open(files_[0], 48000, true, true);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fake_.runs.load(), 0);
  cache_->remove_unopened(waiting->id());
  EXPECT_TRUE(waiting->job()->wait_exit(2s));
  EXPECT_EQ(waiting->snapshot().error, "CANCELLED");

  // Lifted by the player's open of the same file: decodes at once, the gate still held.
  auto background = *cache_->open(files_[1], 48000, true, true);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(background->decoded_frames(), 0u);
  // The player joins the waiting session instead of starting a second one. The count below stays
  // at 1: the cancelled session never ran, and this one ran once for both.
  auto player = open(files_[1]);
  EXPECT_EQ(player->id(), background->id());
  wait_done(player);
  EXPECT_TRUE(player->snapshot().done);
  EXPECT_EQ(fake_.runs.load(), 1);
  analysis_gate_release();
}

TEST_F(PcmCacheTest, RealDecodeSendsSpacedProgressAndEndsDone) {
  auto tone = testing::make_tone(root_.path() / "long.flac", 600).string();
  cache(default_decode_function());
  auto s = open(tone);
  wait_done(s);
  // events_ is read below without its lock, so the decoder has to be through first.
  ASSERT_TRUE(cache_->wait_idle(5s));
  auto snap = s->snapshot();
  ASSERT_TRUE(snap.done) << snap.error.value_or("");
  EXPECT_EQ(snap.total_frames, snap.decoded_frames);
  EXPECT_NEAR(static_cast<double>(*snap.total_frames), 600.0 * 48000, 48000);
  // The cache file is bare samples, 8 bytes a frame: about 230 MB for 600 seconds at 48000 Hz.
  EXPECT_EQ(fs::file_size(s->cache_file()), *snap.total_frames * 8);
  ASSERT_FALSE(events_.empty());
  // The cache spaces its sends 250 ms apart; the times here are taken on receipt, a moment
  // after each send, so two of them can come a little closer when one receipt was held up.
  for (std::size_t i = 1; i + 1 < events_.size(); ++i)
    EXPECT_GE(events_[i].first - events_[i - 1].first, 240ms);
  EXPECT_TRUE(events_.back().second.done);
  EXPECT_EQ(events_.back().second.total_frames, snap.total_frames);
  EXPECT_EQ(snap.info->codec, "flac");
  EXPECT_EQ(snap.info->native_rate, 44100u);
}

// Three bad inputs end in three ways: a video without sound gives NO_AUDIO_STREAM, a file cut
// short still ends done with what could be decoded, and garbage gives FFMPEG_FAILED. Only the
// start of that last error is compared.
TEST_F(PcmCacheTest, RealDecodeFailuresAndATruncatedFile) {
  auto video = root_.path() / "video.mp4";
  wc::testing::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=64x64", "-c:v", "mpeg4", video.string()});
  auto tone = testing::make_tone(root_.path() / "cut.mp3", 6);
  // Half of six seconds leaves about 144000 frames, inside the bounds of 48000 and 240000 checked
  // below.
  fs::resize_file(tone, fs::file_size(tone) / 2);
  auto garbage = root_.path() / "garbage.mp3";
  std::ofstream(garbage) << std::string(5000, 'x');
  cache(default_decode_function());

  auto no_audio = open(video.string());
  wait_done(no_audio);
  EXPECT_EQ(no_audio->snapshot().error, "NO_AUDIO_STREAM");

  auto cut = open(tone.string());
  wait_done(cut);
  auto snap = cut->snapshot();
  EXPECT_TRUE(snap.done);
  EXPECT_GT(snap.decoded_frames, 48000u);
  EXPECT_LT(snap.decoded_frames, 5u * 48000);

  auto bad = open(garbage.string());
  wait_done(bad);
  EXPECT_TRUE(bad->snapshot().error.value_or("").starts_with("FFMPEG_FAILED")) << bad->snapshot().error.value_or("");
}

TEST_F(PcmCacheTest, AnalysisDecodeAndItsSources) {
  fake_.frames = 48000;
  cache(fake_.function());
  auto track = pcm_decode_start(*cache_, files_[0], 48000, [] { return false; });
  ASSERT_TRUE(track);
  EXPECT_EQ(track->total_frames, 48000u);
  EXPECT_EQ(cache_->open_count(track->session->id()), 0u);
  PcmSessionSource source(track->session, track->total_frames);
  std::vector<float> buffer;
  // Reads are clipped at the end: from 47990 only 10 of the 100 frames are left, which is 20
  // floats in stereo. Starting exactly at the end succeeds with nothing, while a negative start
  // fails.
  EXPECT_TRUE(source.read_interleaved(47990, 100, buffer));
  EXPECT_EQ(buffer.size(), 20u);
  EXPECT_TRUE(source.read_interleaved(48000, 10, buffer));
  EXPECT_TRUE(buffer.empty());
  EXPECT_FALSE(source.read_interleaved(-1, 10, buffer));
  EXPECT_EQ(source.read_mono(0, 10)->size(), 10u);

  // 1500 seconds is over the 1320 limit, so the reported duration is enough to refuse the file
  // though the fake would send only 48000 frames.
  fake_.duration = 1500;
  EXPECT_FALSE(pcm_decode_start(*cache_, files_[1], 48000, [] { return false; }));
  EXPECT_EQ(cache_->session_ids().size(), 1u);  // the long file's unopened session is gone

  // Two mono chunks meet at frame 100. A read must lie within one chunk, and one from 190 is
  // clipped at 200 to 10 samples.
  ChunkSource chunks({{0, std::vector<float>(100, 1.f)}, {100, std::vector<float>(100, 2.f)}}, 48000, 200);
  EXPECT_TRUE(chunks.read_interleaved(100, 50, buffer));
  EXPECT_EQ(buffer, std::vector<float>(50, 2.f));
  EXPECT_FALSE(chunks.read_interleaved(90, 20, buffer));  // two chunks: not one piece
  EXPECT_TRUE(chunks.read_interleaved(190, 50, buffer));
  EXPECT_EQ(buffer.size(), 10u);
}

}  // namespace
}  // namespace wc::playback
