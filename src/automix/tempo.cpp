// Track levels (body level, music start, audible end) and the tempo: an onset
// autocorrelation scanned under a preference around 120 BPM, refined, folded into 70-180 BPM
// and checked against its 3:4 and 2:3 relatives by the strength of the beat pulse.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "automix/analyzer.hpp"
#include "automix/numeric.hpp"

namespace wc::automix {
namespace {

using detail::level_db;

// Mean energy of the eight frames from `first` on, as a level. Nothing checks the bounds here: the
// caller must make sure that first + 8 does not pass the end.
double window_level(const std::vector<float>& energy, std::size_t first) {
  double sum = 0;
  for (std::size_t i = first; i < first + 8; ++i) sum += energy[i];
  return level_db(sum / 8.0);
}

// Σ c[i]·c[i + k] over i < m - k, in f64, for the lags k < `lags` (at most m): eight lags run
// side by side over the same c[i], each summing its products in order of i as a plain loop would.
std::vector<double> lag_products(const std::vector<float>& c, std::size_t lags) {
  constexpr std::size_t kGroup = 8;
  using detail::DoubleLanes;
  const std::size_t m = c.size();
  const std::vector<double> wide(c.begin(), c.end());
  std::vector<double> sums(lags, 0.0);
  std::size_t k = 0;
  for (; k + kGroup <= lags && k + kGroup <= m; k += kGroup) {
    // acc[g] holds two neighbouring lags, k + 2g and k + 2g + 1.
    DoubleLanes acc[kGroup / 2] = {};
    // With m = 100 and k = 8 this is 85: lag 15 has exactly 85 pairs, lag 8 has 92. The loop
    // condition k + kGroup <= m keeps it at 1 or more, so the unsigned subtraction cannot wrap.
    const std::size_t common = m - (k + kGroup - 1);  // below it every lag of the group has its pair
    for (std::size_t i = 0; i < common; ++i) {
      const DoubleLanes ci = {wide[i], wide[i]};
      const double* row = wide.data() + i + k;
#pragma GCC unroll 4
      for (std::size_t g = 0; g < kGroup / 2; ++g) {
        DoubleLanes v;
        // Copied through memcpy because i + k may be odd, so the address need not be aligned for a
        // two-double vector.
        std::memcpy(&v, row + 2 * g, sizeof v);
        acc[g] += ci * v;
      }
    }
    for (std::size_t l = 0; l < kGroup; ++l) {
      double sum = acc[l / 2][l % 2];
      // Lag k + l still lacks 7 - l products; in the example above lag 8 adds i = 85 to 91 here.
      for (std::size_t i = common; i + k + l < m; ++i) sum += wide[i] * wide[i + k + l];
      sums[k + l] = sum;
    }
  }
  // The lags that do not fill a group of eight.
  for (; k < lags; ++k) {
    double sum = 0;
    for (std::size_t i = 0; i + k < m; ++i) sum += wide[i] * wide[i + k];
    sums[k] = sum;
  }
  return sums;
}

// One comb position by position, as comb_means defines it.
double comb_mean_plain(std::span<const float> series, double first, double step, double limit) {
  // Each position is computed from n instead of adding `step` repeatedly, so rounding does not
  // build up and the vector path can form the same positions. `step` must be positive or the loop
  // would not end; a comb without positions gives 0.
  double acc = 0;
  std::size_t n = 0;
  for (double x = first; x < limit; x = first + static_cast<double>(++n) * step) acc += sample_at(series, x);
  return n ? acc / static_cast<double>(n) : 0.0;
}

}  // namespace

// Interleaves each value with its difference to the next, so one two-double load fetches all that
// an interpolation needs: {1, 3} becomes {1, 2, 3, 0}. The last entry has no successor and keeps
// difference 0.
CombSeries::CombSeries(std::span<const float> values) : series(values), pairs(2 * values.size(), 0.0) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    pairs[2 * i] = values[i];
    if (i + 1 < values.size()) pairs[2 * i + 1] = static_cast<double>(values[i + 1]) - values[i];
  }
}

