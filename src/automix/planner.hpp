#pragma once
// One transition plan request: the work by mode (gapless cut, crossfade, beat-matched mix with
// the crossfade as fall-back), the clean-up of its plan, and the decodes it reaches.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "automix/automix_planner.hpp"
#include "automix/crossfade.hpp"
#include "automix/gapless.hpp"
#include "automix/transition_plan.hpp"

namespace wc::playback {
class PcmCache;
}

namespace wc::automix {

struct PlannerServices {
  PlanDecode decode;  // the analysis decode at the player's rate
  std::function<std::optional<GaplessBounds>(const std::string&, std::uint32_t, std::uint64_t)> gapless;
  AutomixPlanContext automix;  // its decode is `decode`
};

// The analysis decode through `cache` (a background session, reused by the player later);
// none without a cache.
PlanDecode pcm_plan_decode(std::shared_ptr<playback::PcmCache> cache);

// The application's services over `cache`: the process's analysis store and warm worker and
// the gapless decode.
PlannerServices application_planner_services(std::shared_ptr<playback::PcmCache> cache);

// The cut between the audible end of `outgoing` and the first audible frame of `incoming`.
TransitionPlan gapless_plan(const GaplessBounds& outgoing, const GaplessBounds& incoming);

// The request's work, on the calling thread; the plan is cleaned up.
std::optional<TransitionPlan> transition_plan_body(const PlannerServices& services, const PlanRequest& request);

// The command: null (no work, no id) for an unknown mode or a rate outside 8000 … 384000;
// otherwise the request takes the next id and its work runs on a planning thread while the
// caller waits. The answer is the plan's JSON text or "null".
std::string transition_plan_answer(const PlannerServices& services, std::string_view mode, std::string from,
                                   std::string to, std::uint32_t seconds, std::uint32_t sample_rate);

}  // namespace wc::automix
