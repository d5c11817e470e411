/*
 * Checks the FFT's magnitude spectrum against a directly summed DFT, then against signals whose
 * spectrum is known by hand. The window is checked by its values at a few positions, and the call
 * that applies it during the transform must equal multiplying first and transforming afterwards.
 * Only the DFT and hand-computed comparisons allow a tolerance on the spectrum; the two FFT paths
 * must agree exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "automix/fft.hpp"

namespace {

using wc::automix::analysis_window;
using wc::automix::FftPlan;

// 2*|X_k| of the plain DFT in long double, bins 1 .. N/2-1, bin 0 reported as 0.
std::vector<double> reference_spectrum(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<double> out(n / 2, 0.0);
  for (std::size_t k = 1; k < n / 2; ++k) {
    long double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // The phase repeats every n steps, so reducing k * i modulo n keeps the angle within one
      // turn and its rounding error small.
      long double phase = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>((k * i) % n) / n;
      re += x[i] * std::cos(phase);
      im += x[i] * std::sin(phase);
    }
    out[k] = static_cast<double>(2.0L * std::sqrt(re * re + im * im));
  }
  return out;
}

TEST(AutomixFft, MatchesTheDirectTransform) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1, 1);
  for (std::size_t size : {4u, 512u, 4096u}) {
    std::vector<float> x(size);
    for (auto& v : x) v = value(random);
    // Three values more than the N/2 bins, preset to -5, reveal a write past the end.
    std::vector<float> out(size / 2 + 3, -5.0f);
    FftPlan plan(size);
    plan.forward(x, out);
    auto expected = reference_spectrum(x);
    EXPECT_EQ(out[0], 0.0f);
    for (std::size_t k = 1; k < size / 2; ++k) EXPECT_NEAR(out[k], expected[k], 1e-5 * (1 + expected[k])) << size << " bin " << k;
    for (std::size_t k = size / 2; k < out.size(); ++k) EXPECT_EQ(out[k], -5.0f) << "written past N/2";
  }
}

TEST(AutomixFft, EdgeFrames) {
  const std::size_t n = 512;
  FftPlan plan(n);
  std::vector<float> out(n / 2);
  struct Case {
    const char* name;
    std::function<float(std::size_t)> sample;
    std::size_t peak_bin;  // 0: every bin 0
    double peak;
  };
  // A constant has energy in bin 0 alone, which is reported as 0, so its whole row is 0. The
  // cosine of amplitude 0.5 has |X| = 0.5 * 512 / 2 = 128 at bin 10, and the doubled output is
  // 256.
  const std::vector<Case> cases = {
      {"zeros", [](std::size_t) { return 0.0f; }, 0, 0},
      {"constant", [](std::size_t) { return 0.7f; }, 0, 0},
      {"cosine on bin 10", [](std::size_t i) { return static_cast<float>(0.5 * std::cos(2 * std::numbers::pi * 10 * i / 512.0)); }, 10,
       512 * 0.5},
  };
  for (const auto& c : cases) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = c.sample(i);
    plan.forward(x, out);
    for (std::size_t k = 0; k < n / 2; ++k) {
      double expected = k == c.peak_bin && c.peak_bin != 0 ? c.peak : 0.0;
      EXPECT_NEAR(out[k], expected, 1e-3) << c.name << " bin " << k;
    }
  }
}

TEST(AutomixFft, AnalysisWindowIsAScaledPeriodicHann) {
  auto w = analysis_window(512);
  ASSERT_EQ(w.size(), 512u);
  EXPECT_EQ(w[0], 0.0f);
  // The Hann curve is 1 in the middle and 0.5 at a quarter, each scaled by 2 * 0.8165. In the
  // periodic form the closing zero would be at index 512, so w[1] mirrors w[511].
  EXPECT_FLOAT_EQ(w[256], 2 * 0.8165f);
  EXPECT_FLOAT_EQ(w[128], 0.8165f);
  EXPECT_FLOAT_EQ(w[1], w[511]);
}

TEST(AutomixFft, WindowedFormEqualsTheWindowedFrame) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(-1, 1);
  for (std::size_t size : {512u, 4096u}) {
    // The seven leading samples make the frame start at an odd offset, so the windowed form cannot
    // count on an aligned start.
    std::vector<float> x(size + 7);
    for (auto& v : x) v = value(random);
    const auto window = analysis_window(size);
    std::vector<float> frame(size);
    for (std::size_t i = 0; i < size; ++i) frame[i] = x[i + 7] * window[i];
    FftPlan plan(size);
    std::vector<float> plain(size / 2), windowed(size / 2);
    plan.forward(frame, plain);
    plan.forward_windowed(std::span(x).subspan(7), window, windowed);
    EXPECT_EQ(windowed, plain) << size;
  }
}

}  // namespace
