#pragma once
// A planned transition from one track into the next as the player carries it out, the mode a
// request asks for, the clean-up every answered plan passes and its JSON text. All times are
// seconds; the player applies the fade curves (the back end only chooses them).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wc::automix {

enum class FadeCurve : std::uint8_t { linear = 0, equal_power = 1, s_curve = 2, hold = 3 };

// "linear", "equalPower", "sCurve", "hold".
std::string_view fade_curve_text(FadeCurve curve);

struct TransitionPlan {
  double outgoing_start = 0;  // the incoming track starts and the fades begin here
  double outgoing_end = 0;    // the outgoing track stops here at the latest
  double incoming_start = 0;  // position the incoming track plays from
  double fade_duration = 0;   // 0 is a cut
  FadeCurve fade_out = FadeCurve::equal_power;
  FadeCurve fade_in = FadeCurve::equal_power;
  double incoming_rate = 1;          // until the fade ends
  double rate_return_duration = 0;   // linear return to 1 after the fade
  std::optional<double> bass_swap_at;  // fraction of the fade; none: no bass exchange

  bool operator==(const TransitionPlan&) const = default;
};

enum class PlanMode { gapless, crossfade, automix };

// Exactly "gapless", "crossfade" or "automix"; letter case counts.
std::optional<PlanMode> parse_plan_mode(std::string_view text);

// What one request's work receives.
struct PlanRequest {
  std::string from;  // the outgoing track
  std::string to;    // the incoming track
  std::uint64_t id = 0;
  std::uint32_t seconds = 0;
  std::uint32_t sample_rate = 0;
  PlanMode mode = PlanMode::crossfade;
};

inline constexpr std::uint32_t kMinPlanRate = 8000;
inline constexpr std::uint32_t kMaxPlanRate = 384000;

// Brings every field into the range an answered plan keeps (non-finite values replaced,
// outgoingEnd never before outgoingStart, rate 0.92 … 1.08, fade 0 … 30, return 0 … 60).
TransitionPlan clean_transition_plan(TransitionPlan plan);

// Compact JSON in the answer's key order; numbers in the shortest form that reads back to the
// same double, whole numbers with ".0"; a non-finite number and an absent bass swap as null.
std::string transition_plan_json(const TransitionPlan& plan);

// The shortest decimal text that reads back to `value`, keeping ".0" on whole numbers.
std::string shortest_double_text(double value);

// Runs `work` on a thread of its own at below-normal priority for the thread's whole life and
// waits for it: the calling thread's priority is never touched, since an unprivileged thread
// can lower its priority but never raise it back. An exception from `work` gives none.
std::optional<TransitionPlan> run_on_planning_thread(const std::function<std::optional<TransitionPlan>()>& work);

}  // namespace wc::automix
