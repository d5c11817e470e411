/*
 * Covers the transition plan from its raw values to the text answer: clean-up of out-of-range
 * fields, JSON output, mode names, the low-priority planning thread and the request entry point.
 * The request cases replace the decode service with a function that returns no source, so every
 * answer there is "null". What really happened is read from the request counter, the number of
 * decodes and the give-up callback.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "automix/plan_request.hpp"
#include "automix/planner.hpp"
#include "automix/transition_plan.hpp"

namespace {

using namespace wc::automix;
using namespace std::chrono_literals;

// NaN is unequal to itself, so it may stand in an input below but never in an expected plan, where
// the comparison would always fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// On Linux the nice value belongs to a thread, and getpriority accepts a thread id in place of a
// process id.
int planner_thread_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

TEST(TransitionPlanRecord, CleanUpBringsEveryFieldIntoRange) {
  // The ranges these cases pin down: fade 0 to 30, rate 0.92 to 1.08, rate return 0 to 60, bass
  // swap 0 to 1, times not below 0. An end before the start moves up to it, so 10 and 5 become 10
  // and 10. Non-finite values are not clamped to a limit but replaced: 0 for times and durations,
  // 1 for the rate, unset for the bass swap.
  struct Case {
    const char* what;
    TransitionPlan in;
    TransitionPlan out;
  } cases[] = {
      {"rate, fade, end before start, non-finite bass swap",
       {.outgoing_start = 10, .outgoing_end = 5, .fade_duration = 45, .incoming_rate = 1.2, .bass_swap_at = kNaN},
       {.outgoing_start = 10, .outgoing_end = 10, .fade_duration = 30, .incoming_rate = 1.08}},
      {"negative and non-finite times",
       {.outgoing_start = -3, .outgoing_end = kNaN, .incoming_start = -kInf, .fade_duration = -1,
        .incoming_rate = kNaN, .rate_return_duration = 61, .bass_swap_at = 1.5},
       {.outgoing_start = 0, .outgoing_end = 0, .incoming_start = 0, .fade_duration = 0, .incoming_rate = 1,
        .rate_return_duration = 60, .bass_swap_at = 1}},
      {"non-finite start, slow rate",
       {.outgoing_start = kInf, .outgoing_end = 4, .fade_duration = kNaN, .incoming_rate = 0.5,
        .rate_return_duration = kInf, .bass_swap_at = -0.5},
       {.outgoing_start = 0, .outgoing_end = 4, .fade_duration = 0, .incoming_rate = 0.92, .rate_return_duration = 0,
        .bass_swap_at = 0}},
      {"curves stay",
       {.outgoing_start = 1, .outgoing_end = 2, .fade_out = FadeCurve::hold, .fade_in = FadeCurve::s_curve,
        .bass_swap_at = 0.25},
       {.outgoing_start = 1, .outgoing_end = 2, .fade_out = FadeCurve::hold, .fade_in = FadeCurve::s_curve,
        .bass_swap_at = 0.25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clean_transition_plan(c.in), c.out);
  }
}

TEST(TransitionPlanRecord, JsonTextKeepsKeyOrderAndShortestNumbers) {
  // The outgoing track ends at 441000 / 44100 = 10 s. A non-zero incoming start gains half a
  // frame, 2112.5 / 44100 = 0.0479025, while a start of 0 stays exactly 0.
  GaplessBounds a{.start = 0, .end = 441000, .total = 441000, .rate = 44100};
  GaplessBounds b{.start = 2112, .end = 100000, .total = 100000, .rate = 44100};
  EXPECT_EQ(transition_plan_json(clean_transition_plan(gapless_plan(a, b))),
            R"({"outgoingStart":10.0,"outgoingEnd":10.0,"incomingStart":0.04790249433106576,)"
            R"("fadeDuration":0.0,"fadeOut":"equalPower","fadeIn":"equalPower","incomingRate":1.0,)"
            R"("rateReturnDuration":0.0,"bassSwapAt":null})");
  b.start = 0;
  EXPECT_EQ(gapless_plan(a, b).incoming_start, 0.0);

  TransitionPlan plan{.outgoing_start = 0.1, .fade_out = FadeCurve::linear, .fade_in = FadeCurve::s_curve,
                      .incoming_rate = 120.0 / 124, .bass_swap_at = 0.5};
  auto text = transition_plan_json(plan);
  EXPECT_NE(text.find(R"("outgoingStart":0.1,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("fadeOut":"linear","fadeIn":"sCurve")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("incomingRate":0.967741935483871,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("bassSwapAt":0.5})"), std::string::npos) << text;

  // Whole numbers keep a ".0" so that they still read as floating point, and NaN has to become
  // null because JSON has no word for it.
  for (auto [value, expected] : std::initializer_list<std::pair<double, const char*>>{
           {0.0, "0.0"}, {1.0, "1.0"}, {-2.0, "-2.0"}, {1e21, "1e+21"}, {0.3, "0.3"}, {kNaN, "null"}}) {
    EXPECT_EQ(shortest_double_text(value), expected);
  }
  EXPECT_EQ(fade_curve_text(FadeCurve::hold), "hold");
}

TEST(TransitionPlanRecord, ModesAreExactTexts) {
  EXPECT_EQ(parse_plan_mode("gapless"), PlanMode::gapless);
  EXPECT_EQ(parse_plan_mode("crossfade"), PlanMode::crossfade);
  EXPECT_EQ(parse_plan_mode("automix"), PlanMode::automix);
  for (const char* other : {"Gapless", "off", "", "automix ", "crossFade"}) EXPECT_FALSE(parse_plan_mode(other)) << other;
}

TEST(PlanningThread, RunsBelowNormalPriorityAndLeavesTheCallerAlone) {
  // The test needs a process started at normal priority; otherwise the values below would mean
  // nothing.
  ASSERT_EQ(planner_thread_nice(), 0);
  int inside = -1;
  // The call returns the plan the work made, so the work is over by then and `inside` can be read
  // without a lock. An exception inside doesn't reach the caller either.
  auto plan = run_on_planning_thread([&]() -> std::optional<TransitionPlan> {
    inside = planner_thread_nice();
    return TransitionPlan{.outgoing_start = 3};
  });
  EXPECT_EQ(inside, 10);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->outgoing_start, 3);
  EXPECT_EQ(planner_thread_nice(), 0);
  // An unexpected failure of the work is no plan.
  EXPECT_FALSE(run_on_planning_thread([]() -> std::optional<TransitionPlan> { throw std::runtime_error("x"); }));
}

TEST(TransitionPlanAnswer, RefusedModesAndRatesStartNoWork) {
  PlannerServices services;
  int decodes = 0;
  // Counts calls and returns a null source. The plan ends at that first failure, so a request that
  // starts work decodes once and never gets to its second path.
  services.decode = [&](const std::string&, std::uint32_t, const std::function<bool()>&) {
    ++decodes;
    return std::shared_ptr<const wc::playback::SampleSource>();
  };
  struct Case {
    const char* mode;
    std::uint32_t rate;
    // Rates from 8000 to 384000 are accepted, both ends included. All six cases answer "null"; the
    // two counts tell refused from attempted.
    bool work;
  } cases[] = {
      {"Gapless", 44100, false}, {"off", 44100, false},      {"crossfade", 7999, false},
      {"crossfade", 384001, false}, {"crossfade", 8000, true}, {"crossfade", 384000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.rate));
    // The counter is global and other requests raise it too, so only the difference is checked.
    auto before = plan_request_counter.load();
    decodes = 0;
    EXPECT_EQ(transition_plan_answer(services, c.mode, "/a", "/b", 6, c.rate), "null");
    EXPECT_EQ(plan_request_counter.load(), before + (c.work ? 1 : 0));
    EXPECT_EQ(decodes, c.work ? 1 : 0);
  }
}

TEST(TransitionPlanAnswer, AnEarlierRequestIsSupersededByTheNext) {
  PlannerServices services;
  std::promise<void> first_waiting;
  std::atomic<int> calls{0};
  std::atomic<bool> gave_up{false};
  services.decode = [&](const std::string& path, std::uint32_t, const std::function<bool()>& give_up) {
    if (path == "/first") {
      EXPECT_FALSE(give_up());
      // Tells the test that the first request is inside its decode, so the second is certain to be
      // the later one. The 60 s guard keeps a supersession that never comes from hanging the run.
      first_waiting.set_value();
      auto guard = std::chrono::steady_clock::now() + 60s;
      while (!give_up() && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(5ms);
      // Asked once more after the loop, since the loop may also have ended through the guard.
      gave_up = give_up();
    } else {
      EXPECT_FALSE(give_up());
    }
    ++calls;
    return std::shared_ptr<const wc::playback::SampleSource>();
  };
  auto first = std::async(std::launch::async,
                          [&] { return transition_plan_answer(services, "crossfade", "/first", "/x", 6, 44100); });
  first_waiting.get_future().wait();
  EXPECT_EQ(transition_plan_answer(services, "crossfade", "/second", "/x", 6, 44100), "null");
  EXPECT_EQ(first.get(), "null");
  EXPECT_TRUE(gave_up);
  // One decode per request: both stop at their first missing source.
  EXPECT_EQ(calls, 2);
}

}  // namespace
