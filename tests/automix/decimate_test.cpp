#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "automix/decimate.hpp"

namespace {

using wc::automix::decimate;
using wc::automix::lowpass_taps;

// The filter as written: one output at a time, its products summed in tap order.
std::vector<float> plain_decimation(const std::vector<float>& x, std::uint32_t factor, const std::vector<float>& h) {
  std::vector<float> y;
  for (std::size_t m = 0; m * factor + h.size() <= x.size(); ++m) {
    float acc = 0;
    for (std::size_t k = 0; k < h.size(); ++k) acc += x[m * factor + k] * h[k];
    y.push_back(acc);
  }
  return y;
}

TEST(AutomixDecimation, TapsAreAHannWindowedLowPassOfUnitSum) {
  for (std::uint32_t factor : {2u, 4u, 9u}) {
    auto h = lowpass_taps(factor);
    ASSERT_EQ(h.size(), 16u * factor + 1) << factor;
    float sum = 0;
    for (float tap : h) sum += tap;
    EXPECT_NEAR(sum, 1.0f, 1e-6f) << factor;
    EXPECT_EQ(h.front(), 0.0f) << factor;
    EXPECT_EQ(h.back(), 0.0f) << factor;
    for (std::size_t k = 0; k < h.size(); ++k) EXPECT_EQ(h[k], h[h.size() - 1 - k]) << factor << " " << k;
    // 0.45 / F cycles per sample passes at about half power; a tone at 0.6 / F is stopped.
    auto gain = [&](double cycles) {
      double re = 0, im = 0;
      for (std::size_t k = 0; k < h.size(); ++k) {
        re += h[k] * std::cos(2 * M_PI * cycles * k);
        im += h[k] * std::sin(2 * M_PI * cycles * k);
      }
      return std::hypot(re, im);
    };
    EXPECT_NEAR(gain(0.1 / factor), 1.0, 0.01) << factor;
    EXPECT_LT(gain(0.6 / factor), 0.01) << factor;
  }
}

// The blocked run gives the plain loop's values bit for bit, for every factor, whole and
// partial blocks, and inputs too short for one output.
TEST(AutomixDecimation, SameValuesAsThePlainLoop) {
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0, 0.5f);
  for (std::uint32_t factor : {2u, 3u, 4u, 5u, 9u}) {
    const auto h = lowpass_taps(factor);
    const std::size_t taps = h.size();
    for (std::size_t length : {taps - 1, taps, taps + factor - 1, taps + factor, taps + 16 * factor, taps + 31 * factor,
                               taps + 32 * factor + 1, taps + 63 * factor, std::size_t{20000}}) {
      std::vector<float> x(length);
      for (auto& v : x) v = noise(random);
      std::vector<float> y = {7.0f};  // what the caller holds already stays in front
      const std::size_t made = decimate(x, factor, h, y);
      auto expected = plain_decimation(x, factor, h);
      ASSERT_EQ(made, expected.size()) << factor << " " << length;
      expected.insert(expected.begin(), 7.0f);
      EXPECT_EQ(y, expected) << factor << " " << length;
    }
  }
}

}  // namespace
