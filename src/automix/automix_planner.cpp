// The beat-matched planner: checks, tempo multiple and rate, the entry downbeat, the scored
// search over bar counts and outro bars, and the analyses it plans from.
#include "automix/automix_planner.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "automix/analyzer.hpp"
#include "automix/store.hpp"
#include "playback/sample_source.hpp"

namespace wc::automix {
namespace {

constexpr double kMinDuration = 30;
constexpr double kMinClarity = 6;
constexpr double kMinStrength = 2.2;
constexpr double kMaxJitter = 0.035;
constexpr double kMultipleHysteresis = 0.01;
constexpr double kMaxRateDeviation = 0.075;
constexpr double kRateSnap = 0.0004;
constexpr double kEntryLookBack = 0.1;
constexpr double kPreRoll = 0.02;
constexpr double kLongestOverlap = 30;
constexpr double kIncomingTailRoom = 10;
constexpr double kBeatEpsilon = 0.000001;

// The comparisons are written so that a NaN clarity, strength or jitter fails them. The planner
// divides by the period afterwards, hence the finite and positive tests.
bool clear_beat(const AutoMixAnalysis& analysis, const AutoMixGrid& grid) {
  return analysis.tempo_clarity >= kMinClarity && grid.strength >= kMinStrength && grid.jitter <= kMaxJitter &&
         std::isfinite(grid.period) && grid.period > 0 && std::isfinite(grid.downbeat);
}

// Floor division of beat numbers that may be negative.
std::int64_t ceil_to_multiple_of_4(std::int64_t k) {
  // Division truncates towards zero, which already rounds negative numbers up: -5 gives -4.
  // Positive ones may need the step: 5 gives 8.
  auto q = k / 4;
  if (q * 4 < k) ++q;
  return q * 4;
}

// Reads the outgoing track's tail energies by beat number, where beat 0 is the grid's downbeat.
// Beats outside the measured range have no energy: they weigh nothing and are left out of means.
// It refers to the grid, which must outlive it.
struct OutroBeats {
  const AutoMixGrid& grid;
  double body_level;

