/*
 * Checks the track analysis on synthetic audio and on hand-set grids and histograms, so that
 * expected times, tempos and levels can be worked out by hand. Samples go into a MemorySource,
 * whose claimed length, channel count or failing range a test may then change. analysis_input
 * turns the source into segments of onset, energy and chroma frames, and estimate_tempo reads
 * those segments. automix_analyze runs from source to finished result. The smaller steps, such as
 * tempo folding, the intro end search and the key estimate, are called directly. No test depends
 * on another.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "automix/analyzer.hpp"
#include "signals.hpp"

namespace {

using namespace wc::automix;
namespace mix_testing = wc::automix::testing;
using wc::automix::testing::KickPattern;
using wc::automix::testing::MemorySource;

TEST(AutomixInput, DecimationAndSegmentPlans) {
  struct RateCase {
    double rate;
    std::uint32_t factor;
  };
  // The expected factors equal rate / 11025 rounded to the nearest whole number, and at least 1:
  // 96000 / 11025 = 8.7 gives 9, 16000 / 11025 = 1.45 gives 1.
  for (auto [rate, factor] : std::vector<RateCase>{{44100, 4}, {48000, 4}, {22050, 2}, {16000, 1}, {8000, 1}, {96000, 9}}) {
    EXPECT_EQ(decimation_factor(rate), factor) << rate;
  }
  using Plan = std::vector<std::pair<double, double>>;
  EXPECT_EQ(segment_plan(170), (Plan{{0, 170}}));
  // Just over 170 s the track is cut into three overlapping parts: the first 75 s, 30 s around the
  // middle (85.05 - 15 to 85.05 + 15) and the last 90 s (from 170.1 - 90 = 80.1).
  auto plan = segment_plan(170.1);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0], (std::pair<double, double>{0, 75}));
  EXPECT_NEAR(plan[1].first, 70.05, 1e-9);
  EXPECT_NEAR(plan[1].second, 100.05, 1e-9);
  EXPECT_NEAR(plan[2].first, 80.1, 1e-9);
}

TEST(AutomixInput, RejectedInputs) {
  struct Case {
    const char* name;
    double rate;
    std::size_t frames;
    std::uint32_t channels = 1;
  };
  // Each case breaks one rule. The two bad rates come with 5 s and 3 s of samples, so length is
  // not what refuses them. 22050 frames at 11025 Hz are exactly 2 s, and a track must be longer
  // than that.
  for (const auto& c : std::vector<Case>{{"7999 Hz", 7999, 7999 * 5},
                                         {"400001 Hz", 400001, 400001 * 3},
                                         {"no frames", 44100, 0},
                                         {"exactly 2 s", 11025, 22050},
                                         {"no channels", 11025, 11025 * 5, 0}}) {
    MemorySource source(std::vector<float>(c.frames, 0.1f), c.rate);
    source.channels_ = c.channels;
    EXPECT_FALSE(analysis_input(source)) << c.name;
  }
}

TEST(AutomixInput, ShortestSegmentAfterDecimation) {
  // The source claims 3 s but its reads end early: what was read is used.
  for (auto [samples, expected_frames] : std::vector<std::pair<std::size_t, std::size_t>>{{4096, 0}, {4097, 57}}) {
    std::vector<float> x(samples);
    for (std::size_t i = 0; i < samples; ++i) x[i] = static_cast<float>(std::sin(i * 0.3));
    MemorySource source(x, 11025);
    // The claimed 3 s pass the length check, while 4097 samples are only 0.37 s. The limit tested
    // here is thus on the samples actually read: 4096 are too few, one more is enough.
    source.frames_ = 11025 * 3;
    auto input = analysis_input(source);
    if (expected_frames == 0) {
      EXPECT_FALSE(input) << samples;
      continue;
    }
    ASSERT_TRUE(input);
    EXPECT_EQ(input->segments[0].onset.size(), expected_frames);
    EXPECT_EQ(input->segments[0].chroma.size(), 12u);
  }
}

TEST(AutomixInput, NonFiniteSamplesBecomeSilence) {
  auto x = mix_testing::kicks({.rate = 11025, .seconds = 12});
  auto zeroed = x;
  // At 11025 Hz the factor is 1, so nothing spreads the bad sample to its neighbours and the
  // result must equal that of a zero exactly.
  x[30000] = NAN;
  zeroed[30000] = 0;
  auto with_nan = analysis_input(MemorySource(x, 11025));
  auto with_zero = analysis_input(MemorySource(zeroed, 11025));
  ASSERT_TRUE(with_nan && with_zero);
  EXPECT_EQ(with_nan->segments[0].onset, with_zero->segments[0].onset);
  EXPECT_EQ(with_nan->segments[0].energy, with_zero->segments[0].energy);

  // Decimated, the outputs around the bad sample are zero and all stay finite.
  auto y = mix_testing::kicks({.rate = 44100, .seconds = 12});
  // 200001 is no multiple of the factor 4, so taking every fourth sample would miss it. It gets
  // into the outputs only through the samples combined around them.
  y[200001] = NAN;
  auto decimated = analysis_input(MemorySource(y, 44100));
  ASSERT_TRUE(decimated);
  for (float v : decimated->segments[0].energy) ASSERT_TRUE(std::isfinite(v));
}

TEST(AutomixInput, FailedMiddleReadKeepsHeadAndTail) {
  MemorySource source(std::vector<float>(200 * 11025, 0.01f), 11025);
  // 200 s are planned as 0-75, 85-115 and 110-200 s. One unreadable frame at 100 s lies in the
  // middle part alone, so that part is dropped and the tail moves up to index 1.
  source.fail_from = 100 * 11025;
  source.fail_to = 100 * 11025 + 1;
  auto input = analysis_input(source);
  ASSERT_TRUE(input);
  ASSERT_EQ(input->segments.size(), 2u);
  EXPECT_NEAR(input->segments[0].frame_t0, 256.0 / 11025, 1e-9);
  EXPECT_NEAR(input->segments[1].frame_t0, 110 + 256.0 / 11025, 1e-9);
}

TEST(AutomixTempo, KicksAt120Bpm) {
  auto x = mix_testing::kicks({.rate = 44100, .seconds = 30});
  auto input = analysis_input(MemorySource(x, 44100));
  ASSERT_TRUE(input);
  auto tempo = estimate_tempo(input->segments);
  ASSERT_TRUE(tempo);
  EXPECT_NEAR(tempo->bpm, 120, 0.2);
  EXPECT_GT(tempo->clarity, 6);
}

TEST(AutomixTempo, Folding) {
  // Tempos are doubled or halved until they are at least 70 and below 180: 400 goes to 200 and
  // then 100, 180 itself becomes 90, and 70 stays.
  for (auto [in, out] : std::vector<std::pair<double, double>>{{62, 124}, {185, 92.5}, {180, 90}, {70, 70}, {35, 70}, {400, 100}}) {
    EXPECT_DOUBLE_EQ(fold_tempo(in), out) << in;
  }
  // Between two entries the value is interpolated. Past the last entry its value holds for less
  // than one step (1.5 gives 3); from index 2, the list's size, and below 0 the answer is 0.
  EXPECT_DOUBLE_EQ(sample_at(std::vector<float>{1, 3}, 0.5), 2);
  EXPECT_DOUBLE_EQ(sample_at(std::vector<float>{1, 3}, 1.5), 3);
  EXPECT_DOUBLE_EQ(sample_at(std::vector<float>{1, 3}, 2), 0);
  EXPECT_DOUBLE_EQ(sample_at(std::vector<float>{1, 3}, -0.1), 0);
}

TEST(AutomixGrid, AccentedKicksGiveTheDownbeat) {
  // The first (louder) kick a little after the start, so that the intro window holds it.
  auto x = mix_testing::kicks({.rate = 44100, .seconds = 30, .lead_in = 0.25, .accent_every = 4});
  auto analysis = automix_analyze(MemorySource(x, 44100));
  ASSERT_TRUE(analysis && analysis->head);
  const auto& g = *analysis->head;
  EXPECT_NEAR(g.period, 0.5, 0.002);
  // The downbeat may be given for any bar, so its distance from the first loud kick is taken in
  // bars of 2 s. Only what is left beside a whole number counts, turned back into seconds.
  double bars = (g.downbeat - 0.25) / 2.0;  // a louder kick every 2 s
  EXPECT_LT(std::fabs(bars - std::round(bars)) * 2.0, 0.015) << g.downbeat;
  EXPECT_EQ(g.first_beat, 0);
  EXPECT_LT(g.jitter, 0.035);
  ASSERT_EQ(g.bar_scores.size(), 4u);
  // The scores belong to the four possible bar positions. Index 0 must win clearly, since it
  // stands for the downbeat already chosen.
  for (std::size_t r = 1; r < 4; ++r) EXPECT_GT(g.bar_scores[0], g.bar_scores[r] + 0.5);
  ASSERT_GE(g.energy.size(), 8u);
  // Twice the amplitude is 20 * log10(2) = 6.02 dB.
  EXPECT_NEAR(g.energy[0] - g.energy[1], 6.0, 3.5);  // twice the amplitude
}

TEST(AutomixAnalysis, FallBacksAndShortTracks) {
  auto silence = automix_analyze(MemorySource(std::vector<float>(30 * 11025, 0.0f), 11025));
  ASSERT_TRUE(silence);
  // The whole struct is compared, so every field except these two must keep its default value for
  // silence.
  AutoMixAnalysis expected;
  expected.duration = 30;
  expected.audible_end = 30;
  EXPECT_EQ(*silence, expected);

  EXPECT_FALSE(automix_analyze(MemorySource(std::vector<float>(2 * 44100, 0.1f), 44100)));
  auto short_one = automix_analyze(MemorySource(mix_testing::kicks({.rate = 44100, .seconds = 2.5}), 44100));
  ASSERT_TRUE(short_one);
  EXPECT_EQ(short_one->bpm, 0);
  EXPECT_FALSE(short_one->head || short_one->tail);
  EXPECT_GT(short_one->body_level, -70);

  // When no part can be read there is no result at all, unlike silence, which gives an analysis
  // with defaults.
  MemorySource unreadable(std::vector<float>(30 * 11025, 0.1f), 11025);
  unreadable.fail_from = 0;
  unreadable.fail_to = 30 * 11025;
  EXPECT_FALSE(automix_analyze(unreadable));
}

TEST(AutomixAnalysis, LongTrackSegmentsAndGridWindows) {
  auto x = mix_testing::kicks({.rate = 11025, .seconds = 200});
  auto input = analysis_input(MemorySource(x, 11025));
  ASSERT_TRUE(input);
  ASSERT_EQ(input->segments.size(), 3u);
  const double half_frame = 256.0 / 11025;
  EXPECT_NEAR(input->segments[0].frame_t0, half_frame, 1e-9);
  EXPECT_NEAR(input->segments[1].frame_t0, 85 + half_frame, 1e-9);
  EXPECT_NEAR(input->segments[2].frame_t0, 110 + half_frame, 1e-9);
  auto analysis = automix_analyze(MemorySource(x, 11025));
  ASSERT_TRUE(analysis && analysis->head && analysis->tail);
  // The head grid covers the first segment and the tail grid the last. The middle segment, 85 to
  // 115 s, gets no grid of its own.
  EXPECT_NEAR(analysis->head->start, half_frame, 0.01);
  EXPECT_NEAR(analysis->head->end, 75, 0.03);
  EXPECT_NEAR(analysis->tail->start, 110, 0.03);
  EXPECT_NEAR(analysis->tail->end, 200, 0.03);
  EXPECT_NEAR(analysis->bpm, 120, 0.2);
}

TEST(AutomixAnalysis, MusicStartAudibleEndAndIntroEnd) {
  auto x = mix_testing::kicks({.rate = 44100, .seconds = 60, .lead_in = 2.5, .tail_silence = 10});
  // A quiet first part: eight bars of soft kicks before the loud body.
  for (std::size_t i = static_cast<std::size_t>(2.5 * 44100); i < static_cast<std::size_t>(18.5 * 44100); ++i) x[i] *= 0.1f;
  auto analysis = automix_analyze(MemorySource(x, 44100));
  ASSERT_TRUE(analysis && analysis->head);
  EXPECT_GT(analysis->music_start, 2.3);
  EXPECT_LE(analysis->music_start, 2.5);
  EXPECT_NEAR(analysis->audible_end, 49.75, 0.1);  // the last kick at 49.5 s dies away
  // Eight beats average within 3 dB of the body from the last soft kick on (one beat at -20 dB).
  EXPECT_NEAR(analysis->intro_end, 18.0, 0.1);
  const auto& g = *analysis->head;
  // The intro end has to fall on a beat of the head grid, a whole number of periods from the
  // downbeat.
  double beats = (analysis->intro_end - g.downbeat) / g.period;
  EXPECT_NEAR(beats, std::round(beats), 1e-6);
}

TEST(AutomixAnalysis, IntroEndSearch) {
  AutoMixGrid g;
  g.downbeat = 10;
  g.period = 0.5;
  // The list starts two beats before the downbeat, so entry i lies at 10 + (i - 2) * 0.5 s. Entry
  // 12, the first loud one, is at 15 s. Eight beats from entry 11 average (-30 - 7 * 10) / 8 =
  // -12.5 dB, within 3 dB of -10, which gives 14.5 s. From entry 10 they average -15 dB, which is
  // too quiet.
  g.first_beat = -2;
  g.end = 75;
  g.energy = std::vector<float>(40, -30.0f);
  for (std::size_t i = 12; i < 40; ++i) g.energy[i] = -10.0f;
  struct Case {
    double music_start, body;
    double intro_end;
  };
  for (auto [start, body, end] : std::vector<Case>{
           {9, -10, 14.5},    // seven loud beats and one 20 dB softer average -12.5 dB
           {16, -10, 16},     // the first beat at or after the music start
           {9, 0, 75},        // never within 3 dB of the body: the window's end
           {0, -10, 75},      // the first beat lies eight beats before the list: the end
       }) {
    EXPECT_DOUBLE_EQ(find_intro_end(g, start, body), end) << start << " " << body;
  }
  // Without a grid there are no beats to search, so the music start is the answer.
  EXPECT_DOUBLE_EQ(find_intro_end(std::nullopt, 3.5, -10), 3.5);
}

TEST(AutomixKey, ProfilesAndTuning) {
  PitchHistogram c_major{};
  // Three bins make a semitone: divided by 3 these are 0, 2, 4, 5, 7, 9 and 11, the C major scale.
  // The next histogram moves each note up one bin, a third of a semitone, and must still give key
  // 0 with the same clarity.
  for (int bin : {0, 6, 12, 15, 21, 27, 33}) c_major[bin] = 1;
  PitchHistogram sharp{};
  for (int bin : {1, 7, 13, 16, 22, 28, 34}) sharp[bin] = 1;
  PitchHistogram flat{};
  flat.fill(1);
  for (const auto& [name, histogram, key, clarity] : std::vector<std::tuple<const char*, PitchHistogram, std::int64_t, double>>{
           {"C major", c_major, 0, 0.044}, {"a third sharp", sharp, 0, 0.044}, {"flat", flat, -1, 0}, {"empty", {}, -1, 0}}) {
    auto estimate = estimate_key(histogram);
    EXPECT_EQ(estimate.key, key) << name;
    EXPECT_NEAR(estimate.clarity, clarity, 0.001) << name;
  }
}

TEST(AutomixGrid, ZscoreOfFlatAndEmptySeries) {
  EXPECT_EQ(zscore(std::vector<double>{}), std::vector<double>{});
  // A flat series has no spread to divide by; it gives zeros, not NaN.
  EXPECT_EQ(zscore(std::vector<double>{2, 2, 2}), (std::vector<double>{0, 0, 0}));
  // Mean 2 and deviation 1, dividing by the count n. Dividing by n - 1 would give about -0.71 and
  // 0.71.
  auto z = zscore(std::vector<double>{1, 3});
  EXPECT_DOUBLE_EQ(z[0], -1);
  EXPECT_DOUBLE_EQ(z[1], 1);
}

}  // namespace
