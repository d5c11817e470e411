/*
 * Checks how a crossfade between two tracks is planned, from the level measurements up to the
 * finished plan and the cache of measured files. Sound comes from generated 440 Hz tones whose
 * amplitude is a function of time, so the expected ends, starts and levels can be worked out by
 * hand. Small real files stand in for the tracks on disk because the cache keys on their
 * signatures, while a counting decoder hands out the matching tone. The cache outlives a single
 * test, so the planning tests clear it before they start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "automix/crossfade.hpp"
#include "playback/sample_source.hpp"
#include "testing/temp_root.hpp"

namespace {

using namespace wc::automix;
namespace fs = std::filesystem;

constexpr double kToneRate = 8000;

// Stereo made on the fly: amplitude(t) · sin(2π·440·t) on both channels.
class ToneSource final : public wc::playback::SampleSource {
 public:
  ToneSource(double seconds, std::function<double(double)> amplitude)
      : frames_(static_cast<std::uint64_t>(seconds * kToneRate)), amplitude_(std::move(amplitude)) {}
  double sample_rate() const override { return kToneRate; }
  std::uint64_t frame_count() const override { return frames_; }
  std::uint32_t channels() const override { return 2; }
  bool read_interleaved(std::int64_t start, std::uint64_t count, std::vector<float>& buffer) const override {
    // The buffer is emptied even when the read is refused. A range past the end is clipped, so a
    // read can succeed with fewer frames than asked, or with none.
    buffer.clear();
    if (start < 0) return false;
    auto first = static_cast<std::uint64_t>(start);
    auto end = std::min(frames_, first + count);
    for (auto f = first; f < end; ++f) {
      double t = static_cast<double>(f) / kToneRate;
      auto v = static_cast<float>(amplitude_(t) * std::sin(2 * M_PI * 440 * t));
      buffer.push_back(v);
      buffer.push_back(v);
    }
    return true;
  }
  // Gives nothing, so the levels expected below have to come from interleaved reads.
  std::optional<std::vector<float>> read_mono(std::int64_t, std::uint64_t) const override { return std::nullopt; }

 private:
  std::uint64_t frames_;
  std::function<double(double)> amplitude_;
};

double steady(double) { return 0.5; }

// Files exist (their signatures key the cache); their sound comes from `tracks`.
struct FakeTracks {
  wc::testing::TempRoot root;
  std::map<std::string, std::shared_ptr<const wc::playback::SampleSource>> tracks;
  // Counts calls to the decoder, including those that find no track; the cache test reads it to
  // tell a cached result from a fresh measurement.
  int decodes = 0;

  std::string add(const std::string& name, double seconds, std::function<double(double)> amplitude = steady) {
    auto path = (root.path() / name).string();
    // The content is just the name and is never decoded. The file must exist before planning so
    // that it has a signature.
    std::ofstream(path) << name;
    tracks[path] = std::make_shared<ToneSource>(seconds, std::move(amplitude));
    return path;
  }
  PlanDecode decode() {
    // The callback holds a pointer to this object and must not outlive it. It ignores the
    // requested rate and the cancel check: the tones are always at 8000 Hz, the rate `plan` asks
    // for.
    return [this](const std::string& path, std::uint32_t, const std::function<bool()>&) {
      ++decodes;
      auto found = tracks.find(path);
      return found == tracks.end() ? nullptr : found->second;
    };
  }
  std::optional<TransitionPlan> plan(const std::string& from, const std::string& to, double seconds) {
    return plan_crossfade(decode(), from, to, seconds, static_cast<std::uint32_t>(kToneRate), [] { return false; });
  }
};

class Crossfade : public ::testing::Test {
 protected:
  // Without this, entries left by an earlier test would upset the entry counts checked below.
  void SetUp() override { crossfade_cache_clear(); }
  FakeTracks fake;
};

TEST(CrossfadeLevels, BlocksSegmentsSmoothingAndBody) {
  ToneSource half(1.0, steady);  // sine of amplitude 0.5: mean square 0.125, -9.03 dB
  // A block of 400 frames is 50 ms, exactly 22 periods of 440 Hz, so each block has the full mean
  // square of the sine.
  auto levels = block_levels(half, 0, 8000, 400);
  ASSERT_EQ(levels.size(), 20u);
  EXPECT_NEAR(levels[0], -9.03, 0.05);
  // A last block counts only when more than half of it is there.
  EXPECT_EQ(block_levels(half, 0, 8000 - 200, 400).size(), 19u);
  // 7801 frames are 19 whole blocks and 201 frames, one more than half; the line above leaves
  // exactly 200, which is not enough.
  EXPECT_EQ(block_levels(half, 0, 8000 - 199, 400).size(), 20u);
  EXPECT_TRUE(block_levels(half, 0, 8000, 0).empty());

  ToneSource silent(1.0, [](double) { return 0.0; });
  // Silence gets a floor of -120 dB instead of the logarithm of zero.
  EXPECT_EQ(block_levels(silent, 0, 400, 400), std::vector<float>{-120});

  // Gaps of up to 15 blocks are bridged, 16 are not.
  std::vector<float> list(60, -100);
  list[2] = list[17] = -10;  // 15 apart: one segment
  list[33] = -20;            // 16 after the last: a new segment
  // With the threshold at -50, the -100 blocks count as silence and just indices 2, 17 and 33 are
  // loud.
  auto segments = level_segments(list, -50);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].first, 2u);
  EXPECT_EQ(segments[0].last, 17u);
  EXPECT_EQ(segments[1].first, 33u);
  EXPECT_FLOAT_EQ(segments[1].peak, -20);

  // The mean is of power, and the window shrinks at the ends.
  auto smooth = smooth_levels({-120, 0, -120}, 1);
  // The first window holds two blocks, of power 1e-12 and 1, so the mean is about 0.5 or -3 dB.
  // Averaging the decibels would give -60.
  EXPECT_NEAR(smooth[0], 10 * std::log10(0.5), 1e-4);
  EXPECT_NEAR(smooth[1], 10 * std::log10(1.0 / 3), 1e-4);

  std::vector<float> body(100);
  for (int i = 0; i < 100; ++i) body[i] = static_cast<float>(-i);
  EXPECT_FLOAT_EQ(body_level(body), -6);  // levels 0 … -69 kept; index 63 of 70 ascending
  // Nothing lies above the -70 cut, so the result is the cut itself, not an index into an empty
  // list.
  EXPECT_FLOAT_EQ(body_level({-80, -90}), -70);
}

TEST_F(Crossfade, FadeLengthFollowsTheRequestAndTheThirds) {
  struct Case {
    double out_seconds, in_seconds, asked;
    std::optional<double> fade;  // none: no plan
  } cases[] = {
      {120, 120, 0, std::nullopt},    // nothing asked
      {120, 120, 45, 30},             // at most 30 s
      {120, 120, 8, 8},
      {24, 120, 12, 8},               // a third of the mix end
      {120, 21, 12, 7},               // a third of what the incoming track has left
      {5, 120, 8, std::nullopt},      // a 5 s track
      {120, 5, 8, std::nullopt},
      {120, 120, 0.4, std::nullopt},  // below half a second
  };
  // The counter gives each case its own file names, so no case can be answered from another's
  // cached measurement.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    auto from = fake.add("out" + std::to_string(n) + ".flac", c.out_seconds);
    auto to = fake.add("in" + std::to_string(n) + ".flac", c.in_seconds);
    ++n;
    auto plan = fake.plan(from, to, c.asked);
    ASSERT_EQ(plan.has_value(), c.fade.has_value());
    if (!plan) continue;
    // When the fade is a third of the mix end, an end that is off by 0.06 s shifts it by 0.02 s,
    // which is why this tolerance is the tighter one.
    EXPECT_NEAR(plan->fade_duration, *c.fade, 0.02);
    EXPECT_NEAR(plan->outgoing_end, c.out_seconds, 0.06);
    // Start and end must differ by exactly the fade, however roughly the end was measured, so the
    // tolerance is nearly zero.
    EXPECT_NEAR(plan->outgoing_start, plan->outgoing_end - plan->fade_duration, 1e-9);
    EXPECT_EQ(plan->incoming_start, 0);
    EXPECT_EQ(plan->fade_out, FadeCurve::equal_power);
    EXPECT_EQ(plan->fade_in, FadeCurve::equal_power);
    EXPECT_EQ(plan->incoming_rate, 1);
    EXPECT_FALSE(plan->bass_swap_at);
  }
}

TEST_F(Crossfade, FindsTheEndOfTheMusicAndTheStartOfTheNext) {
  // Both helpers return a tone that switches between full level and silence at the given second,
  // capturing it by value because the lambda outlives the call.
  auto until = [](double end) { return [end](double t) { return t < end ? 0.5 : 0.0; }; };
  auto from = [](double start) { return [start](double t) { return t >= start ? 0.5 : 0.0; }; };
  struct Case {
    const char* what;
    double out_seconds;
    std::function<double(double)> out;
    double in_seconds;
    std::function<double(double)> in;
    std::optional<double> mix_end;
    double incoming_start;
  } cases[] = {
      {"trailing silence", 60, until(40), 60, steady, 40.05, 0},
      {"silent last 30 s: the window widens", 160, until(100), 60, steady, 100.05, 0},
      {"silent beyond 180 s: nothing found", 260, until(40), 60, steady, std::nullopt, 0},
      {"3 s lead-in", 60, steady, 60, from(3), 60, 2.97},
      {"silent incoming file", 60, steady, 60, [](double) { return 0.0; }, 60, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = fake.add("a" + std::to_string(n) + ".flac", c.out_seconds, c.out);
    auto b = fake.add("b" + std::to_string(n) + ".flac", c.in_seconds, c.in);
    ++n;
    auto plan = fake.plan(a, b, 6);
    ASSERT_EQ(plan.has_value(), c.mix_end.has_value());
    if (!plan) continue;
    // The expected end lies 0.05 s after the sound stops and the expected start 0.03 s before it
    // begins, so the plan errs towards keeping sound. A silent incoming file starts at 0 and still
    // gets a plan.
    EXPECT_NEAR(plan->outgoing_end, *c.mix_end, 0.06);
    EXPECT_NEAR(plan->incoming_start, c.incoming_start, 0.03);
  }
}

TEST_F(Crossfade, ATrackThatFadesOutByItselfIsFadedLinearly) {
  // The last 8 s sink from full level by `drop` dB.
  auto fading = [](double length, double drop) {
    // The level falls evenly in decibels: with a drop of 14, 4 s into the fade it is 7 dB down, an
    // amplitude of about 0.22 instead of 0.5. A drop of 0 is a steady tone.
    return [=](double t) {
      double into = t - (length - 8);
      return into <= 0 ? 0.5 : 0.5 * std::pow(10.0, -drop * into / 8 / 20);
    };
  };
  struct Case {
    double drop;
    FadeCurve curve;
  } cases[] = {{14, FadeCurve::linear}, {4, FadeCurve::equal_power}, {0, FadeCurve::equal_power}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drop);
    auto a = fake.add("fade" + std::to_string(n) + ".flac", 60, fading(60, c.drop));
    auto b = fake.add("next" + std::to_string(n) + ".flac", 60);
    ++n;
    auto tail = crossfade_tail(fake.decode(), a, 8000, [] { return false; });
    ASSERT_TRUE(tail);
    // Even 14 dB down, the ending still counts as music, so the mix end stays at the end of the
    // file and the curve alone changes.
    EXPECT_NEAR(tail->mix_end, 60, 0.06);
    auto plan = fake.plan(a, b, 6);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->fade_out, c.curve);
  }
}

TEST_F(Crossfade, APairPlannedAgainDecodesNothingAndTheCacheEmptiesWhenFull) {
  auto a = fake.add("a.flac", 40);
  auto b = fake.add("b.flac", 40);
  auto first = fake.plan(a, b, 6);
  ASSERT_TRUE(first);
  EXPECT_EQ(fake.decodes, 2);
  EXPECT_EQ(fake.plan(a, b, 6), first);
  EXPECT_EQ(fake.decodes, 2);
  // One entry for the end of the outgoing track and one for the start of the incoming one.
  EXPECT_EQ(crossfade_cache_size(), 2u);

  // A changed file is measured afresh.
  std::ofstream(a, std::ios::app) << "more";
  ASSERT_TRUE(fake.plan(a, b, 6));
  // One more decode, not two: the longer file has a new signature, while the other track is still
  // served from the cache.
  EXPECT_EQ(fake.decodes, 3);

  // A failed decode caches nothing.
  auto missing = (fake.root.path() / "missing.flac").string();
  // The file exists but has no entry in `tracks`, so the decoder returns null. Each of the two
  // attempts below decodes again, taking the count from 3 to 5.
  std::ofstream(missing) << "x";
  EXPECT_FALSE(fake.plan(missing, b, 6));
  EXPECT_FALSE(fake.plan(missing, b, 6));
  EXPECT_EQ(fake.decodes, 5);

  // 401 entries and more: the next insertion starts from an empty cache.
  crossfade_cache_clear();
  // Each file adds one entry. The cache may hold 401, because the check for more than 400 comes
  // before an insertion.
  for (int i = 0; i < 401; ++i) {
    ASSERT_TRUE(crossfade_head(fake.decode(), fake.add("h" + std::to_string(i), 6.5), 8000, [] { return false; }));
  }
  EXPECT_EQ(crossfade_cache_size(), 401u);
  // The 402nd file finds the cache over its limit, empties it and then stores itself, which leaves
  // one entry.
  ASSERT_TRUE(crossfade_head(fake.decode(), fake.add("h401", 6.5), 8000, [] { return false; }));
  EXPECT_EQ(crossfade_cache_size(), 1u);
}

}  // namespace
