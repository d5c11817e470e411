// The transition plan command through the dispatcher (no PCM cache: every decode gives nothing).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "automix/plan_request.hpp"
#include "testing/app/harness.hpp"

namespace wc::app {
namespace {

using nlohmann::json;
using testing::Harness;

// Seconds and rate are json values, not integers, so that a test can pass a fraction, a negative
// number or a string. Neither path is meant to exist, which leaves nothing to decode.
json plan_args(const std::string& mode, json seconds = 6, json rate = 44100) {
  return {{"mode", mode}, {"from", "/nowhere/a.mp3"}, {"to", "/nowhere/b.mp3"}, {"seconds", seconds},
          {"sampleRate", rate}};
}

// The nice values of this process's threads called `name`.
std::vector<int> thread_nice_values(const std::string& name) {
  std::vector<int> values;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    // A thread that ended after the folder was listed gives an empty text. It has no parentheses
    // and is skipped below.
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The name stands in parentheses and may itself contain spaces or parentheses, so it runs from
    // the first opening one to the last closing one.
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || text.substr(open + 1, close - open - 1) != name) {
      continue;
    }
    // Skips the closing parenthesis and the space after it, so the first word read is field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Fields after the name: state is the 3rd of the line; nice is the 19th.
    for (int i = 3; i <= 19 && fields >> field; ++i) {
      if (i == 19) values.push_back(std::stoi(field));
    }
  }
  return values;
}

TEST(TransitionPlanCommand, AnswersNullWithoutWorkForUnknownModesAndRates) {
  Harness harness;
  struct Case {
    std::string mode;
    json rate;
    bool counted;
  } cases[] = {
      {"Gapless", 44100, false}, {"off", 44100, false},        {"automix", 7999, false},
      {"gapless", 384001, false}, {"crossfade", 8000, true},   {"crossfade", 384000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.rate.dump());
    // The counter is shared by the whole process, so only its change is compared. Every case
    // answers null; the counter alone shows whether the request got past the mode and rate checks.
    // Rates 8000 and 384000 are the accepted ends.
    auto before = automix::plan_request_counter.load();
    EXPECT_EQ(harness.call("transition_plan", plan_args(c.mode, 6, c.rate)), "ok:null");
    EXPECT_EQ(automix::plan_request_counter.load(), before + (c.counted ? 1 : 0));
  }
}

TEST(TransitionPlanCommand, RefusesSecondsAndRatesThatAreNoWholeUnsignedNumbers) {
  Harness harness;
  // The last rate is 2^32, one more than a 32-bit unsigned number holds, and is written as a
  // floating-point value.
  for (const auto& args : {plan_args("crossfade", 4.5), plan_args("crossfade", -1), plan_args("crossfade", 6, "44100"),
                           plan_args("crossfade", 6, 4294967296.0)}) {
    SCOPED_TRACE(args.dump());
    auto before = automix::plan_request_counter.load();
    auto answer = harness.call("transition_plan", args);
    EXPECT_TRUE(answer.starts_with("err:invalid args `")) << answer;
    EXPECT_EQ(automix::plan_request_counter.load(), before);
  }
  // Zero is a whole unsigned number, so it is accepted and merely gives no plan.
  EXPECT_EQ(harness.call("transition_plan", plan_args("crossfade", 0)), "ok:null");
}

TEST(TransitionPlanCommand, LeavesTheBlockingPoolAtNormalPriority) {
  Harness harness;
  // The requests run first, so a priority lowered by one of them would still show on the pool's
  // threads afterwards.
  for (const char* mode : {"crossfade", "automix", "gapless"}) {
    EXPECT_EQ(harness.call("transition_plan", plan_args(mode)), "ok:null");
  }
  auto pool = thread_nice_values("wc-blocking");
  // Without this check a wrong thread name would give an empty list and the loop would pass
  // without testing anything.
  EXPECT_FALSE(pool.empty());
  for (int nice : pool) EXPECT_EQ(nice, 0);
}

}  // namespace
}  // namespace wc::app
