// The analyzer's input stage: segment plan, reading, decimation to about 11 kHz, onset,
// bass and energy series per 64-sample hop, and chroma frames with the pitch histogram.
#include <cmath>
#include <cstring>
#include <memory>

#include "automix/analyzer.hpp"
#include "automix/decimate.hpp"
#include "automix/fft.hpp"
#include "automix/log1p.hpp"
#include "automix/numeric.hpp"

namespace wc::automix {
namespace {

using detail::trunc_sat;

constexpr std::size_t kFrame = 512;
constexpr std::size_t kHop = 64;
constexpr std::size_t kChromaFrame = 4096;
constexpr std::size_t kChromaHop = 2048;
constexpr std::uint64_t kReadPiece = 65536;

std::vector<float> smooth5(const std::vector<float>& s) {
  std::vector<float> out = s;
  if (s.size() <= 4) return out;
  for (std::size_t i = 2; i + 2 < s.size(); ++i) {
    out[i] = 0.1f * s[i - 2] + 0.2f * s[i - 1] + 0.4f * s[i] + 0.2f * s[i + 1] + 0.1f * s[i + 2];
  }
  return out;
}

// Spectra are taken for kBatch frames before their flux sums are formed, with the log
// magnitudes stored bin by bin (frame j of the batch in lane j + 1, the frame before it in lane
// 0): each frame's sums then run in a lane of their own, in bin order as before, while the
// batch's frames share every load and step.
constexpr std::size_t kBatch = 8;
constexpr std::size_t kLaneStride = 16;  // floats per bin in the batch table
using FloatQuad = float __attribute__((vector_size(16)));

// The onset, bass and energy series of a segment, taken batch by batch as its samples come in.
class FrameSeries {
 public:
  explicit FrameSeries(double fs) : fs_(fs), window_(analysis_window(kFrame)) {
    for (std::size_t i = 1; i < kBins; ++i) {
      double f = static_cast<double>(i) * fs / static_cast<double>(kFrame);
      if (f >= 35 && f < 150) {
        full_weight_[i] = 3.0f;
        bass_weight_[i] = 1.0f;
      } else if (f >= 150 && f < 5000) {
        full_weight_[i] = 1.0f;
      } else if (f >= 5000) {
        full_weight_[i] = 0.5f;
      }
    }
    // A bin of weight 0 adds +0.0 to a sum of non-negative terms, which leaves it as it is, so
    // the sums skip those bins while every difference is finite.
    for (std::size_t i = 1; i < kBins; ++i) {
      if (full_weight_[i] != 0) full_bins_.push_back(i);
      if (bass_weight_[i] != 0) bass_bins_.push_back(i);
    }
  }

  // Frames m0 … m0 + n − 1 (n ≤ kBatch), the first of them starting at `x`.
  void batch(const float* x, std::size_t n) {
    const std::size_t m0 = flux_.size();
    bool finite = prev_finite_;
    for (std::size_t j = 0; j < n; ++j) {
      plan_.forward_windowed({x + j * kHop, kFrame}, window_, spectrum_);
      float* row = logs_.data() + j * kBins;
      log1p_values(spectrum_, {row, kBins});
      // A magnitude is finite exactly when its logarithm is; x·0 is 0 for finite x only.
      FloatQuad zeros{};
      for (std::size_t i = 0; i < kBins; i += 4) {
        FloatQuad v;
        std::memcpy(&v, spectrum_.data() + i, sizeof v);
        zeros += v * 0.0f;
      }
      prev_finite_ = zeros[0] == 0 && zeros[1] == 0 && zeros[2] == 0 && zeros[3] == 0;
      for (std::size_t i = 0; i < kBins; ++i) lanes_[i * kLaneStride + j + 1] = row[i];
      finite &= prev_finite_;
    }
    flux_.resize(m0 + n);
    bassflux_.resize(m0 + n);
    if (finite) {
      std::array<double, kBatch> full{}, bass{};
      lane_sums(full_bins_, full_weight_, full);
      lane_sums(bass_bins_, bass_weight_, bass);
      for (std::size_t j = 0; j < n; ++j) {
        flux_[m0 + j] = static_cast<float>(full[j]);
        bassflux_[m0 + j] = static_cast<float>(bass[j]);
      }
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        frame_sums(logs_.data() + j * kBins, j == 0 ? prev_log_.data() : logs_.data() + (j - 1) * kBins, m0 + j);
      }
    }
    if (m0 == 0) flux_[0] = bassflux_[0] = 0;
    std::copy_n(logs_.data() + (n - 1) * kBins, kBins, prev_log_.data());
    for (std::size_t i = 0; i < kBins; ++i) lanes_[i * kLaneStride] = lanes_[i * kLaneStride + n];

