// The filter runs over many outputs side by side: the input is split into its `factor` phases,
// so for one tap the neighbouring outputs read neighbouring samples and the compiler can use
// vector lanes. Each output still sums its products in tap order, so the values are the same
// as those of the plain one-output-at-a-time loop, bit for bit.
#include "automix/decimate.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace wc::automix {
namespace {
// Eight floats: two vector registers of SSE2, one of AVX2 in the clone made for it.
using Lanes = float __attribute__((vector_size(32)));
constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(float);
constexpr std::size_t kLaneGroups = 4;
constexpr std::size_t kBlock = kLanes * kLaneGroups;  // outputs formed together
}  // namespace

std::vector<float> lowpass_taps(std::uint32_t factor) {
  const std::size_t span = 16 * static_cast<std::size_t>(factor);
  const double cutoff = 0.45 / factor;
  std::vector<float> taps(span + 1);
  float sum = 0;
  for (std::size_t k = 0; k <= span; ++k) {
    double d = static_cast<double>(k) - 8.0 * factor;
    double ideal = d == 0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * d) / (std::numbers::pi * d);
    double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(span));
    taps[k] = static_cast<float>(ideal * hann);
    sum += taps[k];
  }
  if (sum != 0) {
    for (auto& tap : taps) tap /= sum;
  }
  return taps;
}

// The AVX2 version differs only in the width of its vector steps (no fused multiply-add), so
// its values are the same.
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
std::size_t decimate(std::span<const float> input, std::uint32_t factor, std::span<const float> taps,
                     std::vector<float>& output) {
  const std::size_t length = taps.size();
  if (factor == 0 || length == 0 || input.size() < length) return 0;
  const std::size_t count = (input.size() - length) / factor + 1;
  // Phase p holds input[i*factor + p]; output m's tap k reads phase k % factor at m + k / factor.
  const std::size_t width = count + (length - 1) / factor;
  auto phases = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(factor) * width);
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t from = i * factor;
    const std::size_t n = std::min<std::size_t>(factor, input.size() - std::min(from, input.size()));
    for (std::size_t p = 0; p < n; ++p) phases[p * width + i] = input[from + p];
  }
  std::vector<const float*> tap_rows(length);
  for (std::size_t k = 0; k < length; ++k) tap_rows[k] = phases.get() + (k % factor) * width + k / factor;

  output.reserve(output.size() + count);
  std::size_t m = 0;
  for (; m + kBlock <= count; m += kBlock) {
    Lanes acc[kLaneGroups] = {};
    for (std::size_t k = 0; k < length; ++k) {
      const float* row = tap_rows[k] + m;
      const float h = taps[k];
#pragma GCC unroll 8
      for (std::size_t g = 0; g < kLaneGroups; ++g) {
        Lanes x;
        std::memcpy(&x, row + g * kLanes, sizeof x);
        acc[g] += x * h;
      }
    }
    float values[kBlock];
    std::memcpy(values, acc, sizeof acc);
    output.insert(output.end(), values, values + kBlock);
  }
  for (; m < count; ++m) {
    float acc = 0;
    for (std::size_t k = 0; k < length; ++k) acc += tap_rows[k][m] * taps[k];
    output.push_back(acc);
  }
  return count;
}

}  // namespace wc::automix
