#pragma once
// The parts of the gapless boundary search that work on a decoded summary and the file's own
// bytes, and its per-file cache. Separate from the decode so that tests can drive each rule.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "automix/container_tags.hpp"
#include "automix/gapless.hpp"

namespace wc::automix {

inline constexpr std::size_t kGaplessWindowFrames = 3200;
inline constexpr std::size_t kGaplessCacheLimit = 512;
inline constexpr std::int64_t kMp3DecoderDelay = 529;
inline constexpr std::int64_t kAacFrame = 1024;

// What the decode tells about a file: the codec as FFmpeg names it, the first and the last
// 3200 stereo frames (interleaved; fewer for a shorter file), the decoded frame count and the
// rate of those frames.
struct GaplessSummary {
  std::string codec;
  std::vector<float> head;
  std::vector<float> tail;
  std::int64_t total = 0;
  double rate = 0.0;
};

using FrameRange = std::pair<std::int64_t, std::int64_t>;  // [start, end)

// Places the music of an iTunSMPB statement in `total` decoded frames.
std::optional<FrameRange> fit_itunsmpb(const ItunSmpb& smpb, std::int64_t total, std::int64_t frame_size,
                                       std::int64_t decoder_delay);
// Per frame the largest absolute sample (NaN passed over); a last incomplete frame is dropped.
std::vector<float> frame_peaks(std::span<const float> samples, std::size_t channels);

// The rules in their order of trust; each answers none when it cannot decide.
std::optional<FrameRange> gapless_edit_list_rule(const std::string& path, std::int64_t total, double rate);
std::optional<FrameRange> gapless_tag_rule(const std::string& path, std::int64_t total);
std::optional<FrameRange> gapless_silence_rule(const GaplessSummary& summary);

// The bounds for a decoded file: none when the decoded length is implausible for the file's
// size; otherwise the first rule that decides, checked, or the whole decode.
std::optional<GaplessBounds> gapless_bounds_of(const std::string& path, const GaplessSummary& summary);

// The process-wide cache keyed by `audio_file_signature`. A store into a full cache empties it
// first.
std::optional<GaplessBounds> gapless_cache_lookup(const std::string& signature);
void gapless_cache_store(const std::string& signature, const GaplessBounds& bounds);
std::size_t gapless_cache_size();
void gapless_cache_clear();

}  // namespace wc::automix