    // Energies of the batch's frames: their centre samples lie side by side, 64 per frame.
    std::array<double, kBatch> sums{};
    const float* centre = x + 224;
    for (std::size_t c = 0; c < 64; ++c) {
#pragma GCC unroll 8
      for (std::size_t j = 0; j < kBatch; ++j) {
        if (j < n) sums[j] += static_cast<double>(centre[j * 64 + c]) * centre[j * 64 + c];
      }
    }
    for (std::size_t j = 0; j < n; ++j) energy_.push_back(static_cast<float>(sums[j] / 64.0));
  }

  std::size_t frames() const { return flux_.size(); }

  // The onset novelty and the smoothed bass flux of all frames, with the energies.
  void finish(SegmentFeatures& out) {
    const std::size_t frames = flux_.size();
    auto s = smooth5(flux_);
    double hop = static_cast<double>(kHop) / fs_;
    auto width = static_cast<std::size_t>(std::max<std::int64_t>(trunc_sat(0.6 / hop), 0));
    if (width < 4) width = 3;
    const std::size_t half = width / 2;
    std::vector<double> prefix(frames + 1, 0.0);
    for (std::size_t i = 0; i < frames; ++i) prefix[i + 1] = prefix[i] + s[i];
    out.onset.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      std::size_t lo = i - std::min(i, half);
      std::size_t hi = std::min(i + half + 1, frames);
      double mean = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
      out.onset[i] = std::max(static_cast<float>(s[i] - mean), 0.0f);
    }
    out.bass = smooth5(bassflux_);
    out.energy = std::move(energy_);
  }

 private:
  static constexpr std::size_t kBins = kFrame / 2;

  // The reference sums of one frame against the one before, for batches with a non-finite value.
  void frame_sums(const float* now, const float* prev, std::size_t m) {
    double full = 0, bass = 0;
    for (std::size_t i = 1; i < kBins; ++i) {
      float d = std::max(now[i] - prev[i], 0.0f);
      full += static_cast<double>(full_weight_[i]) * d;
      bass += static_cast<double>(bass_weight_[i]) * d;
    }
    flux_[m] = static_cast<float>(full);
    bassflux_[m] = static_cast<float>(bass);
  }

  // Frame j's sum over `bins` in lane j, in bin order.
  void lane_sums(const std::vector<std::size_t>& bins, const std::array<float, kBins>& weight,
                 std::array<double, kBatch>& sums) const {
    detail::DoubleLanes acc[kBatch / 2] = {};
    for (std::size_t i : bins) {
      const float* row = lanes_.data() + i * kLaneStride;
      const detail::DoubleLanes w = {weight[i], weight[i]};
#pragma GCC unroll 2
      for (std::size_t q = 0; q < kBatch / 4; ++q) {
        // std::max(now - prev, 0.0f) of four frames, each widened to double as before.
        FloatQuad now, prev;
        std::memcpy(&now, row + 4 * q + 1, sizeof now);
        std::memcpy(&prev, row + 4 * q, sizeof prev);
        FloatQuad d = now - prev;
        d = d < 0.0f ? FloatQuad{} : d;
        acc[2 * q] += w * __builtin_convertvector(__builtin_shufflevector(d, d, 0, 1), detail::DoubleLanes);
        acc[2 * q + 1] += w * __builtin_convertvector(__builtin_shufflevector(d, d, 2, 3), detail::DoubleLanes);
      }
    }
    for (std::size_t g = 0; g < kBatch / 2; ++g) sums[2 * g] = acc[g][0], sums[2 * g + 1] = acc[g][1];
  }

  double fs_;
  std::array<float, kBins> full_weight_{};
  std::array<float, kBins> bass_weight_{};
  std::vector<std::size_t> full_bins_, bass_bins_;
  FftPlan plan_{kFrame};
  std::vector<float> window_;
  std::vector<float> spectrum_ = std::vector<float>(kBins);
  std::vector<float> logs_ = std::vector<float>(kBatch * kBins);  // the batch's frames, one after another
  // The same by bin, the previous frame in lane 0.
  std::vector<float> lanes_ = std::vector<float>(kBins * kLaneStride, 0.0f);
  std::vector<float> prev_log_ = std::vector<float>(kBins, 0.0f);
  bool prev_finite_ = true;
  std::vector<float> flux_, bassflux_, energy_;
};