// Writes means[p] for the comb starting at firsts[p]; `means` must be at least as long as
// `firsts`. Groups of four take the vector path where its conditions hold, and the plain loop at
// the end picks up at the first comb not yet done.
void comb_means(const CombSeries& table, std::span<const double> firsts, double step, double limit,
                std::span<double> means) {
  const std::span<const float> series = table.series;
  std::size_t p = 0;
#if defined(__SSE2__)
  // Four combs side by side. Inside the series and below 2^31 every position is a non-negative
  // index whose floor is its truncation, and sample_at interpolates between two entries, so
  // each lane forms the same values as sample_at in the same order of n.
  const bool inside = limit <= static_cast<double>(series.size()) - 1 && limit < 2147483647.0 && step > 0;
  auto lane_ok = [&](double first) { return first >= 0 && std::isfinite(first); };
  for (; inside && p + 4 <= firsts.size(); p += 4) {
    // Leaves p on this group, so the plain loop handles it and all combs after it.
    if (!lane_ok(firsts[p]) || !lane_ok(firsts[p + 1]) || !lane_ok(firsts[p + 2]) || !lane_ok(firsts[p + 3])) break;
    const __m128d first_a = _mm_loadu_pd(firsts.data() + p), first_b = _mm_loadu_pd(firsts.data() + p + 2);
    const __m128d steps = _mm_set1_pd(step), limits = _mm_set1_pd(limit), ones = _mm_set1_pd(1.0);
    __m128d acc_a = _mm_setzero_pd(), acc_b = _mm_setzero_pd(), n = _mm_setzero_pd();
    std::size_t count = 0;
    const double* pairs = table.pairs.data();
    for (;;) {
      const __m128d xa = _mm_add_pd(first_a, _mm_mul_pd(n, steps));
      const __m128d xb = _mm_add_pd(first_b, _mm_mul_pd(n, steps));
      // Goes on only while all four positions are below the limit. With firsts 0, 1, 2, 3, step 10
      // and limit 21, the shared loop stops at n = 2, because lane 1 has reached 21.
      if (_mm_movemask_pd(_mm_and_pd(_mm_cmplt_pd(xa, limits), _mm_cmplt_pd(xb, limits))) != 3) break;
      const __m128i ia = _mm_cvttpd_epi32(xa), ib = _mm_cvttpd_epi32(xb);
      const int i0 = _mm_cvtsi128_si32(ia), i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(ia, 1));
      const int i2 = _mm_cvtsi128_si32(ib), i3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(ib, 1));
      // (value, difference to the next) of each lane's entry.
      const __m128d p0 = _mm_loadu_pd(pairs + 2 * i0), p1 = _mm_loadu_pd(pairs + 2 * i1);
      const __m128d p2 = _mm_loadu_pd(pairs + 2 * i2), p3 = _mm_loadu_pd(pairs + 2 * i3);
      const __m128d frac_a = _mm_sub_pd(xa, _mm_cvtepi32_pd(ia)), frac_b = _mm_sub_pd(xb, _mm_cvtepi32_pd(ib));
      // unpacklo collects the two values and unpackhi the two differences, giving value +
      // difference * fraction in each lane.
      acc_a = _mm_add_pd(acc_a, _mm_add_pd(_mm_unpacklo_pd(p0, p1), _mm_mul_pd(_mm_unpackhi_pd(p0, p1), frac_a)));
      acc_b = _mm_add_pd(acc_b, _mm_add_pd(_mm_unpacklo_pd(p2, p3), _mm_mul_pd(_mm_unpackhi_pd(p2, p3), frac_b)));
      n = _mm_add_pd(n, ones);
      ++count;
    }
    double sums[4];
    _mm_storeu_pd(sums, acc_a);
    _mm_storeu_pd(sums + 2, acc_b);
    for (std::size_t lane = 0; lane < 4; ++lane) {
      // The lanes that go on past the shortest one finish alone.
      const double first = firsts[p + lane];
      double acc = sums[lane];
      // Resumes at the first n the shared loop did not add. In the example above lane 0 still adds
      // position 20 and divides by 3, while the other lanes divide by 2.
      std::size_t k = count;
      for (double x = first + static_cast<double>(k) * step; x < limit; x = first + static_cast<double>(++k) * step) {
        acc += sample_at(series, x);
      }
      means[p + lane] = k ? acc / static_cast<double>(k) : 0.0;
    }
  }
#endif
  for (; p < firsts.size(); ++p) means[p] = comb_mean_plain(series, firsts[p], step, limit);
}

