// The analyzer's input stage: segment plan, reading, decimation to about 11 kHz, onset,
// bass and energy series per 64-sample hop, and chroma frames with the pitch histogram.
#include <cmath>
#include <cstring>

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

// The mono samples of frames [start, end); none when a read fails.
std::optional<std::vector<float>> read_segment(const playback::SampleSource& source, std::int64_t start,
                                               std::int64_t end) {
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(end - start));
  std::int64_t pos = start;
  while (pos < end) {
    auto piece = std::min<std::uint64_t>(static_cast<std::uint64_t>(end - pos), kReadPiece);
    auto read = source.read_mono(pos, piece);
    if (!read) return std::nullopt;
    if (read->empty()) break;
    samples.insert(samples.end(), read->begin(), read->end());
    pos += static_cast<std::int64_t>(read->size());
  }
  return samples;
}

struct Decimated {
  std::vector<float> signal;
  std::size_t samples_read = 0;
};

// Reads frames [start, end) and low-pass filters them down by `factor` as they arrive, so the
// full-rate segment is never held whole. None when a read fails.
std::optional<Decimated> read_decimated(const playback::SampleSource& source, std::int64_t start, std::int64_t end,
                                        std::uint32_t factor) {
  const auto taps = lowpass_taps(factor);
  Decimated out;
  out.signal.reserve(static_cast<std::size_t>(end - start) / factor + 1);
  std::vector<float> window;  // input from the next output's first sample on
  std::int64_t pos = start;
  while (pos < end) {
    auto piece = std::min<std::uint64_t>(static_cast<std::uint64_t>(end - pos), kReadPiece);
    auto read = source.read_mono(pos, piece);
    if (!read) return std::nullopt;
    if (read->empty()) break;
    window.insert(window.end(), read->begin(), read->end());
    out.samples_read += read->size();
    pos += static_cast<std::int64_t>(read->size());
    const std::size_t made = decimate(window, factor, taps, out.signal);
    window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(made * factor));
  }
  return out;
}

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

void frame_series(const std::vector<float>& x, double fs, SegmentFeatures& out) {
  constexpr std::size_t kBins = kFrame / 2;
  const std::size_t frames = (x.size() - kFrame) / kHop + 1;
  std::array<float, kBins> full_weight{};
  std::array<float, kBins> bass_weight{};
  for (std::size_t i = 1; i < kBins; ++i) {
    double f = static_cast<double>(i) * fs / static_cast<double>(kFrame);
    if (f >= 35 && f < 150) {
      full_weight[i] = 3.0f;
      bass_weight[i] = 1.0f;
    } else if (f >= 150 && f < 5000) {
      full_weight[i] = 1.0f;
    } else if (f >= 5000) {
      full_weight[i] = 0.5f;
    }
  }
  // A bin of weight 0 adds +0.0 to a sum of non-negative terms, which leaves it as it is, so
  // the sums skip those bins while every difference is finite.
  std::vector<std::size_t> full_bins, bass_bins;
  for (std::size_t i = 1; i < kBins; ++i) {
    if (full_weight[i] != 0) full_bins.push_back(i);
    if (bass_weight[i] != 0) bass_bins.push_back(i);
  }
  FftPlan plan(kFrame);
  auto window = analysis_window(kFrame);
  std::vector<float> spectrum(kBins);
  std::vector<float> logs(kBatch * kBins);               // the batch's frames, one after another
  std::vector<float> lanes(kBins * kLaneStride, 0.0f);  // the same by bin, the previous frame in lane 0
  std::vector<float> flux(frames), bassflux(frames);
  out.energy.resize(frames);

  // The reference sums of one frame against the one before, for batches with a non-finite value.
  auto frame_sums = [&](const float* now, const float* prev, std::size_t m) {
    double full = 0, bass = 0;
    for (std::size_t i = 1; i < kBins; ++i) {
      float d = std::max(now[i] - prev[i], 0.0f);
      full += static_cast<double>(full_weight[i]) * d;
      bass += static_cast<double>(bass_weight[i]) * d;
    }
    flux[m] = static_cast<float>(full);
    bassflux[m] = static_cast<float>(bass);
  };
  // Frame j's sum over `bins` in lane j, in bin order.
  auto lane_sums = [&](const std::vector<std::size_t>& bins, const std::array<float, kBins>& weight,
                       std::array<double, kBatch>& sums) {
    detail::DoubleLanes acc[kBatch / 2] = {};
    for (std::size_t i : bins) {
      const float* row = lanes.data() + i * kLaneStride;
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
  };

  std::vector<float> prev_log(kBins, 0.0f);
  bool prev_finite = true;
  for (std::size_t m0 = 0; m0 < frames; m0 += kBatch) {
    const std::size_t n = std::min(kBatch, frames - m0);
    bool finite = prev_finite;
    for (std::size_t j = 0; j < n; ++j) {
      const float* in = x.data() + (m0 + j) * kHop;
      plan.forward_windowed({in, kFrame}, window, spectrum);
      float* row = logs.data() + j * kBins;
      log1p_values(spectrum, {row, kBins});
      // A magnitude is finite exactly when its logarithm is; x·0 is 0 for finite x only.
      FloatQuad zeros{};
      for (std::size_t i = 0; i < kBins; i += 4) {
        FloatQuad v;
        std::memcpy(&v, spectrum.data() + i, sizeof v);
        zeros += v * 0.0f;
      }
      prev_finite = zeros[0] == 0 && zeros[1] == 0 && zeros[2] == 0 && zeros[3] == 0;
      for (std::size_t i = 0; i < kBins; ++i) lanes[i * kLaneStride + j + 1] = row[i];
      finite &= prev_finite;
    }
    if (finite) {
      std::array<double, kBatch> full{}, bass{};
      lane_sums(full_bins, full_weight, full);
      lane_sums(bass_bins, bass_weight, bass);
      for (std::size_t j = 0; j < n; ++j) {
        flux[m0 + j] = static_cast<float>(full[j]);
        bassflux[m0 + j] = static_cast<float>(bass[j]);
      }
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        frame_sums(logs.data() + j * kBins, j == 0 ? prev_log.data() : logs.data() + (j - 1) * kBins, m0 + j);
      }
    }
    if (m0 == 0) flux[0] = bassflux[0] = 0;
    std::copy_n(logs.data() + (n - 1) * kBins, kBins, prev_log.data());
    for (std::size_t i = 0; i < kBins; ++i) lanes[i * kLaneStride] = lanes[i * kLaneStride + n];

    // Energies of the batch's frames: their centre samples lie side by side, 64 per frame.
    std::array<double, kBatch> sums{};
    const float* centre = x.data() + m0 * kHop + 224;
    for (std::size_t c = 0; c < 64; ++c) {
#pragma GCC unroll 8
      for (std::size_t j = 0; j < kBatch; ++j) {
        if (j < n) sums[j] += static_cast<double>(centre[j * 64 + c]) * centre[j * 64 + c];
      }
    }
    for (std::size_t j = 0; j < n; ++j) out.energy[m0 + j] = static_cast<float>(sums[j] / 64.0);
  }

  auto s = smooth5(flux);
  double hop = static_cast<double>(kHop) / fs;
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
  out.bass = smooth5(bassflux);
}