// The chroma frames of a segment and their share of the pitch histogram, frame by frame.
class ChromaFrames {
 public:
  explicit ChromaFrames(double fs) {
    const double bw = fs / static_cast<double>(kChromaFrame);
    lo_ = trunc_sat(std::floor(65.0 / bw));
    if (lo_ < 3) lo_ = 2;
    hi_ = std::min<std::int64_t>(trunc_sat(std::floor(2100.0 / bw)), 2036);
    if (!active()) return;
    pitch_class_.resize(static_cast<std::size_t>(hi_ + 1));
    weight_.resize(static_cast<std::size_t>(hi_ + 1));
    for (std::int64_t k = lo_; k <= hi_; ++k) {
      double p = 3.0 * (12.0 * std::log2(static_cast<double>(k) * bw / 440.0) + 69.0);
      double r = std::round(p);
      std::int64_t ri = detail::saturate(r);
      pitch_class_[k] = static_cast<int>(((ri % 36) + 36) % 36);
      weight_[k] = 1.0 - std::min(2.0 * std::fabs(p - r), 1.0);
    }
    plan_ = std::make_unique<FftPlan>(kChromaFrame);
    window_ = analysis_window(kChromaFrame);
  }

  // Too few bins between 65 Hz and 2.1 kHz: no chroma frames at all.
  bool active() const { return hi_ > lo_ + 24; }

  // The frame of kChromaFrame samples at `x`: its 12 semitones appended to `chroma`, its bins
  // added to `pitch`.
  void frame(const float* x, std::vector<float>& chroma, PitchHistogram& pitch) {
    plan_->forward_windowed({x, kChromaFrame}, window_, spectrum_);
    // The bins read below reach prefix[hi + 11] at most.
    prefix_[0] = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(hi_) + 11; ++k) prefix_[k + 1] = prefix_[k] + spectrum_[k];
    std::array<float, 12> semitones{};
    for (std::int64_t k = lo_; k <= hi_; ++k) {
      double v = spectrum_[k] - (prefix_[k + 11] - prefix_[k - std::min<std::int64_t>(k, 10)]) / 21.0;
      if (v > 0) {
        double c = std::sqrt(v) * weight_[k];
        pitch[pitch_class_[k]] += c;
        semitones[((pitch_class_[k] + 1) / 3) % 12] += static_cast<float>(c);
      }
    }
    chroma.insert(chroma.end(), semitones.begin(), semitones.end());
  }

 private:
  std::int64_t lo_ = 0, hi_ = 0;
  std::vector<int> pitch_class_;
  std::vector<double> weight_;
  std::unique_ptr<FftPlan> plan_;
  std::vector<float> window_;
  std::vector<float> spectrum_ = std::vector<float>(kChromaFrame / 2);
  std::vector<double> prefix_ = std::vector<double>(kChromaFrame / 2 + 1);
};

// The features of one segment from its (decimated) signal as it comes in: every analysis and
// chroma frame is taken once its samples are there, so only a few thousand samples are held
// instead of the whole segment. The pitch histogram is a copy that replaces the track's only
// when the segment yields features.
class SegmentStream {
 public:
  SegmentStream(double fs, const PitchHistogram& pitch) : series_(fs), chroma_(fs), pitch_(pitch) {}

  // Appends samples; non-finite ones become 0.
  void push(std::span<const float> samples) {
    const std::size_t at = held_.size();
    held_.insert(held_.end(), samples.begin(), samples.end());
    for (std::size_t i = at; i < held_.size(); ++i) held_[i] = std::isfinite(held_[i]) ? held_[i] : 0.0f;
    total_ += samples.size();
    take_frames(false);
  }

  // None when the signal had fewer than 4,097 samples.
  std::optional<SegmentFeatures> finish(PitchHistogram& pitch) {
    if (total_ < 4097) return std::nullopt;
    take_frames(true);
    SegmentFeatures features;
    series_.finish(features);
    features.chroma = std::move(chroma_values_);
    pitch = pitch_;
    return features;
  }

 private:
  const float* at(std::size_t index) const { return held_.data() + (index - first_); }

