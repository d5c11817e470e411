/*
 * Runs the background analysis of upcoming tracks against real audio files made with ffmpeg. The
 * fixture holds a store, a stop flag and options, and its run helper starts the worker on a thread
 * and waits for it. Results are judged by the entries in the store, by which windows of a decoded
 * track can be read, and by the process-wide decoder list and analysis gate that the worker must
 * leave free.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "automix/analyzer.hpp"
#include "automix/warm.hpp"
#include "core/clock.hpp"
#include "playback/analysis_gate.hpp"
#include "playback/decoder_job.hpp"
#include "playback/pcm_cache.hpp"
#include "testing/ffmpeg_run.hpp"
#include "testing/temp_root.hpp"

namespace {

using namespace wc::automix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Kicks at 120 BPM under a soft A, `seconds` long, at `rate`.
fs::path make_track(const fs::path& path, double seconds, int rate = 11025) {
  fs::create_directories(path.parent_path());
  wc::testing::run_ffmpeg({"-f", "lavfi", "-i",
                           "aevalsrc=exprs='0.5*sin(2*PI*60*t)*exp(-mod(t\\,0.5)*20)+0.05*sin(2*PI*440*t)':s=" +
                               std::to_string(rate) + ":d=" + std::to_string(seconds),
                           "-c:a", "flac", path.string()});
  return path;
}

std::size_t entry_count(AnalysisStore& store) {
  std::size_t n = 0;
  store.with_state([&](StoreState& s) { n = s.entries.size(); });
  return n;
}

// Takes seconds and asks for the matching frames. A failed read and an empty one both count as not
// readable; a shortened one passes.
bool readable(const wc::playback::SampleSource& source, double from, double to) {
  const double rate = source.sample_rate();
  auto read = source.read_mono(static_cast<std::int64_t>(from * rate), static_cast<std::uint64_t>((to - from) * rate));
  return read && !read->empty();
}

class WarmWorker : public ::testing::Test {
 protected:
  // Declared before the store so that it is destroyed after it, and the folder outlives its user.
  wc::testing::TempRoot root;
  AnalysisStore store{{.folder = root.path() / "AutoMix"}};
  std::atomic<bool> stop{false};
  // `pick` always takes the last of n choices, which makes the selection repeatable. `stop` reads
  // the fixture's flag at every call, so a test can end a worker that is already running.
  WarmOptions options{.pick = [](std::size_t n) { return n - 1; }, .stop = [this] { return stop.load(); }};

  // The jthread joins at the end of the scope, so this returns once the worker has finished and
  // its references to the parameters stay valid.
  void run(std::vector<std::string> candidates, const std::string& from) {
    std::jthread worker([&] { automix_store_run(store, candidates, {.from = from, .rate = 11025}, options); });
  }
};

TEST_F(WarmWorker, AnalysesAtMostFourCandidatesOrTwoFolderTracks) {
  std::vector<std::string> candidates;
  for (int i = 0; i < 6; ++i) candidates.push_back(make_track(root.path() / "list" / ("t" + std::to_string(i) + ".flac"), 12).string());
  run(candidates, "/elsewhere/playing.flac");
  EXPECT_EQ(entry_count(store), 4u);

  AnalysisStore folder_store({.folder = root.path() / "AutoMix2"});
  for (int i = 0; i < 3; ++i) make_track(root.path() / "album" / ("t" + std::to_string(i) + ".flac"), 12);
  make_track(root.path() / "album" / "Track.FLAC", 12);
  wc::testing::write_file(root.path() / "album" / "notes.txt", "not audio");
  // The four paths are t0, t1, t2 and Track.FLAC: the extension is matched without regard to case,
  // the playing track is counted and the text file is not. Without candidates the limit drops from
  // four to two.
  auto [paths, limit] = warm_sources({}, (root.path() / "album" / "t0.flac").string());
  EXPECT_EQ(paths.size(), 4u);
  EXPECT_EQ(limit, 2u);
  std::jthread([&] {
    automix_store_run(folder_store, {}, {.from = (root.path() / "album" / "t0.flac").string(), .rate = 11025}, options);
  }).join();
  EXPECT_EQ(entry_count(folder_store), 2u);
  folder_store.with_state([](StoreState& s) { EXPECT_FALSE(s.warm_running); });
}

TEST_F(WarmWorker, KeepsTheWindowsTheAnalyzerReads) {
  auto never = [] { return false; };
  // A 200 s track is decoded at full length, 200 × 11025 = 2205000 frames. The 400 s one below
  // keeps just the windows, so a read at 260 s fails.
  auto short_source = warm_decode(make_track(root.path() / "200.flac", 200).string(), 11025, never);
  ASSERT_TRUE(short_source);
  EXPECT_EQ(short_source->frame_count(), 200u * 11025);
  for (auto [from, to] : segment_plan(200)) EXPECT_TRUE(readable(*short_source, from, to)) << from;

  auto long_source = warm_decode(make_track(root.path() / "400.flac", 400).string(), 11025, never);
  ASSERT_TRUE(long_source);
  EXPECT_TRUE(readable(*long_source, 145.1, 254.9)) << "the middle window with its margin";
  EXPECT_FALSE(readable(*long_source, 260, 270));
  for (auto [from, to] : segment_plan(400)) EXPECT_TRUE(readable(*long_source, from, to)) << from;
}

// The warm decode and the session used in playback must lead to identical results, or a stored
// analysis would depend on which route made it.
TEST_F(WarmWorker, MatchesTheAnalysisOfADecodedSession) {
  auto path = make_track(root.path() / "t.flac", 20, 44100).string();
  auto warm = warm_decode(path, 44100, [] { return false; });
  ASSERT_TRUE(warm);
  wc::playback::PcmCache cache({.folder = root.path() / "pcm"});
  auto decoded = wc::playback::pcm_decode_start(cache, path, 44100, [] { return false; });
  ASSERT_TRUE(decoded);
  wc::playback::PcmSessionSource session(decoded->session, decoded->total_frames);
  auto from_warm = automix_analyze(*warm);
  auto from_session = automix_analyze(session);
  ASSERT_TRUE(from_warm && from_session);
  EXPECT_EQ(*from_warm, *from_session);
  EXPECT_NEAR(from_warm->bpm, 120, 0.5);
}

TEST_F(WarmWorker, AnHourLongTrackIsCutAndLeavesNoEntry) {
  auto path = root.path() / "hour.flac";
  // The hour of audio is cut short, so there is no full analysis to store. The track isn't marked
  // as failed either, which leaves it open to a later try.
  wc::testing::run_ffmpeg({"-f", "lavfi", "-i", "sine=f=440:sample_rate=8000:d=3600", "-c:a", "flac", path.string()});
  run({path.string()}, "/x/y.flac");
  EXPECT_EQ(entry_count(store), 0u);
  store.with_state([](StoreState& s) { EXPECT_TRUE(s.failed.empty()); });
}

TEST_F(WarmWorker, WaitsForRunningDecodersAndGivesUpAfterTwoMinutes) {
  auto path = make_track(root.path() / "t.flac", 12).string();
  wc::ManualClock clock;
  options.clock = &clock;
  // A job for an unrelated file is enough to keep the worker waiting, as the list of running
  // decoders is shared by the process.
  auto busy = std::make_shared<wc::playback::DecoderJob>("/somewhere/else.mp3");
  wc::playback::decoder_job_register(busy);
  std::atomic<bool> done{false};
  std::jthread worker([&] {
    automix_store_run(store, {path}, {.from = "/x/y.flac", .rate = 11025}, options);
    done = true;
  });
  auto waited = 0ms;
  // Time moves in steps of 250 ms and only while the worker waits on the clock, so `waited` is the
  // time the worker has seen. It must give up between 120 and 121 s.
  while (!done) {
    if (clock.waiters() == 0) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    EXPECT_LT(waited, 121s);
    clock.advance(250ms);
    waited += 250ms;
  }
  worker.join();
  // Left registered, the job would hold up the workers of later tests.
  wc::playback::decoder_job_unregister(busy);
  EXPECT_GE(waited, 120s);
  EXPECT_EQ(entry_count(store), 0u);
}

TEST_F(WarmWorker, AStopEndsTheDecodeAndFreesTheGate) {
  auto path = root.path() / "hour.flac";
  wc::testing::run_ffmpeg({"-f", "lavfi", "-i", "sine=f=440:sample_rate=8000:d=3600", "-c:a", "flac", path.string()});
  std::jthread worker([&] { automix_store_run(store, {path.string()}, {.from = "/x/y.flac", .rate = 44100}, options); });
  // A generous guard: on a loaded machine the decode may take a while to register.
  for (int i = 0; i < 60000 && wc::playback::active_decoders().empty(); ++i) std::this_thread::sleep_for(1ms);
  // The decode has to be under way here; a stop set earlier would not show that a running one is
  // ended.
  EXPECT_FALSE(wc::playback::active_decoders().empty());
  stop = true;
  worker.join();
  EXPECT_TRUE(wc::playback::active_decoders().empty());
  int checks = 0;
  // The callback allows one attempt and then gives up, so a gate still held makes the check fail
  // instead of hanging.
  wc::playback::AnalysisGateHold gate([&] { return checks++ > 0; });
  EXPECT_TRUE(gate.held()) << "the gate is free again";
  EXPECT_EQ(entry_count(store), 0u);
  store.with_state([](StoreState& s) { EXPECT_FALSE(s.warm_running); });
}

}  // namespace