void chroma_frames(const std::vector<float>& x, double fs, SegmentFeatures& out, PitchHistogram& pitch) {
  const double bw = fs / static_cast<double>(kChromaFrame);
  std::int64_t lo = trunc_sat(std::floor(65.0 / bw));
  if (lo < 3) lo = 2;
  std::int64_t hi = std::min<std::int64_t>(trunc_sat(std::floor(2100.0 / bw)), 2036);
  if (hi <= lo + 24) return;
  std::vector<int> pitch_class(static_cast<std::size_t>(hi + 1));
  std::vector<double> weight(static_cast<std::size_t>(hi + 1));
  for (std::int64_t k = lo; k <= hi; ++k) {
    double p = 3.0 * (12.0 * std::log2(static_cast<double>(k) * bw / 440.0) + 69.0);
    double r = std::round(p);
    std::int64_t ri = detail::saturate(r);
    pitch_class[k] = static_cast<int>(((ri % 36) + 36) % 36);
    weight[k] = 1.0 - std::min(2.0 * std::fabs(p - r), 1.0);
  }
  FftPlan plan(kChromaFrame);
  auto window = analysis_window(kChromaFrame);
  std::vector<float> spectrum(kChromaFrame / 2);
  std::vector<double> prefix(kChromaFrame / 2 + 1);
  for (std::size_t start = 0; start + kChromaFrame <= x.size(); start += kChromaHop) {
    plan.forward_windowed({x.data() + start, kChromaFrame}, window, spectrum);
    // The bins read below reach prefix[hi + 11] at most.
    prefix[0] = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(hi) + 11; ++k) prefix[k + 1] = prefix[k] + spectrum[k];
    std::array<float, 12> semitones{};
    for (std::int64_t k = lo; k <= hi; ++k) {
      double v = spectrum[k] - (prefix[k + 11] - prefix[k - std::min<std::int64_t>(k, 10)]) / 21.0;
      if (v > 0) {
        double c = std::sqrt(v) * weight[k];
        pitch[pitch_class[k]] += c;
        semitones[((pitch_class[k] + 1) / 3) % 12] += static_cast<float>(c);
      }
    }
    out.chroma.insert(out.chroma.end(), semitones.begin(), semitones.end());
  }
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
  std::vector<float> signal;
  double t0 = 0;
  if (factor >= 2) {
    auto decimated = read_decimated(source, start, end, factor);
    if (!decimated || decimated->samples_read <= 16 * static_cast<std::size_t>(factor) + 1) return std::nullopt;
    signal = std::move(decimated->signal);
    t0 = static_cast<double>(start + 8 * static_cast<std::int64_t>(factor)) / rate;
  } else {
    auto samples = read_segment(source, start, end);
    if (!samples) return std::nullopt;
    signal = std::move(*samples);
    t0 = static_cast<double>(start) / rate;
  }
  for (auto& v : signal) v = std::isfinite(v) ? v : 0.0f;
  if (signal.size() < 4097) return std::nullopt;

  SegmentFeatures features;
  frame_series(signal, fs, features);
  chroma_frames(signal, fs, features, pitch);
  features.frame_t0 = t0 + 256.0 / fs;
  features.hop = static_cast<double>(kHop) / fs;
  features.chroma_t0 = t0 + 2048.0 / fs;
  features.chroma_hop = static_cast<double>(kChromaHop) / fs;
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