// Start time of the first eight-frame window louder than `threshold`. None when the segment begins
// later than 0.5 s, since it then says nothing about the track's start, when it is too short or
// when no window is loud enough.
std::optional<double> music_start_time(const SegmentFeatures& head, double threshold) {
  const std::size_t frames = head.energy.size();
  if (!(head.frame_t0 <= 0.5) || frames < 9) return std::nullopt;
  for (std::size_t i = 0; i + 9 <= frames; ++i) {
    if (window_level(head.energy, i) > threshold) return std::max(head.frame_t0 + static_cast<double>(i) * head.hop, 0.0);
  }
  return std::nullopt;
}

// The body level is taken over half-second blocks of all segments; the music start then comes from
// the first segment and the audible end from the last, so the segments must be in time order.
Levels estimate_levels(std::span<const SegmentFeatures> segments, double duration) {
  std::vector<double> levels;
  for (const auto& segment : segments) {
    // Frames in half a second: 25 for a hop of 0.02. The minimum of 1 matters for long hops, as a
    // block of 0 frames would keep the loop below from ending.
    auto block = static_cast<std::size_t>(std::max<std::int64_t>(detail::trunc_sat(0.5 / segment.hop), 1));
    for (std::size_t j = 0; (j + 1) * block <= segment.energy.size(); ++j) {
      double sum = 0;
      for (std::size_t i = j * block; i < (j + 1) * block; ++i) sum += segment.energy[i];
      double level = level_db(sum / static_cast<double>(block));
      // Near-silent blocks are left out so that pauses do not pull the body level down.
      if (level > -70) levels.push_back(level);
    }
  }
  Levels out;
  if (!levels.empty()) {
    std::sort(levels.begin(), levels.end());
    // The 70th percentile: with 11 levels the index is 7, the eighth lowest.
    out.body = levels[std::min(levels.size() - 1, static_cast<std::size_t>(0.7 * static_cast<double>(levels.size())))];
  }
  // A body of -12 gives -42; a quiet body of -40 gives -60, not -70.
  out.threshold = std::max(out.body - 30, -60.0);
  out.audible_end = duration;
  if (segments.empty()) return out;
  out.music_start = music_start_time(segments.front(), out.threshold).value_or(0.0);
  const auto& tail = segments.back();
  if (tail.energy.size() >= 9) {
    // Searches backwards from the last full window, at size - 8. The test comes before the
    // decrement, so the unsigned index also visits 0 and then stops.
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
  // Zero would double forever and infinity would halve forever, so such values are returned as
  // they came.
  if (!(bpm > 0) || !std::isfinite(bpm)) return bpm;
  while (bpm < 70) bpm *= 2;
  while (bpm >= 180) bpm /= 2;
  return bpm;
}

// Measures how far the onsets gather on a beat grid of this tempo: the best phase's mean onset
// over the mean of all phases, summed over the segments. A flat curve gives about 1 for each
// segment long enough to be measured, a sharp pulse more.
double pulse_score(std::span<const SegmentFeatures> segments, double bpm) {
  double total = 0;
  std::vector<double> firsts, means;
  for (const auto& segment : segments) {
    const double frames = static_cast<double>(segment.onset.size());
    const double period = (60.0 / bpm) / segment.hop;
    // At 120 BPM and a hop of 0.01 the period is 50 frames, so a segment needs more than 800;
    // shorter ones add nothing.
    if (!(period > 4) || !(16 * period < frames)) continue;
    const CombSeries table(segment.onset);
    double value = 0;
    // Tries periods up to 0.5 % shorter or longer, since a small tempo error would drift off the
    // beat over many periods. The slack in the bound keeps the last step despite rounding.
    for (double f = -0.005; f <= 0.005000001; f += 0.0005) {
      const double step = (1 + f) * period;
      double sum = 0, best = -INFINITY;
      std::size_t phases = 0;
      firsts.clear();
      for (double phase = 0; phase < step; phase += 1) firsts.push_back(phase);
      means.resize(firsts.size());
      // Stopping at frames - 1 leaves a next entry for every interpolation and meets the vector
      // path's condition on the limit.
      comb_means(table, firsts, step, frames - 1, means);
      for (double m : means) {
        sum += m;
        ++phases;
        if (!std::isnan(m) && m > best) best = m;
      }
      double mean = sum / static_cast<double>(phases);
      // A zero or NaN mean fails this test and leaves the score as it was.
      if (mean > 0) value = std::max(value, best / mean);
    }
    total += value;
  }
  return total;
}

std::optional<Tempo> estimate_tempo(std::span<const SegmentFeatures> segments) {
  // The first segment's hop converts lags to time for all segments, so they must share one hop.
  if (segments.empty() || !(segments.front().hop > 0)) return std::nullopt;
  const double fr = 1.0 / segments.front().hop;
  // Room for four beats at the slowest tempo tried: about 4.02 s at 59.7 BPM, the lower end of the
  // refinement.
  const auto max_lag = static_cast<std::size_t>(std::max<std::int64_t>(detail::trunc_sat(4.8 * fr), 0));
  std::vector<double> acc(max_lag + 3, 0.0);
  double weight = 0;
  for (const auto& segment : segments) {
    const std::size_t m = segment.onset.size();
    // Guarantees that even the longest lag averages over more than half of the segment and stays
    // within what lag_products accepts.
    if (m <= 2 * max_lag + 4) continue;
    double mean = std::accumulate(segment.onset.begin(), segment.onset.end(), 0.0) / static_cast<double>(m);
    std::vector<float> c(m);
    double energy = 0;
    for (std::size_t i = 0; i < m; ++i) {
      // Without removing the mean, the steady part of the curve would correlate at every lag and
      // hide the beat.
      c[i] = static_cast<float>(segment.onset[i] - mean);
      energy += static_cast<double>(c[i]) * c[i];
    }
    if (!(energy > 0)) continue;
    const auto products = lag_products(c, max_lag + 3);
    for (std::size_t k = 0; k <= max_lag + 2; ++k) {
      // Dividing by m - k makes up for the fewer pairs at long lags; lag 0 comes out as 1.
      // Segments then count by their length.
      double rho = (products[k] / static_cast<double>(m - k)) / (energy / static_cast<double>(m));
      acc[k] += static_cast<double>(m) * rho;
    }
    weight += static_cast<double>(m);
  }
  if (weight == 0) return std::nullopt;
  std::vector<float> acf(acc.size());
  for (std::size_t k = 0; k < acc.size(); ++k) acf[k] = static_cast<float>(acc[k] / weight);

  auto strength = [&](double bpm) {
    double lag = 60.0 * fr / bpm;
    // Multiples of the beat support it with falling weight: at 120 BPM and 100 frames a second,
    // the lags are 50, 100 and 200.
    return sample_at(acf, lag) + 0.5 * sample_at(acf, 2 * lag) + 0.25 * sample_at(acf, 4 * lag);
  };
  std::vector<double> scores;
  double best_bpm = 0, best_score = -INFINITY;
  for (double b = 60.0; b <= 200; b += 0.2) {
    // 1 at 120 BPM and about 0.54 an octave below, at 60.
    double prior = std::exp(-0.5 * std::pow(std::log2(b / 120.0) / 0.9, 2));
    double score = prior * strength(b);
    scores.push_back(score);
    if (score > best_score) {
      best_score = score;
      best_bpm = b;
    }
  }
  if (!(best_score > 0)) return std::nullopt;

  // Refines in steps of 0.02 BPM by strength alone, so the preference for 120 does not shift the
  // peak.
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
  // How far the best score stands above a typical one; the 0.001 keeps a median near zero from
  // inflating it.
  double clarity = best_score / std::max(std::fabs(median) + 0.001, 1e-6);

  const double n_seg = static_cast<double>(segments.size());
  double chosen = tempo;
  double best = pulse_score(segments, tempo) / n_seg;
  // For 120 BPM the candidates are 90, 160, 80 and, folded from 180, 90 again. They derive from
  // `tempo`, not from `chosen`, so an accepted one does not change those that follow.
  for (double multiplier : {0.75, 4.0 / 3.0, 2.0 / 3.0, 1.5}) {
    double candidate = fold_tempo(multiplier * tempo);
    if (std::fabs(std::log(candidate / tempo)) > 0.05) {
      double v = pulse_score(segments, candidate) / n_seg;
      // A relative must beat the best pulse so far by more than 12 %, so near ties keep the
      // autocorrelation's choice.
      if (v > 1.12 * best) {
        chosen = candidate;
        best = v;
      }
    }
  }
  return Tempo{chosen, clarity};
}

}  // namespace wc::automix
