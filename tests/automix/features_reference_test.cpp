// The analyzer's batched and side-by-side loops against the plain formulas they stand for,
// compared bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "automix/analyzer.hpp"
#include "automix/fft.hpp"
#include "signals.hpp"

namespace {

using namespace wc::automix;

// Same bits, so that NaNs count as equal where both sides have one.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  // The sizes are compared first, so memcmp reads no further than either buffer. Comparing bytes
  // also tells 0.0 from -0.0, which == would not.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Weighted mean of five neighbours with weights that add up to 1. It reads from s and writes to a
// copy, so a smoothed value never feeds the next one. The first two and last two values stay as
// they were, and so does a series shorter than five.
std::vector<float> plain_smooth5(const std::vector<float>& s) {
  std::vector<float> out = s;
  for (std::size_t i = 2; s.size() > 4 && i + 2 < s.size(); ++i) {
    out[i] = 0.1f * s[i - 2] + 0.2f * s[i - 1] + 0.4f * s[i] + 0.2f * s[i + 1] + 0.1f * s[i + 2];
  }
  return out;
}

// Onset, bass and energy series of an undecimated 11,025 Hz signal, one frame at a time.
SegmentFeatures plain_frame_series(const std::vector<float>& x) {
  const double fs = 11025;
  // Hop 64, frame 512: 132,300 samples give 131,788 / 64 = 2059, plus 1 = 2060 frames. x must hold
  // at least 512 samples, or the unsigned subtraction wraps.
  const std::size_t frames = (x.size() - 512) / 64 + 1;
  FftPlan plan(512);
  const auto window = analysis_window(512);
  std::vector<float> windowed(512), spectrum(256), now(256), prev(256);
  std::vector<float> flux(frames), bassflux(frames);
  SegmentFeatures out;
  for (std::size_t m = 0; m < frames; ++m) {
    for (std::size_t i = 0; i < 512; ++i) windowed[i] = x[m * 64 + i] * window[i];
    plan.forward(windowed, spectrum);
    for (std::size_t i = 0; i < 256; ++i) now[i] = std::log1p(spectrum[i]);
    // Frame 0 has no predecessor, so its flux stays 0.
    if (m > 0) {
      double full = 0, bass = 0;
      for (std::size_t i = 1; i < 256; ++i) {
        const double f = static_cast<double>(i) * fs / 512;
        // Bins lie 11025 / 512 = 21.53 Hz apart: bin 1 weighs 0, bins 2 to 6 (43 to 129 Hz) weigh
        // 3, bins 7 to 232 weigh 1 and the rest 0.5.
        const float weight = f >= 35 && f < 150 ? 3.0f : f >= 150 && f < 5000 ? 1.0f : f >= 5000 ? 0.5f : 0.0f;
        // The argument order matters: std::max returns its first argument when the comparison is
        // false, so a NaN difference passes through. Swapped, it would turn into 0 and the
        // overflow case would no longer match.
        const float d = std::max(now[i] - prev[i], 0.0f);
        full += static_cast<double>(weight) * d;
        bass += static_cast<double>(f >= 35 && f < 150 ? 1.0f : 0.0f) * d;
      }
      flux[m] = static_cast<float>(full);
      bassflux[m] = static_cast<float>(bass);
    }
    std::swap(now, prev);
    double sum = 0;
    // The middle 64 samples of the frame. As the hop is also 64, the stretches of successive
    // frames join without gap or overlap.
    for (std::size_t c = 224; c < 288; ++c) sum += static_cast<double>(x[m * 64 + c]) * x[m * 64 + c];
    out.energy.push_back(static_cast<float>(sum / 64.0));
  }
  const auto s = plain_smooth5(flux);
  // 0.6 s is 103 hops of 5.8 ms, so half is 51 and a full window spans 103 values.
  const std::size_t half = static_cast<std::size_t>(0.6 / (64 / fs)) / 2;
  std::vector<double> prefix(frames + 1, 0.0);
  // Running sums turn each local mean into one subtraction. Once a NaN enters, every later prefix
  // is NaN too, and so is each onset whose window ends past it.
  for (std::size_t i = 0; i < frames; ++i) prefix[i + 1] = prefix[i] + s[i];
  for (std::size_t i = 0; i < frames; ++i) {
    // Taking min(i, half) away keeps lo from wrapping below 0. The window shrinks at both ends of
    // the series but holds at least the value itself, so the divisor is not 0.
    const std::size_t lo = i - std::min(i, half), hi = std::min(i + half + 1, frames);
    out.onset.push_back(std::max(static_cast<float>(s[i] - (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo)), 0.0f));
  }
  out.bass = plain_smooth5(bassflux);
  return out;
}

// Kicks with a stretch of digital silence (zero spectra), frame counts that fill no whole batch,
// and samples so large that a spectrum overflows to infinity (NaN differences).
TEST(AutomixFeatures, FrameSeriesEqualThePlainFormulas) {
  struct Case {
    const char* name;
    double seconds;
    std::size_t huge_at;  // 0: none
  };
  for (const auto& c : std::vector<Case>{{"kicks", 12, 0}, {"kicks, odd length", 12.0071, 0}, {"overflowing frame", 11.5, 40000}}) {
    auto x = wc::automix::testing::kicks({.rate = 11025, .seconds = c.seconds, .lead_in = 1.3});
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0, 0.01f);
    for (std::size_t i = 60000; i < x.size(); ++i) x[i] += noise(random);
    std::fill(x.begin() + 20000, x.begin() + 26000, 0.0f);
    // Some 300 samples of 3e37 add up past the largest float, about 3.4e38. Two such frames in a
    // row give infinity minus infinity, which is NaN.
    if (c.huge_at) std::fill(x.begin() + static_cast<std::ptrdiff_t>(c.huge_at), x.begin() + static_cast<std::ptrdiff_t>(c.huge_at) + 300, 3e37f);
    auto input = analysis_input(wc::automix::testing::MemorySource(x, 11025));
    ASSERT_TRUE(input) << c.name;
    const auto& got = input->segments.at(0);
    const auto expected = plain_frame_series(x);
    EXPECT_TRUE(same_bits(got.energy, expected.energy)) << c.name;
    EXPECT_TRUE(same_bits(got.bass, expected.bass)) << c.name;
    EXPECT_TRUE(same_bits(got.onset, expected.onset)) << c.name;
    // Makes sure that this case really produced NaNs; without them the comparisons above would
    // pass without testing that path.
    if (c.huge_at) {
      EXPECT_TRUE(std::any_of(got.onset.begin(), got.onset.end(), [](float v) { return std::isnan(v); }))
          << "the overflow reached the sums";
    }
  }
}

