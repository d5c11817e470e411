#pragma once
// The track analyzer: plain functions over a SampleSource, with no locks and no state. The
// input stage cuts the track into at most three segments, brings each down to about 11 kHz
// and computes its feature series; the later stages find levels, tempo, beat grids and key.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "automix/records.hpp"
#include "playback/sample_source.hpp"

namespace wc::automix {

struct SegmentFeatures {
  std::vector<float> onset;   // onset novelty per analysis frame
  std::vector<float> bass;    // smoothed bass flux per analysis frame
  std::vector<float> energy;  // mean square of each frame's centre 64 samples
  std::vector<float> chroma;  // 12 semitone energies per chroma frame (0 = C), concatenated
  double frame_t0 = 0;        // track time of analysis frame 0's centre
  double hop = 0;             // seconds between analysis frames
  double chroma_t0 = 0;
  double chroma_hop = 0;
};

using PitchHistogram = std::array<double, 36>;  // thirds of a semitone, bin 0 on C

struct AnalysisInput {
  double duration = 0;
  std::vector<SegmentFeatures> segments;  // those that yielded features, in plan order
  PitchHistogram pitch{};
};

// The segments of a track of `duration` seconds: [0, D] up to 170 s, else the head
// [0, 75], the middle [D/2 - 15, D/2 + 15] and the tail [D - 90, D].
std::vector<std::pair<double, double>> segment_plan(double duration);
// round(rate / 11025), 1 when that is below 2.
std::uint32_t decimation_factor(double rate);
// Features of every readable segment; none when the source is not analysable or no segment
// yields features.
std::optional<AnalysisInput> analysis_input(const playback::SampleSource& source);

struct Levels {
  double body = -70;
  double threshold = -60;
  double music_start = 0;
  double audible_end = 0;
};
Levels estimate_levels(std::span<const SegmentFeatures> segments, double duration);
std::optional<double> music_start_time(const SegmentFeatures& head, double threshold);

struct Tempo {
  double bpm = 0;
  double clarity = 0;
};
// Value of a series at a fractional index, linearly interpolated; 0 outside. Inline: the
// tempo and grid searches call it for every comb tooth.
inline double sample_at(std::span<const float> series, double x) {
  if (!std::isfinite(x) || x < 0) return 0;
  double floor = std::floor(x);
  if (floor >= static_cast<double>(series.size())) return 0;
  auto i = static_cast<std::size_t>(floor);
  if (i + 1 >= series.size()) return series[i];
  double frac = x - floor;
  return series[i] + (static_cast<double>(series[i + 1]) - series[i]) * frac;
}
// A series made ready for comb_means: every value and its difference to the next in f64, as
// sample_at forms them, side by side (one load gives both).
struct CombSeries {
  explicit CombSeries(std::span<const float> values);
  std::span<const float> series;
  std::vector<double> pairs;
};
// For every first position: the mean of sample_at(series, first + n·step) over n = 0, 1, …
// while the position is below `limit` (0 when there is none), summed in order of n. The
// comb searches of the tempo check and the beat grids evaluate thousands of these.
void comb_means(const CombSeries& series, std::span<const double> firsts, double step, double limit,
                std::span<double> means);
// Doubles below 70, then halves at 180 or more.
double fold_tempo(double bpm);
double pulse_score(std::span<const SegmentFeatures> segments, double bpm);
std::optional<Tempo> estimate_tempo(std::span<const SegmentFeatures> segments);

struct GridAnchor {
  double downbeat = 0;
  double period = 0;
};
std::vector<double> zscore(std::span<const double> values);
std::optional<AutoMixGrid> analyze_beat_grid(const SegmentFeatures& segment, double window_start,
                                             double window_end, double period,
                                             std::optional<GridAnchor> anchor);
struct Grids {
  std::optional<AutoMixGrid> head;
  std::optional<AutoMixGrid> tail;
};
Grids reconcile_grids(const SegmentFeatures& head_segment, const SegmentFeatures& tail_segment, double duration,
                      double period);

struct KeyEstimate {
  std::int64_t key = kNoKey;
  double clarity = 0;
};
KeyEstimate estimate_key(const PitchHistogram& histogram);

// The end of the intro: the first beat of the head grid from which eight beats in a row
// average at most 3 dB below the body level; the music start without a head grid.
double find_intro_end(const std::optional<AutoMixGrid>& head, double music_start, double body_level);

// The whole analysis; none when the track cannot be analysed.
std::optional<AutoMixAnalysis> automix_analyze(const playback::SampleSource& source);

}  // namespace wc::automix
