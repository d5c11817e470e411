#pragma once
// Signals the analyzer tests make: kick patterns at a known tempo, and a mono in-memory
// sample source that can fail or end early where a test says.
#include <cstdint>
#include <optional>
#include <vector>

#include "playback/sample_source.hpp"

namespace wc::automix::testing {

struct KickPattern {
  double rate = 44100;
  double seconds = 30;
  double bpm = 120;
  double lead_in = 0;       // silence before the first kick
  double tail_silence = 0;  // silence after the last kick
  int accent_every = 0;     // every n-th kick louder (the first one included); 0: none
  double accent_gain = 2;   // amplitude factor of the louder kicks
};
std::vector<float> kicks(const KickPattern& pattern);

class MemorySource final : public playback::SampleSource {
 public:
  MemorySource(std::vector<float> samples, double rate) : samples_(std::move(samples)), rate_(rate) {}
  double sample_rate() const override { return rate_; }
  std::uint64_t frame_count() const override { return frames_ ? *frames_ : samples_.size(); }
  std::uint32_t channels() const override { return channels_; }
  bool read_interleaved(std::int64_t, std::uint64_t, std::vector<float>&) const override { return false; }
  std::optional<std::vector<float>> read_mono(std::int64_t start, std::uint64_t count) const override;

  std::optional<std::uint64_t> frames_;  // claimed frame count (default: the samples')
  std::uint32_t channels_ = 1;
  // Reads touching [fail_from, fail_to) fail.
  std::uint64_t fail_from = 0, fail_to = 0;

 private:
  std::vector<float> samples_;
  double rate_;
};

}  // namespace wc::automix::testing