  std::optional<double> energy(std::int64_t beat) const {
    auto index = beat - grid.first_beat;
    if (index < 0 || index >= static_cast<std::int64_t>(grid.energy.size())) return std::nullopt;
    return grid.energy[static_cast<std::size_t>(index)];
  }
  // Seconds of audible music that a beat carries.
  double weight(std::int64_t beat) const {
    auto x = energy(beat);
    if (!x) return 0;
    // A beat 12 dB or more below the body weighs nothing and one within 3 dB counts in full, with
    // a straight ramp between. For a body of -12 dB, a beat at -19.5 dB carries half its period.
    return std::clamp((*x - (body_level - 12)) / 9, 0.0, 1.0) * grid.period;
  }
  double weights(std::int64_t from, std::int64_t end) const {
    double sum = 0;
    for (auto j = from; j < end; ++j) sum += weight(j);
    return sum;
  }
  std::optional<double> mean_energy(std::int64_t from, std::int64_t end) const {
    double sum = 0;
    int count = 0;
    for (auto j = from; j < end; ++j) {
      if (auto x = energy(j)) {
        sum += *x;
        ++count;
      }
    }
    if (count == 0) return std::nullopt;
    return sum / count;
  }
};

}  // namespace

std::optional<TransitionPlan> plan_beat_matched(const AutoMixAnalysis& a, const AutoMixAnalysis& b, double seconds) {
  // The negated comparisons also turn away NaN durations.
  if (!(a.duration >= kMinDuration) || !(b.duration >= kMinDuration)) return std::nullopt;
  if (!a.tail || !b.head) return std::nullopt;
  const auto& out = *a.tail;
  const auto& in = *b.head;
  if (!clear_beat(a, out) || !clear_beat(b, in)) return std::nullopt;
  const double p_out = out.period;
  const double p_in = in.period;
  const double s = std::max(seconds, 1.0);

  double m = 1;
  for (double c : {1.0, 0.5, 2.0}) {
    // Distances are compared as logarithms so that too fast and too slow count alike, and another
    // multiple must win by a margin to replace 1. Periods of 0.5 s out and 0.98 s in choose 2.
    if (std::abs(std::log(p_in / (p_out * c))) < std::abs(std::log(p_in / (p_out * m))) - kMultipleHysteresis) m = c;
  }
  // The incoming playback rate: at rate r its beat lasts p_in / r, which is p_out times the
  // multiple. The example above gives 0.98.
  double r = p_in / (p_out * m);
  if (!(std::abs(r - 1) <= kMaxRateDeviation)) return std::nullopt;
  // An exact 1 also lets the plan skip the return to normal speed below.
  if (std::abs(r - 1) < kRateSnap) r = 1;

  const double bar_in = 4 * p_in;
  // The look-back accepts a downbeat slightly ahead of the measured music start. With downbeat
  // 0.3, bars of 2 s and music at 2.35, n is 1 and the entry is 2.3 rather than 4.3.
  double n = std::ceil((b.music_start - kEntryLookBack - in.downbeat) / bar_in);
  double entry = in.downbeat + n * bar_in;
  if (!(entry >= 0) || !(entry < 0.5 * b.duration)) return std::nullopt;
  // Playback begins just before the music, but no later than the entry and not below 0.
  double pre = std::max(0.0, std::min(b.music_start - kPreRoll, entry));
  // Converted to outgoing time: the incoming track covers r of its own seconds per second played.
  double lead_in = (entry - pre) / r;

  // The overlap may not begin in the first 20 s, in the first bar of the tail grid or before 45 %
  // of the track.
  double earliest = std::max({20.0, out.start + 4 * p_out, 0.45 * a.duration});
  // Downbeats are the multiples of 4, so starting on one and stepping by 4 keeps each candidate on
  // a bar start. The epsilon stops rounding noise from skipping a beat.
  auto k0 = ceil_to_multiple_of_4(static_cast<std::int64_t>(std::ceil((earliest - out.downbeat) / p_out - kBeatEpsilon)));
  // Exclusive end of the audible beats, used as the bound for the sums below.
  auto k_end = static_cast<std::int64_t>(std::ceil((a.audible_end - out.downbeat) / p_out - kBeatEpsilon));
  double latest_end = std::min(a.audible_end + 3 * p_out, a.duration + 0.05);
  OutroBeats beats{out, a.body_level};

  struct Candidate {
    int bars = 0;
    std::int64_t beat = 0;
    double score = 0;
  };
  std::optional<Candidate> best;
  // Longest first: as a later candidate must score strictly higher, a tie keeps the longer
  // overlap.
  for (int bars : {16, 8, 4, 2, 1}) {
    double overlap = 4 * bars * p_out;
    if (overlap > kLongestOverlap) continue;
    bool long_overlap = overlap > 1.15 * s;
    // More than 15 % over the asked length is allowed only for 4 or 8 bars lasting at most 16 s.
    if (long_overlap && !(bars >= 4 && bars <= 8 && overlap <= 16)) continue;
    if (b.duration < entry + r * overlap + kIncomingTailRoom) continue;
    // How much of the overlap falls after the incoming intro, beyond the half that is tolerated,
    // in outgoing seconds. With r = 1, entry 2, overlap 8 and intro end 4, it is 6 - 4 = 2.
    double over = std::max(0.0, (entry + r * overlap - b.intro_end) / r - 0.5 * overlap);
    double length_penalty = 0.4 * std::abs(overlap - s);
    for (auto k = k0; static_cast<double>(k) * p_out + out.downbeat + overlap <= latest_end; k += 4) {
      // Audible music that would be cut off after the overlap.
      double after = beats.weights(k + 4 * bars, k_end);
      // Music still sounding in the second half of the overlap, where it competes with the
      // incoming track.
      double second = beats.weights(k + 2 * bars, k + 4 * bars);
      double drop = 0;
      if (k + 12 <= k_end) {
        auto before = beats.mean_energy(k - 8, k);
        auto from_here = beats.mean_energy(k, k + 8);
        // Favours starting where the outro gets quieter: each dB of fall adds 0.75, limited to
        // between -1.5 and 2.25.
        if (before && from_here) drop = 0.75 * std::clamp(*before - *from_here, -2.0, 3.0);
      }
      double extra = 0;
      if (long_overlap) {
        // A long overlap is accepted only when the incoming intro covers it and the outro's second
        // half is nearly silent.
        if (over != 0 || second > 0.5 * p_out) continue;
        extra = 0.5;
      }
      // A second of music cut off costs four times as much as one in the second half. With the
      // asked length met, 2 s in the second half and a 2 dB fall, the score is -0.5 + 1.5 = 1.
      double score = -0.25 * second - after - 0.3 * over + drop - length_penalty - extra;
      if (!best || score > best->score) best = Candidate{bars, k, score};
    }
  }
  if (!best) return std::nullopt;

  double overlap = 4 * best->bars * p_out;
  double bar_start = static_cast<double>(best->beat) * p_out + out.downbeat;
  // Starting early by the lead-in makes the incoming entry downbeat fall on the chosen bar start.
  double outgoing_start = bar_start - lead_in;
  if (!(outgoing_start > 0)) return std::nullopt;
  double fade = lead_in + overlap;
  TransitionPlan plan;
  plan.outgoing_start = outgoing_start;
  plan.fade_duration = fade;
  plan.outgoing_end = std::min(a.duration, outgoing_start + fade);
  // Counts back from the middle of the overlap at rate r, which fixes the alignment there. The
  // overlap terms cancel, leaving entry - lead_in * r, the `pre` chosen above.
  plan.incoming_start = std::max(0.0, entry + r * overlap / 2 - (lead_in + overlap / 2) * r);
  plan.incoming_rate = r;
  // A larger rate change gets a longer return: r = 1.05 gives about 12.2 s, and 1.075 is held at
  // 16.
  plan.rate_return_duration = r == 1 ? 0 : std::clamp(250 * std::abs(std::log(r)), 6.0, 16.0);
  // The middle of the overlap as a fraction of the whole fade: lead-in 2 and overlap 8 give 0.6.
  plan.bass_swap_at = (lead_in + overlap / 2) / fade;
  plan.fade_out = FadeCurve::equal_power;
  plan.fade_in = best->bars >= 8 ? FadeCurve::s_curve : FadeCurve::equal_power;
  return plan;
}

namespace {

// Whether the store holds an analysis of `path` as it is now, or knows that analysing it failed.
bool store_knows(AnalysisStore& store, const std::string& path) {
  auto signature = automix_file_signature(path);
  if (!signature) return true;  // nothing to decode
  bool known = false;
  store.with_state([&](StoreState& state) {
    auto found = state.entries.find(path);
    // An entry counts only while its signature matches the file; a changed file is unknown again.
    known = (found != state.entries.end() && found->second.signature == *signature) ||
            state.failed.contains(path + "|" + *signature);
  });
  return known;
}

}  // namespace

std::optional<AutoMixAnalysis> obtain_track_analysis(AnalysisStore& store, const PlanDecode& decode,
                                                     const std::string& path, std::uint32_t rate,
                                                     const std::function<bool()>& give_up,
                                                     const std::function<void()>& before_analysis) {
  store.ensure_loaded();
  // Taken before decoding, so if the file changes meanwhile, the result is stored under the old
  // signature and later lookups miss it.
  auto signature = automix_file_signature(path);
  if (!signature) return std::nullopt;
  // With the signature in the key, a failure stops counting once the file changes.
  std::string failure_key = path + "|" + *signature;
  std::optional<AutoMixAnalysis> stored;
  bool failed = false;
  // The result is copied out here, and the slow decode and analysis run after the callback has
  // returned.
  store.with_state([&](StoreState& state) {
    auto found = state.entries.find(path);
    if (found != state.entries.end() && found->second.signature == *signature) {
      stored = found->second.analysis;
    } else {
      failed = state.failed.contains(failure_key);
    }
  });
  if (stored) return stored;
  if (failed) return std::nullopt;

  auto source = decode(path, rate, give_up);
  if (!source) return std::nullopt;
  if (before_analysis) before_analysis();
  auto analysis = automix_analyze(*source);
  if (!analysis) {
    store.mark_failed(failure_key);
    return std::nullopt;
  }
  store.store_analysis(path, AnalysisEntry{*signature, unix_time_secs_f64(), *analysis});
  return analysis;
}

std::optional<TransitionPlan> plan_automix_transition(const AutomixPlanContext& context, const std::string& from,
                                                      const std::string& to, double seconds, std::uint32_t rate,
                                                      const std::function<bool()>& give_up) {
  std::optional<TransitionPlan> plan;
  if (context.store) {
    auto prefetch_incoming = [&] {
      // This runs only when the outgoing track had to be decoded afresh; with a stored analysis
      // there is no analysis time to fill.
      if (context.prefetch && !give_up() && !store_knows(*context.store, to)) context.prefetch(to, rate);
    };
    if (auto a = obtain_track_analysis(*context.store, context.decode, from, rate, give_up, prefetch_incoming)) {
      if (auto b = obtain_track_analysis(*context.store, context.decode, to, rate, give_up)) {
        plan = plan_beat_matched(*a, *b, seconds);
      }
    }
  }
  if (context.warm_start) context.warm_start(from, to, rate);
  return plan;
}

}  // namespace wc::automix
