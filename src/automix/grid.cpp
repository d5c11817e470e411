// Beat grids of the intro and outro windows: a comb search around the tempo's period, a
// least-squares fit through the onset peaks, the beat phase from bass and onset contrast,
// per-beat levels and chroma, and the bar position from bass, harmony and level changes.
#include <algorithm>
#include <cmath>

#include "automix/analyzer.hpp"
#include "automix/numeric.hpp"

namespace wc::automix {
namespace {

using detail::ceil_sat;
using detail::round_sat;
using detail::trunc_sat;

// Largest value of `series` in [lo, hi]; 0 when the range starts below 0 or reaches its end.
double range_max(const std::vector<float>& series, std::int64_t lo, std::int64_t hi) {
  if (lo < 0 || hi >= static_cast<std::int64_t>(series.size())) return 0;
  float best = series[lo];
  for (std::int64_t i = lo + 1; i <= hi; ++i) best = std::max(best, series[i]);
  return best;
}

// One minus the cosine of the angle between two chroma sums: 0 for the same mix of pitches at
// whatever loudness, 1 for mixes with no pitch in common. A silent side counts as no change, which
// also avoids dividing by zero.
double cosine_similarity_gap(const std::array<double, 12>& a, const std::array<double, 12>& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  if (na == 0 || nb == 0) return 0;
  return 1.0 - dot / std::sqrt(na * nb);
}

// Beats can be counted from one window to the other only if the periods nearly agree: 0.5 s
// against 0.5007 s passes, 0.5 s against 0.501 s does not. The downbeats must also lie more than
// 30 s apart.
bool same_period_far_apart(const AutoMixGrid& head, const AutoMixGrid& tail) {
  return std::fabs(head.period / tail.period - 1) < 0.0015 && tail.downbeat - head.downbeat > 30;
}

}  // namespace

std::vector<double> zscore(std::span<const double> values) {
  std::vector<double> out(values.size(), 0.0);
  if (values.empty()) return out;
  double mean = 0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  double var = 0;
  for (double v : values) var += (v - mean) * (v - mean);
  double sd = std::sqrt(var / static_cast<double>(values.size()));
  // Written as a negation so that a NaN deviation, like a constant series, gives all zeros and
  // adds nothing to the bar vote.
  if (!(sd > 1e-12)) return out;
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = (values[i] - mean) / sd;
  return out;
}

// Positions stay in fractional onset frames until the grid is filled in; seconds are frame_t0 +
// hop * position. The anchor, if given, influences only the choice between beat and off-beat.
std::optional<AutoMixGrid> analyze_beat_grid(const SegmentFeatures& seg, double window_start, double window_end,
                                             double period, std::optional<GridAnchor> anchor) {
  const auto frames = static_cast<std::int64_t>(seg.onset.size());
  const double hop = seg.hop;
  const std::int64_t o = std::max<std::int64_t>(ceil_sat((window_start - seg.frame_t0) / hop), 0);
  const std::int64_t e = std::clamp<std::int64_t>(trunc_sat((window_end - seg.frame_t0) / hop), 0, frames);
  const double p = period / hop;
  // Needs more than 16 periods of more than 4 frames each. The negated comparisons also turn away
  // a NaN period, and everything below relies on the window not being empty.
  if (!(p > 4) || !(static_cast<double>(e - o) > static_cast<double>(trunc_sat(16 * p)))) return std::nullopt;
  const auto& onset = seg.onset;
  const double od = static_cast<double>(o), ed = static_cast<double>(e);

  // Comb search over period and phase.
  double best_m = -1, best_step = p, best_phase = 0, best_factor_mean = 0;
  std::vector<double> phase_list, firsts, means;
  const CombSeries table(onset);
  // Tries 81 periods from 2% below to 2% above the given one. The limit sits slightly over 0.02 so
  // that accumulated rounding does not drop the last step.
  for (double f = -0.02; f <= 0.020000001; f += 0.0005) {
    const double step = (1 + f) * p;
    double sum = 0;
    std::size_t phases = 0;
    double local_best = -1, local_phase = 0;
    phase_list.clear();
    firsts.clear();
    for (double phase = 0; phase < step; phase += 0.5) {
      phase_list.push_back(phase);
      firsts.push_back(od + phase);
    }
    means.resize(firsts.size());
    comb_means(table, firsts, step, ed - 1, means);
    for (std::size_t index = 0; index < phase_list.size(); ++index) {
      const double phase = phase_list[index], m = means[index];
      sum += m;
      ++phases;
      if (m > local_best) {
        local_best = m;
        local_phase = phase;
      }
    }
    if (local_best > best_m) {
      best_m = local_best;
      best_step = step;
      best_phase = local_phase;
      best_factor_mean = sum / static_cast<double>(phases);
    }
  }
  if (!(best_m > 0)) return std::nullopt;
  AutoMixGrid grid;
  // The best phase is compared with the mean over all phases of the same period, so a value near 1
  // means that no phase stands out.
  grid.strength = best_m / std::max(best_factor_mean, 1e-9);

  std::vector<float> window_values(onset.begin() + o, onset.begin() + e);
  std::sort(window_values.begin(), window_values.end());
  // Upper quartile of the window's onsets; only peaks above it may steer the fit.
  const double q = window_values[std::min(window_values.size() - 1, window_values.size() * 3 / 4)];

  // Refinement through the onset peaks near each expected beat.
  double step = best_step, x0 = od + best_phase, jitter = 0.05;
  // Each pass searches around the line fitted by the previous one, with a narrower tolerance: for
  // a step of 50 frames 4, then 2.5, then 2 frames. A break keeps the last accepted line, or the
  // comb result if there is none.
  for (double fraction : {0.08, 0.05, 0.04}) {
    const double tol = std::max(fraction * step, 2.0);
    struct Point {
      double k, pos, w;
    };
    std::vector<Point> points;
    for (std::int64_t k = 0;; ++k) {
      double x = x0 + static_cast<double>(k) * step;
      if (!(x < ed - 2)) break;
      // The limits stay one frame inside the window because the peak test and the parabola read
      // both neighbours of j.
      std::int64_t lo = std::max(ceil_sat(x - tol), o + 1);
      std::int64_t hi = std::min(trunc_sat(x + tol), e - 2);
      if (lo > hi) continue;
      std::int64_t j = lo;
      for (std::int64_t i = lo + 1; i <= hi; ++i) {
        if (onset[i] > onset[j]) j = i;
      }
      // A maximum on the edge of the search range counts only if the neighbour outside is not
      // higher; otherwise the real peak lies beyond the tolerance.
      bool accepted = onset[j] > q && (j > lo || onset[j] >= onset[j - 1]) && (j < hi || onset[j] >= onset[j + 1]);
      if (!accepted) continue;
      double ym = onset[j - 1], y0 = onset[j], yp = onset[j + 1];
      double denom = ym - 2 * y0 + yp;
      // Vertex of the parabola through three samples: heights 1, 4, 3 give denom -4 and delta
      // 0.25, a quarter frame later. A top without downward curvature gets no shift.
      double delta = denom < 0 ? std::clamp(0.5 * (ym - yp) / denom, -0.5, 0.5) : 0.0;
      points.push_back({static_cast<double>(k), static_cast<double>(j) + delta, y0});
    }
    if (points.size() < 12) break;
    // Sums for a least-squares line, position = intercept + slope * k, weighted by onset height.
    // Skipped beats leave gaps in k and do no harm.
    double sw = 0, sk = 0, sp = 0, skk = 0, skp = 0;
    for (const auto& pt : points) {
      sw += pt.w;
      sk += pt.w * pt.k;
      sp += pt.w * pt.pos;
      skk += pt.w * pt.k * pt.k;
      skp += pt.w * pt.k * pt.pos;
    }
    double det = sw * skk - sk * sk;
    if (!(det > 0)) break;
    double slope = (sw * skp - sk * sp) / det;
    // Measured against the requested period, not the comb's, so repeated passes cannot drift away
    // from it.
    if (!(std::fabs(slope / p - 1) < 0.03)) break;
    double intercept = (sp - sk * slope) / sw;
    double residual = 0;
    for (const auto& pt : points) {
      double r = pt.pos - slope * pt.k - intercept;
      residual += pt.w * r * r;
    }
    // Weighted RMS distance of the peaks from the line, in seconds. The initial 0.05 remains if no
    // pass completes.
    jitter = std::sqrt(residual / sw) * hop;
    step = slope;
    x0 = intercept;
  }

  // Beat phase: on-beat against off-beat contrast of bass and onsets.
  std::int64_t h = round_sat(0.04 / hop);
  if (h < 4) h = 3;
  double bass_on = 0, bass_off = 0, on = 0, off = 0;
  for (double x = x0; x + 0.5 * step < ed; x += step) {
    std::int64_t c = round_sat(x), c2 = round_sat(x + 0.5 * step);
    bass_on += range_max(seg.bass, c - 2, c + h);
    bass_off += range_max(seg.bass, c2 - 2, c2 + h);
    on += range_max(onset, c - 2, c + 2);
    off += range_max(onset, c2 - 2, c2 + 2);
  }
  // Contrast relative to the sum: 30 on the beat and 10 off it give 0.5. Bass counts double in the
  // score, and a negative score favours the off-beat.
  double bc = (bass_on - bass_off) / std::max(bass_on + bass_off, 1e-9);
  double oc = (on - off) / std::max(on + off, 1e-9);
  double score = 2 * bc + oc;
  bool flipped = false;
  if (anchor) {
    // Beats from the anchor's downbeat to x0. For n = -180.45 the distance to a whole beat is
    // 0.45, so the phase flips unless this window's own score reaches 0.3.
    double n = (hop * x0 + seg.frame_t0 - anchor->downbeat) / anchor->period;
    flipped = std::fabs(n - std::round(n)) > 0.25 && score < 0.3;
  } else {
    flipped = score < 0 && bc < -0.05;
  }
  double first = flipped ? x0 + 0.5 * step : x0;
  while (first - step >= od) first -= step;
  // The sign follows the chosen phase, so the margin tells how well the window supports its final
  // beats; reconcile_grids compares it between head and tail.
  double margin = flipped ? -score : score;

  std::vector<double> beats;
  for (double x = first; x < ed; x += step) beats.push_back(x);
  if (beats.size() < 16) return std::nullopt;

  const std::size_t n = beats.size();
  const auto chroma_frames = static_cast<std::int64_t>(seg.chroma.size() / 12);
  std::vector<double> bass_peak(n), level(n);
  std::vector<std::array<double, 12>> chroma(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = beats[i];
    const std::int64_t c = round_sat(x);
    double peak = 0;
    // Clips the range at the edges, where range_max would return 0. Bass and energy are indexed by
    // onset frame, so both need at least as many entries as onset.
    for (std::int64_t k = std::max<std::int64_t>(c - 2, 0); k <= std::min(c + 2, frames - 1); ++k) {
      peak = std::max(peak, static_cast<double>(seg.bass[k]));
    }
    bass_peak[i] = peak;
    std::int64_t lo = std::max<std::int64_t>(trunc_sat(x), 0);
    std::int64_t hi = std::min(std::max<std::int64_t>(trunc_sat(x + step), 0), frames);
    if (lo < hi) {
      double sum = 0;
      for (std::int64_t k = lo; k < hi; ++k) sum += seg.energy[k];
      double mean = static_cast<float>(sum / static_cast<double>(hi - lo));
      // Decibels rounded to a tenth: a mean of 0.02 becomes -17.0. The floor keeps silence at -120
      // instead of minus infinity.
      level[i] = std::round(100.0 * std::log10(std::max(mean, 1e-12))) / 10.0;
    } else {
      level[i] = -90;
    }
    // Converts the beat's span to chroma frames, which have their own origin and hop. Both ends
    // are inclusive, so a frame exactly on a boundary counts for both beats.
    std::int64_t j0 = std::max<std::int64_t>(ceil_sat((hop * x + seg.frame_t0 - seg.chroma_t0) / seg.chroma_hop), 0);
    std::int64_t j1 =
        std::min(trunc_sat((hop * (x + step) + seg.frame_t0 - seg.chroma_t0) / seg.chroma_hop), chroma_frames - 1);
    for (std::int64_t j = j0; j <= j1; ++j) {
      for (std::size_t s = 0; s < 12; ++s) chroma[i][s] += seg.chroma[static_cast<std::size_t>(j) * 12 + s];
    }
  }

  std::vector<double> harmonic(n, 0.0), level_change(n, 0.0);
  // Compares the four beats before i with the four from i on. With 16 beats i runs from 4 to 11;
  // the others keep 0.
  for (std::size_t i = 4; i + 5 <= n; ++i) {
    std::array<double, 12> before{}, after{};
    double level_before = 0, level_after = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t s = 0; s < 12; ++s) {
        before[s] += chroma[i - 4 + k][s];
        after[s] += chroma[i + k][s];
      }
      level_before += level[i - 4 + k];
      level_after += level[i + k];
    }
    harmonic[i] = cosine_similarity_gap(before, after);
    level_change[i] = std::fabs(level_after - level_before) * 0.25;
  }
  auto zb = zscore(bass_peak), zh = zscore(harmonic), zl = zscore(level_change);
  std::array<double, 4> sums{}, counts{};
  for (std::size_t i = 0; i < n; ++i) {
    // Z-scores put bass, harmony and level on one scale before each beat votes for its position
    // modulo 4.
    sums[i % 4] += zb[i] + zh[i] + 0.5 * zl[i];
    counts[i % 4] += 1;
  }
  std::size_t bar = 0;
  grid.bar_scores.resize(4);
  for (std::size_t r = 0; r < 4; ++r) {
    grid.bar_scores[r] = counts[r] ? sums[r] / counts[r] : 0.0;
    if (grid.bar_scores[r] > grid.bar_scores[bar]) bar = r;
  }

  grid.period = step * hop;
  // Accepts 50 to 300 beats per minute.
  if (!std::isfinite(grid.period) || !(grid.period > 0.2 && grid.period < 1.2)) return std::nullopt;
  grid.downbeat = seg.frame_t0 + hop * beats[bar];
  if (!std::isfinite(grid.downbeat)) return std::nullopt;
  grid.start = seg.frame_t0 + od * hop;
  grid.end = seg.frame_t0 + ed * hop;
  if (!std::isfinite(grid.strength)) grid.strength = 1;
  grid.jitter = std::isfinite(jitter) ? jitter : 1;
  // Number of the first beat counted from the downbeat: with bar = 2 it is -2, so downbeat +
  // first_beat * period leads back to beats[0], where the energy list starts.
  grid.first_beat = -static_cast<std::int64_t>(bar);
  grid.energy.assign(level.begin(), level.end());
  grid.phase_margin = std::isfinite(margin) ? margin : 0;
  for (auto& s : grid.bar_scores) {
    if (!std::isfinite(s)) s = 0;
  }
  return grid;
}

