/*
 * Synthesizes kick-drum audio as decaying sine bursts and serves stretches of a sample vector,
 * with a settable range in which reads fail.
 */
#include "signals.hpp"

#include <cmath>
#include <numbers>

namespace wc::automix::testing {

std::vector<float> kicks(const KickPattern& p) {
  const auto total = static_cast<std::size_t>(p.seconds * p.rate);
  std::vector<float> out(total, 0.0f);
  const double period = 60.0 / p.bpm;
  const double last = p.seconds - p.tail_silence;
  int index = 0;
  // Each start comes from the index, not from a running sum, so rounding errors don't build up
  // over a long pattern.
  for (double t = p.lead_in; t < last; t = p.lead_in + period * ++index) {
    double gain = (p.accent_every > 0 && index % p.accent_every == 0) ? p.accent_gain : 1.0;
    auto first = static_cast<std::size_t>(t * p.rate);
    // The burst is cut at `last`, so the tail silence holds no leftover decay.
    auto length = static_cast<std::size_t>(std::min(0.2, last - t) * p.rate);
    for (std::size_t i = 0; i < length && first + i < total; ++i) {
      double s = static_cast<double>(i) / p.rate;
      double body = std::sin(2 * std::numbers::pi * 60 * s) * std::exp(-s / 0.05);
      double click = std::sin(2 * std::numbers::pi * 1800 * s) * std::exp(-s / 0.004);
      out[first + i] += static_cast<float>(0.25 * gain * (body + 0.3 * click));
    }
  }
  return out;
}

std::optional<std::vector<float>> MemorySource::read_mono(std::int64_t start, std::uint64_t count) const {
  if (start < 0) return std::nullopt;
  auto from = static_cast<std::uint64_t>(start);
  // Both ranges are half-open: with fail_from 100, a read of 50 frames at 50 succeeds and one of
  // 51 fails. Past the end the answer is an empty vector, not nullopt.
  if (fail_to > fail_from && from < fail_to && from + count > fail_from) return std::nullopt;
  if (from >= samples_.size()) return std::vector<float>{};
  auto to = std::min<std::uint64_t>(from + count, samples_.size());
  return std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(from),
                            samples_.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace wc::automix::testing
