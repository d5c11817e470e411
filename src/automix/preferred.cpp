// The choice of the preferred next track and the process's SplitMix64 random indexes.
#include "automix/preferred.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <compare>
#include <random>

namespace wc::automix {
namespace {

// Odd, so stepping by it visits all 2^64 states before one repeats.
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

// Each step can be undone, so distinct states give distinct values.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Seeded once, on first use, from the clock and two draws of the random device.
std::atomic<std::uint64_t>& random_state() {
  static std::atomic<std::uint64_t> state = [] {
    auto nanos = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::random_device device;
    std::uint64_t key = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return mix(nanos ^ key);
  }();
  return state;
}

// Takes the log ratio to the nearest of the same, double and half tempo, so 60 after 120 costs 0.
// Up to 0.075 (about 7.8 %) the cost rises to 2.5: 126 after 120 gives 0.0488 and costs 1.63.
// Beyond that it jumps to 3.75 and more; 0.1 costs 4. A missing tempo costs 3, between the two
// ranges.
double tempo_cost(double current, double candidate) {
  if (!(current > 0) || !(candidate > 0)) return 3;
  double best = INFINITY;
  for (double ratio : {1.0, 2.0, 0.5}) {
    double p = std::fabs(std::log(ratio * candidate / current));
    if (!std::isnan(p)) best = std::min(best, p);
  }
  return best <= 0.075 ? best * 100 / 3 : best * 10 + 3;
}

}  // namespace

std::size_t random_index(std::size_t n) {
  if (n == 0) return 0;
  // fetch_add returns the old state, so the step is added again to get the state this call has
  // moved to; concurrent calls get different ones.
  std::uint64_t value = random_state().fetch_add(kGolden) + kGolden;
  return static_cast<std::size_t>(mix(value) % n);
}

// A minor key is first turned into its relative major: 21 (A minor) becomes 0 (C major), and both
// land on 8. Neighbouring positions are a fifth apart, so 7 (G major) lands on 9.
int circle_of_fifths_position(std::int64_t key) {
  if (key < 0 || key > 23) return 0;
  std::int64_t major = key < 12 ? key : key <= 20 ? key - 9 : key - 21;
  return static_cast<int>((major * 7 + 7) % 12) + 1;
}

bool key_usable(const AutoMixAnalysis& analysis) {
  return analysis.key >= 0 && analysis.key <= 23 && analysis.key_clarity > 0.02;
}

std::optional<double> transition_score(const AutoMixAnalysis& current, const AutoMixAnalysis& candidate) {
  if (!key_usable(current) || !key_usable(candidate)) return std::nullopt;
  int pr = circle_of_fifths_position(current.key), pc = circle_of_fifths_position(candidate.key);
  // The shorter way round the circle: positions 1 and 12 give 11 one way and 1 the other. Adding
  // 12 corrects the negative remainders of C++.
  int distance = std::min(((pc - pr) % 12 + 12) % 12, ((pr - pc) % 12 + 12) % 12);
  bool same_mode = (current.key < 12) == (candidate.key < 12);
  double key_cost = 0;
  if (same_mode) {
    if (distance > 1) return std::nullopt;
    key_cost = distance;
  } else {
    if (distance != 0) return std::nullopt;
    key_cost = 1;
  }
  return key_cost + tempo_cost(current.bpm, candidate.bpm);
}

std::optional<std::string> automix_preferred_next(AnalysisStore& store, const std::string& after,
                                                  const std::vector<std::string>& candidates,
                                                  const RandomIndex& pick) {
  struct Scored {
    // Points into `candidates`, which outlives the scoring.
    const std::string* path;
    double score;
  };
  std::vector<Scored> scored;
  bool not_loaded = false;
  store.with_state([&](StoreState& state) {
    state.warm_paths = candidates;
    if (!state.loaded) {
      not_loaded = true;
      return;
    }
    // Moves `after` to the newest place, so a repeated track takes up one slot.
    std::erase(state.recent, after);
    state.recent.push_back(after);
    if (state.recent.size() > kMaxRecentPaths) {
      state.recent.erase(state.recent.begin(),
                         state.recent.begin() + static_cast<std::ptrdiff_t>(state.recent.size() - kMaxRecentPaths));
    }
    auto current = state.entries.find(after);
    if (current == state.entries.end() || !key_usable(current->second.analysis)) return;
    for (const auto& candidate : candidates) {
      if (candidate == after || std::ranges::find(state.recent, candidate) != state.recent.end()) continue;
      auto entry = state.entries.find(candidate);
      if (entry == state.entries.end()) continue;
      if (auto score = transition_score(current->second.analysis, entry->second.analysis)) {
        scored.push_back({&candidate, *score});
      }
    }
  });
  // Done outside with_state, because loaded_or_start_loading takes the same lock and that lock is
  // not recursive.
  if (not_loaded) {
    store.loaded_or_start_loading();
    return std::nullopt;
  }
  double best = INFINITY;
  for (const auto& s : scored) {
    if (!std::isnan(s.score)) best = std::min(best, s.score);
  }
  if (!std::isfinite(best)) return std::nullopt;
  // Written as a negation so that NaN scores go too. With 0.2, 0.8 and 1.0 the limit is 0.95 and
  // the first two stay.
  std::erase_if(scored, [&](const Scored& s) { return !(s.score <= best + 0.75); });
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return std::strong_order(a.score, b.score) < 0; });
  if (scored.size() > 5) scored.resize(5);
  // The best entry has survived, so `pick` gets a count from 1 to 5 and must answer below it.
  return *scored[pick(scored.size())].path;
}

}  // namespace wc::automix