// Analyses both windows independently, then settles disagreements about the beat phase first and
// the bar position second, since bars can be matched only once the beats line up.
Grids reconcile_grids(const SegmentFeatures& head_segment, const SegmentFeatures& tail_segment, double duration,
                      double period) {
  Grids grids;
  grids.head = analyze_beat_grid(head_segment, 0, std::min(duration, 75.0), period, std::nullopt);
  grids.tail = analyze_beat_grid(tail_segment, std::max(duration - 90, 0.0), duration, period, std::nullopt);
  auto& head = grids.head;
  auto& tail = grids.tail;
  if (head && tail && same_period_far_apart(*head, *tail)) {
    double mean_period = (head->period + tail->period) / 2;
    double n = (tail->downbeat - head->downbeat) / mean_period;
    if (std::fabs(n - std::round(n)) > 0.3) {
      // The grid with the weaker margin is analysed again with the other as anchor; a tie keeps
      // the head. The new result may be none or still disagree, hence the repeated checks below.
      if (head->phase_margin >= tail->phase_margin) {
        tail = analyze_beat_grid(tail_segment, std::max(duration - 90, 0.0), duration, period,
                                 GridAnchor{head->downbeat, mean_period});
      } else {
        head = analyze_beat_grid(head_segment, 0, std::min(duration, 75.0), period,
                                 GridAnchor{tail->downbeat, mean_period});
      }
    }
  }
  if (head && tail && same_period_far_apart(*head, *tail)) {
    double mean_period = (head->period + tail->period) / 2;
    double hb = head->downbeat + static_cast<double>(head->first_beat) * head->period;
    double tb = tail->downbeat + static_cast<double>(tail->first_beat) * tail->period;
    double n = (tb - hb) / mean_period;
    if (std::fabs(n - std::round(n)) < 0.15 && head->bar_scores.size() == 4 && tail->bar_scores.size() == 4) {
      std::int64_t k = round_sat(n);
      // C++ remainders keep the sign, so -3 must be lifted to 1 before it can serve as an index.
      auto mod4 = [](std::int64_t v) { return static_cast<std::size_t>(((v % 4) + 4) % 4); };
      std::size_t best = 0;
      double best_value = -INFINITY;
      for (std::int64_t r = 0; r < 4; ++r) {
        // Head beat r and tail beat r - k are a multiple of four beats apart. With k = 241, head
        // position 2 pairs with tail position 1.
        double value = head->bar_scores[r] + tail->bar_scores[mod4(r - k)];
        if (value > best_value) {
          best_value = value;
          best = static_cast<std::size_t>(r);
        }
      }
      std::size_t q = mod4(static_cast<std::int64_t>(best) - k);
      // Both downbeats move together and end up a whole number of bars apart; periods, levels and
      // bar scores stay as they were.
      head->downbeat = hb + static_cast<double>(best) * head->period;
      head->first_beat = -static_cast<std::int64_t>(best);
      tail->downbeat = tb + static_cast<double>(q) * tail->period;
      tail->first_beat = -static_cast<std::int64_t>(q);
    }
  }
  return grids;
}

}  // namespace wc::automix
