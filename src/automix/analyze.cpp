// The analysis of one track: input stage, levels, tempo, beat grids, key and intro end, with
// non-finite numbers replaced by their fall-backs.
#include <cmath>

#include "automix/analyzer.hpp"
#include "automix/numeric.hpp"

namespace wc::automix {

double find_intro_end(const std::optional<AutoMixGrid>& head, double music_start, double body_level) {
  if (!head) return music_start;
  const auto& g = *head;
  const auto beats = static_cast<std::int64_t>(g.energy.size());
  // The small tolerance keeps a music start that sits on a beat from being rounded up to the next
  // one. With downbeat 0.5, period 0.5 and music start 2.0, k is 3.
  std::int64_t k = detail::ceil_sat((music_start - g.downbeat) / g.period - 1e-6);
  for (;;) {
    std::int64_t j = k - g.first_beat;
    // Beats j to j + 7 must have measured energies; once the last runs past them, no quieter intro
    // was found to end and the grid's end is the answer. This also bounds the loop.
    if (j + 7 < 0 || j + 7 >= beats) return g.end;
    double sum = 0;
    // Beats before the first measured one count as near silence, -90 dB.
    for (std::int64_t i = j; i <= j + 7; ++i) sum += i < 0 ? -90.0 : static_cast<double>(g.energy[i]);
    // With a body level of -12 dB, the eight-beat mean must reach -15 dB.
    if (sum / 8 >= body_level - 3) return g.downbeat + static_cast<double>(k) * g.period;
    ++k;
  }
}

std::optional<AutoMixAnalysis> automix_analyze(const playback::SampleSource& source) {
  auto input = analysis_input(source);
  if (!input) return std::nullopt;
  const double duration = input->duration;
  const auto& head_segment = input->segments.front();
  // With a single segment, head and tail are the same features.
  const auto& tail_segment = input->segments.back();

  AutoMixAnalysis analysis;
  auto levels = estimate_levels(input->segments, duration);
  if (auto tempo = estimate_tempo(input->segments)) {
    analysis.bpm = tempo->bpm;
    analysis.tempo_clarity = tempo->clarity;
    // Seconds per beat; 120 BPM gives 0.5.
    auto grids = reconcile_grids(head_segment, tail_segment, duration, 60.0 / tempo->bpm);
    analysis.head = std::move(grids.head);
    analysis.tail = std::move(grids.tail);
  }
  auto key = estimate_key(input->pitch);
  analysis.key = key.key;
  analysis.key_clarity = key.clarity;
  analysis.intro_end = find_intro_end(analysis.head, levels.music_start, levels.body);

  auto finite_or = [](double v, double fallback) { return std::isfinite(v) ? v : fallback; };
  analysis.version = kAnalysisVersion;
  analysis.duration = duration;
  analysis.bpm = finite_or(analysis.bpm, 0);
  analysis.tempo_clarity = finite_or(analysis.tempo_clarity, 0);
  analysis.key_clarity = finite_or(analysis.key_clarity, 0);
  analysis.music_start = finite_or(levels.music_start, 0);
  analysis.intro_end = finite_or(analysis.intro_end, 0);
  // An unusable end falls back to the full duration, since 0 would mark the whole track as silent.
  analysis.audible_end = finite_or(levels.audible_end, duration);
  analysis.body_level = finite_or(levels.body, -70);
  return analysis;
}

}  // namespace wc::automix
