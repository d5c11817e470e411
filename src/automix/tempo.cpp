// Track levels (body level, music start, audible end) and the tempo: an onset
// autocorrelation scanned under a preference around 120 BPM, refined, folded into 70-180 BPM
// and checked against its 3:4 and 2:3 relatives by the strength of the beat pulse.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "automix/analyzer.hpp"
#include "automix/numeric.hpp"

namespace wc::automix {
namespace {

using detail::level_db;

double window_level(const std::vector<float>& energy, std::size_t first) {
  double sum = 0;
  for (std::size_t i = first; i < first + 8; ++i) sum += energy[i];
  return level_db(sum / 8.0);
}

}  // namespace

std::optional<double> music_start_time(const SegmentFeatures& head, double threshold) {
  const std::size_t frames = head.energy.size();
  if (!(head.frame_t0 <= 0.5) || frames < 9) return std::nullopt;
  for (std::size_t i = 0; i + 9 <= frames; ++i) {
    if (window_level(head.energy, i) > threshold) return std::max(head.frame_t0 + static_cast<double>(i) * head.hop, 0.0);
  }
  return std::nullopt;
}

Levels estimate_levels(std::span<const SegmentFeatures> segments, double duration) {
  std::vector<double> levels;
  for (const auto& segment : segments) {
    auto block = static_cast<std::size_t>(std::max<std::int64_t>(detail::trunc_sat(0.5 / segment.hop), 1));
    for (std::size_t j = 0; (j + 1) * block <= segment.energy.size(); ++j) {
      double sum = 0;
      for (std::size_t i = j * block; i < (j + 1) * block; ++i) sum += segment.energy[i];
      double level = level_db(sum / static_cast<double>(block));
      if (level > -70) levels.push_back(level);
    }
  }
  Levels out;
  if (!levels.empty()) {
    std::sort(levels.begin(), levels.end());
    out.body = levels[std::min(levels.size() - 1, static_cast<std::size_t>(0.7 * static_cast<double>(levels.size())))];
  }
  out.threshold = std::max(out.body - 30, -60.0);
  out.audible_end = duration;
  if (segments.empty()) return out;
  out.music_start = music_start_time(segments.front(), out.threshold).value_or(0.0);
  const auto& tail = segments.back();
  if (tail.energy.size() >= 9) {
    for (std::size_t i = tail.energy.size() - 8 + 1; i-- > 0;) {
      if (window_level(tail.energy, i) > out.threshold) {
        out.audible_end = tail.frame_t0 + static_cast<double>(i + 8) * tail.hop;
        break;
      }
    }
  }
  return out;
}

double fold_tempo(double bpm) {
  if (!(bpm > 0) || !std::isfinite(bpm)) return bpm;
  while (bpm < 70) bpm *= 2;
  while (bpm >= 180) bpm /= 2;
  return bpm;
}

double pulse_score(std::span<const SegmentFeatures> segments, double bpm) {
  double total = 0;
  for (const auto& segment : segments) {
    const double frames = static_cast<double>(segment.onset.size());
    const double period = (60.0 / bpm) / segment.hop;
    if (!(period > 4) || !(16 * period < frames)) continue;
    double value = 0;
    for (double f = -0.005; f <= 0.005000001; f += 0.0005) {
      const double step = (1 + f) * period;
      double sum = 0, best = -INFINITY;
      std::size_t phases = 0;
      for (double phase = 0; phase < step; phase += 1) {
        double acc = 0;
        std::size_t n = 0;
        for (double x = phase; x < frames - 1; x = phase + static_cast<double>(++n) * step) acc += sample_at(segment.onset, x);
        double m = n ? acc / static_cast<double>(n) : 0.0;
        sum += m;
        ++phases;
        if (!std::isnan(m) && m > best) best = m;
      }
      double mean = sum / static_cast<double>(phases);
      if (mean > 0) value = std::max(value, best / mean);
    }
    total += value;
  }
  return total;
}

std::optional<Tempo> estimate_tempo(std::span<const SegmentFeatures> segments) {
  if (segments.empty() || !(segments.front().hop > 0)) return std::nullopt;
  const double fr = 1.0 / segments.front().hop;
  const auto max_lag = static_cast<std::size_t>(std::max<std::int64_t>(detail::trunc_sat(4.8 * fr), 0));
  std::vector<double> acc(max_lag + 3, 0.0);
  double weight = 0;
  for (const auto& segment : segments) {
    const std::size_t m = segment.onset.size();
    if (m <= 2 * max_lag + 4) continue;
    double mean = std::accumulate(segment.onset.begin(), segment.onset.end(), 0.0) / static_cast<double>(m);
    std::vector<float> c(m);
    double energy = 0;
    for (std::size_t i = 0; i < m; ++i) {
      c[i] = static_cast<float>(segment.onset[i] - mean);
      energy += static_cast<double>(c[i]) * c[i];
    }
    if (!(energy > 0)) continue;
    for (std::size_t k = 0; k <= max_lag + 2; ++k) {
      double sum = 0;
      for (std::size_t i = 0; i + k < m; ++i) sum += static_cast<double>(c[i]) * c[i + k];
      double rho = (sum / static_cast<double>(m - k)) / (energy / static_cast<double>(m));
      acc[k] += static_cast<double>(m) * rho;
    }
    weight += static_cast<double>(m);
  }
  if (weight == 0) return std::nullopt;
  std::vector<float> acf(acc.size());
  for (std::size_t k = 0; k < acc.size(); ++k) acf[k] = static_cast<float>(acc[k] / weight);

  auto strength = [&](double bpm) {
    double lag = 60.0 * fr / bpm;
    return sample_at(acf, lag) + 0.5 * sample_at(acf, 2 * lag) + 0.25 * sample_at(acf, 4 * lag);
  };
  std::vector<double> scores;
  double best_bpm = 0, best_score = -INFINITY;
  for (double b = 60.0; b <= 200; b += 0.2) {
    double prior = std::exp(-0.5 * std::pow(std::log2(b / 120.0) / 0.9, 2));
    double score = prior * strength(b);
    scores.push_back(score);
    if (score > best_score) {
      best_score = score;
      best_bpm = b;
    }
  }
  if (!(best_score > 0)) return std::nullopt;

  double refined = best_bpm, refined_strength = strength(best_bpm);
  for (double b = best_bpm - 0.3; b <= best_bpm + 0.3; b += 0.02) {
    double s = strength(b);
    if (s > refined_strength) {
      refined_strength = s;
      refined = b;
    }
  }
  const double tempo = fold_tempo(refined);
  std::vector<double> sorted = scores;
  std::sort(sorted.begin(), sorted.end());
  double median = sorted[sorted.size() / 2];
  double clarity = best_score / std::max(std::fabs(median) + 0.001, 1e-6);

  const double n_seg = static_cast<double>(segments.size());
  double chosen = tempo;
  double best = pulse_score(segments, tempo) / n_seg;
  for (double multiplier : {0.75, 4.0 / 3.0, 2.0 / 3.0, 1.5}) {
    double candidate = fold_tempo(multiplier * tempo);
    if (std::fabs(std::log(candidate / tempo)) > 0.05) {
      double v = pulse_score(segments, candidate) / n_seg;
      if (v > 1.12 * best) {
        chosen = candidate;
        best = v;
      }
    }
  }
  return Tempo{chosen, clarity};
}

}  // namespace wc::automix
