// The transition plan record: mode text, clean-up, JSON text and the planning thread.
#include "automix/transition_plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <exception>
#include <system_error>
#include <thread>

#include "core/runtime.hpp"

namespace wc::automix {

std::string_view fade_curve_text(FadeCurve curve) {
  switch (curve) {
    case FadeCurve::linear: return "linear";
    case FadeCurve::equal_power: return "equalPower";
    case FadeCurve::s_curve: return "sCurve";
    case FadeCurve::hold: return "hold";
  }
  return "equalPower";
}

std::optional<PlanMode> parse_plan_mode(std::string_view text) {
  if (text == "gapless") return PlanMode::gapless;
  if (text == "crossfade") return PlanMode::crossfade;
  if (text == "automix") return PlanMode::automix;
  return std::nullopt;
}

TransitionPlan clean_transition_plan(TransitionPlan plan) {
  auto finite_or = [](double value, double fallback) { return std::isfinite(value) ? value : fallback; };
  plan.outgoing_start = std::max(finite_or(plan.outgoing_start, 0), 0.0);
  plan.outgoing_end = std::max(finite_or(plan.outgoing_end, plan.outgoing_start), plan.outgoing_start);
  plan.incoming_start = std::max(finite_or(plan.incoming_start, 0), 0.0);
  plan.fade_duration = std::clamp(finite_or(plan.fade_duration, 0), 0.0, 30.0);
  plan.incoming_rate = std::clamp(finite_or(plan.incoming_rate, 1), 0.92, 1.08);
  plan.rate_return_duration = std::clamp(finite_or(plan.rate_return_duration, 0), 0.0, 60.0);
  if (plan.bass_swap_at && std::isfinite(*plan.bass_swap_at)) {
    plan.bass_swap_at = std::clamp(*plan.bass_swap_at, 0.0, 1.0);
  } else {
    plan.bass_swap_at.reset();
  }
  return plan;
}

std::string shortest_double_text(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc{}) return "null";
  std::string text(buffer, end);
  // to_chars may pick exponent form ("1e+21"); JSON reads it, and a whole number in plain
  // form gets its ".0".
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string transition_plan_json(const TransitionPlan& plan) {
  std::string out = "{";
  auto number = [&](std::string_view key, double value) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":";
    out += shortest_double_text(value);
  };
  auto curve = [&](std::string_view key, FadeCurve value) {
    out += ",\"";
    out += key;
    out += "\":\"";
    out += fade_curve_text(value);
    out += '"';
  };
  number("outgoingStart", plan.outgoing_start);
  number("outgoingEnd", plan.outgoing_end);
  number("incomingStart", plan.incoming_start);
  number("fadeDuration", plan.fade_duration);
  curve("fadeOut", plan.fade_out);
  curve("fadeIn", plan.fade_in);
  number("incomingRate", plan.incoming_rate);
  number("rateReturnDuration", plan.rate_return_duration);
  if (plan.bass_swap_at) {
    number("bassSwapAt", *plan.bass_swap_at);
  } else {
    out += ",\"bassSwapAt\":null";
  }
  out += '}';
  return out;
}

std::optional<TransitionPlan> run_on_planning_thread(const std::function<std::optional<TransitionPlan>()>& work) {
  // Planning threads are kept for a while and reused: a warm plan is a few lookups, far less
  // than starting a thread. They serve only plans, so their lowered priority harms nothing.
  static auto* planners = new BlockingPool("transition-plan", std::chrono::seconds(10));
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::optional<TransitionPlan> plan;
  };
  // Shared with the job: a job left queued by a failed thread start must not reach this frame.
  auto outcome = std::make_shared<Outcome>();
  auto job = [outcome, work] {
    lower_thread_priority();
    std::optional<TransitionPlan> plan;
    try {
      plan = work();
    } catch (...) {
      plan.reset();  // an unexpected failure of the work is no plan
    }
    std::lock_guard lock(outcome->mutex);
    outcome->plan = std::move(plan);
    outcome->done = true;
    outcome->done_signal.notify_one();
  };
  try {
    planners->post(std::move(job));
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread could be started
  }
  std::unique_lock lock(outcome->mutex);
  outcome->done_signal.wait(lock, [&] { return outcome->done; });
  return std::move(outcome->plan);
}

}  // namespace wc::automix
