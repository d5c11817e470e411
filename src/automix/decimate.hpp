#pragma once
// The analyzer's decimation: a Hann-windowed low-pass FIR of 16F + 1 taps and the filter run
// that keeps every F-th output only.
#include <cstdint>
#include <span>
#include <vector>

namespace wc::automix {

// The 16F + 1 taps for a decimation by `factor` (cutoff 0.45 / F), normalised to a sum of 1.
std::vector<float> lowpass_taps(std::uint32_t factor);

// Appends y[m] = sum over k of input[m*factor + k] * taps[k] for every m whose taps lie inside
// `input`, each sum formed in float in tap order; answers how many outputs were appended.
std::size_t decimate(std::span<const float> input, std::uint32_t factor, std::span<const float> taps,
                     std::vector<float>& output);

}  // namespace wc::automix
