#pragma once
// The crossfade planner: measures the loudness of the outgoing track's end and the incoming
// track's start in 0.05 s blocks, finds where the outgoing track's loud part ends and where the
// incoming track's music starts, and lays a fade of the asked length there. A track that fades
// out by itself is faded linearly. Each file is measured once as the outgoing and once as the
// incoming track per run (a process-wide cache keyed by the file's signature).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automix/transition_plan.hpp"

namespace wc::playback {
class SampleSource;
}

namespace wc::automix {

// The complete decode of a track at a rate (interleaved stereo), or none when it failed, was
// given up (`give_up` answers true) or is too long for analysis.
using PlanDecode = std::function<std::shared_ptr<const playback::SampleSource>(
    const std::string& path, std::uint32_t rate, const std::function<bool()>& give_up)>;

struct LevelSegment {
  std::size_t first = 0;
  std::size_t last = 0;
  float peak = -120;
  double seconds() const;
};

// dB of the mean square of both channels per block of `block_frames` from `first` to `end`;
// -120 for silence. A last partial block counts when it holds more than half a block.
std::vector<float> block_levels(const playback::SampleSource& source, std::uint64_t first, std::uint64_t end,
                                std::uint64_t block_frames);
// The 90th percentile of the levels above -70 dB; -70 when there are none.
float body_level(std::vector<float> levels);
// Mean power over i - radius … i + radius (inside the list), in dB.
std::vector<float> smooth_levels(const std::vector<float>& levels, std::size_t radius);
// Runs above `threshold`; gaps of up to 15 blocks are bridged.
std::vector<LevelSegment> level_segments(const std::vector<float>& levels, float threshold);

struct CrossfadeTail {
  double duration = 0;
  double audible_end = 0;
  double mix_end = 0;
  float body = 0;
  float floor = 0;
  bool natural_fade = false;
};

struct CrossfadeHead {
  double duration = 0;
  double music_start = 0;
  float body = 0;
  float floor = 0;
};

std::optional<CrossfadeTail> crossfade_tail(const PlanDecode& decode, const std::string& path, std::uint32_t rate,
                                            const std::function<bool()>& give_up);
std::optional<CrossfadeHead> crossfade_head(const PlanDecode& decode, const std::string& path, std::uint32_t rate,
                                            const std::function<bool()>& give_up);

// The plan, or none (`seconds` not above 0, a track under 6 s, a silent outgoing end, a fade
// under 0.5 s, a failed or given-up decode).
std::optional<TransitionPlan> plan_crossfade(const PlanDecode& decode, const std::string& from, const std::string& to,
                                             double seconds, std::uint32_t rate,
                                             const std::function<bool()>& give_up);

inline constexpr std::size_t kCrossfadeCacheLimit = 401;
std::size_t crossfade_cache_size();
void crossfade_cache_clear();

}  // namespace wc::automix