  void take_frames(bool last) {
    if (total_ < kFrame) return;
    const std::size_t frames = (total_ - kFrame) / kHop + 1;  // analysis frames complete so far
    while (series_.frames() + kBatch <= frames || (last && series_.frames() < frames)) {
      const std::size_t m0 = series_.frames();
      series_.batch(at(m0 * kHop), std::min(kBatch, frames - m0));
    }
    while (chroma_.active() && next_chroma_ + kChromaFrame <= total_) {
      chroma_.frame(at(next_chroma_), chroma_values_, pitch_);
      next_chroma_ += kChromaHop;
    }
    // Samples before the next frame of either kind are no longer needed.
    std::size_t keep_from = series_.frames() * kHop;
    if (chroma_.active()) keep_from = std::min(keep_from, next_chroma_);
    if (keep_from > first_) {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(keep_from - first_));
      first_ = keep_from;
    }
  }

  FrameSeries series_;
  ChromaFrames chroma_;
  PitchHistogram pitch_;
  std::vector<float> chroma_values_;
  std::vector<float> held_;  // samples from index first_ on
  std::size_t first_ = 0;
  std::size_t total_ = 0;
  std::size_t next_chroma_ = 0;
};

// Reads frames [start, end) in pieces and hands them on, low-pass filtered down by `factor`
// when it is 2 or more. False when a read fails; `read` counts the frames read.
bool read_into(const playback::SampleSource& source, std::int64_t start, std::int64_t end, std::uint32_t factor,
               SegmentStream& stream, std::size_t& read_count) {
  const auto taps = factor >= 2 ? lowpass_taps(factor) : std::vector<float>{};
  std::vector<float> window;  // input from the next output's first sample on
  std::vector<float> made;
  std::int64_t pos = start;
  while (pos < end) {
    auto piece = std::min<std::uint64_t>(static_cast<std::uint64_t>(end - pos), kReadPiece);
    auto read = source.read_mono(pos, piece);
    if (!read) return false;
    if (read->empty()) break;
    read_count += read->size();
    pos += static_cast<std::int64_t>(read->size());
    if (factor < 2) {
      stream.push(*read);
      continue;
    }
    window.insert(window.end(), read->begin(), read->end());
    made.clear();
    const std::size_t count = decimate(window, factor, taps, made);
    window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(count * factor));
    stream.push(made);
  }
  return true;
}

std::optional<SegmentFeatures> segment_features(const playback::SampleSource& source, double from, double to,
                                                PitchHistogram& pitch) {
  const double rate = source.sample_rate();
  std::int64_t start = std::max<std::int64_t>(trunc_sat(from * rate), 0);
  std::int64_t end = std::max<std::int64_t>(trunc_sat(to * rate), 0);
  auto frames = source.frame_count();
  if (frames < static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    end = std::min(end, static_cast<std::int64_t>(frames));
  }
  if (end <= start || source.channels() == 0) return std::nullopt;

  const std::uint32_t factor = decimation_factor(rate);
  const double fs = rate / factor;
  SegmentStream stream(fs, pitch);
  std::size_t read_count = 0;
  if (!read_into(source, start, end, factor, stream, read_count)) return std::nullopt;
  double t0 = static_cast<double>(start) / rate;
  if (factor >= 2) {
    if (read_count <= 16 * static_cast<std::size_t>(factor) + 1) return std::nullopt;
    t0 = static_cast<double>(start + 8 * static_cast<std::int64_t>(factor)) / rate;
  }
  auto features = stream.finish(pitch);
  if (!features) return std::nullopt;
  features->frame_t0 = t0 + 256.0 / fs;
  features->hop = static_cast<double>(kHop) / fs;
  features->chroma_t0 = t0 + 2048.0 / fs;
  features->chroma_hop = static_cast<double>(kChromaHop) / fs;
  return features;
}

}  // namespace

std::vector<std::pair<double, double>> segment_plan(double duration) {
  if (duration <= 170) return {{0.0, duration}};
  return {{0.0, 75.0}, {duration / 2 - 15, duration / 2 + 15}, {duration - 90, duration}};
}

std::uint32_t decimation_factor(double rate) {
  double rounded = std::round(rate / 11025.0);
  std::uint32_t factor = 0;
  if (rounded >= 4294967295.0) {
    factor = 4294967295u;
  } else if (rounded > 0) {
    factor = static_cast<std::uint32_t>(rounded);
  }
  return factor < 2 ? 1 : factor;
}

std::optional<AnalysisInput> analysis_input(const playback::SampleSource& source) {
  const double rate = source.sample_rate();
  const auto frames = source.frame_count();
  if (!(rate >= 8000 && rate <= 400000) || frames == 0) return std::nullopt;
  AnalysisInput input;
  input.duration = static_cast<double>(frames) / rate;
  if (!std::isfinite(input.duration) || !(input.duration > 2.0)) return std::nullopt;
  for (auto [from, to] : segment_plan(input.duration)) {
    auto features = segment_features(source, from, to, input.pitch);
    if (features) input.segments.push_back(std::move(*features));
  }
  if (input.segments.empty()) return std::nullopt;
  return input;
}

}  // namespace wc::automix