// Combs several at a time, against sample_at one position after another: lanes that end at
// different teeth, group remainders, and positions the fast lanes leave to the plain loop.
TEST(AutomixFeatures, CombMeansEqualThePlainLoop) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(0, 1);
  std::vector<float> series(3001);
  for (auto& v : series) v = value(random);
  struct Case {
    const char* name;
    double offset;
    double spacing;
    std::size_t count;
    double step;
    double limit;
  };
  for (const auto& c : std::vector<Case>{{"grid phases", 17, 0.5, 173, 86.13, 2999},
                                         {"pulse phases", 0, 1, 87, 86.9, 3000},
                                         {"limit inside", 3.25, 0.5, 9, 40.7, 1234.5},
                                         {"past the series", 0, 1, 8, 50, 3001},
                                         {"negative first", -1, 1, 8, 50, 2000},
                                         {"no tooth", 2990, 1, 6, 100, 2995},
                                         {"empty", 0, 1, 0, 10, 100}}) {
    std::vector<double> firsts;
    for (std::size_t i = 0; i < c.count; ++i) firsts.push_back(c.offset + static_cast<double>(i) * c.spacing);
    // The -7 is no possible mean of values from 0 to 1, so a comb left unwritten shows up.
    std::vector<double> means(c.count, -7);
    comb_means(CombSeries(series), firsts, c.step, c.limit, means);
    for (std::size_t p = 0; p < c.count; ++p) {
      double acc = 0;
      std::size_t n = 0;
      // Each position is computed from the first tooth, not by adding step repeatedly, since
      // accumulated rounding would change the bits. n ends as the number of teeth: in "no tooth",
      // the comb at 2990 takes one and stops at 3090, while the comb at 2995 is not below the
      // limit, takes none and expects 0.0.
      for (double x = firsts[p]; x < c.limit; x = firsts[p] + static_cast<double>(++n) * c.step) acc += sample_at(series, x);
      const double expected = n ? acc / static_cast<double>(n) : 0.0;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(means[p]), std::bit_cast<std::uint64_t>(expected)) << c.name << " comb " << p;
    }
  }
}

}  // namespace
