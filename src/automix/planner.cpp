// Transition plan requests: dispatch by mode, the gapless cut, and the application's decodes.
#include "automix/planner.hpp"

#include "automix/plan_request.hpp"
#include "automix/store.hpp"
#include "automix/warm.hpp"
#include "playback/sample_source.hpp"

namespace wc::automix {

// The returned function owns a share of the cache, so it may outlive the caller's pointer. It can
// be called without a cache too and then answers null, as it does when the decode does not start.
PlanDecode pcm_plan_decode(std::shared_ptr<playback::PcmCache> cache) {
  return [cache = std::move(cache)](const std::string& path, std::uint32_t rate, const std::function<bool()>& give_up)
             -> std::shared_ptr<const playback::SampleSource> {
    if (!cache) return nullptr;
    auto decoded = playback::pcm_decode_start(*cache, path, rate, give_up);
    if (!decoded) return nullptr;
    return std::make_shared<playback::PcmSessionSource>(decoded->session, decoded->total_frames);
  };
}

PlannerServices application_planner_services(std::shared_ptr<playback::PcmCache> cache) {
  PlannerServices services;
  services.decode = pcm_plan_decode(cache);
  services.gapless = [cache](const std::string& path, std::uint32_t rate,
                             std::uint64_t id) -> std::optional<GaplessBounds> {
    if (!cache) return std::nullopt;
    return ffmpeg_decode_gapless(*cache, path, rate, id);
  };
  services.automix.store = &automix_store();
  // Copied after `decode` was set above; in the other order the automix planner would get an empty
  // function.
  services.automix.decode = services.decode;
  services.automix.prefetch = [cache](const std::string& path, std::uint32_t rate) {
    // The session decodes on its own thread and stays registered, like every analysis decode.
    if (cache) (void)cache->open(path, rate, true, true);
  };
  services.automix.warm_start = [](const std::string& from, const std::string& to, std::uint32_t rate) {
    automix_warm_start(automix_store(), WarmRequest{from, to, rate});
  };
  return services;
}

TransitionPlan gapless_plan(const GaplessBounds& outgoing, const GaplessBounds& incoming) {
  TransitionPlan plan;
  plan.outgoing_start = static_cast<double>(outgoing.end) / outgoing.rate;
  plan.outgoing_end = plan.outgoing_start;
  // The middle of the first audible frame, so that rounding in the player cannot land a frame early.
  plan.incoming_start = incoming.start != 0 ? (static_cast<double>(incoming.start) + 0.5) / incoming.rate : 0.0;
  plan.fade_duration = 0;
  plan.incoming_rate = 1;
  plan.rate_return_duration = 0;
  return plan;
}

// A mode that cannot answer leaves `plan` empty, which becomes none at the end. `give_up` keeps
// the id by value and turns true once a later request takes an id or the analyses are told to
// stop. The gapless mode hands on the bare id instead and ignores `seconds`.
std::optional<TransitionPlan> transition_plan_body(const PlannerServices& services, const PlanRequest& request) {
  auto give_up = [id = request.id] { return plan_superseded(id); };
  const double seconds = request.seconds;
  std::optional<TransitionPlan> plan;
  switch (request.mode) {
    case PlanMode::gapless: {
      if (!services.gapless) break;
      auto a = services.gapless(request.from, request.sample_rate, request.id);
      if (!a) break;
      // Asked for only once the outgoing bounds are known; if either is missing there is no plan,
      // and no crossfade takes its place.
      auto b = services.gapless(request.to, request.sample_rate, request.id);
      if (!b) break;
      plan = gapless_plan(*a, *b);
      break;
    }
    case PlanMode::crossfade:
      plan = plan_crossfade(services.decode, request.from, request.to, seconds, request.sample_rate, give_up);
      break;
    case PlanMode::automix:
      plan = plan_automix_transition(services.automix, request.from, request.to, seconds, request.sample_rate,
                                     give_up);
      if (!plan) {
        plan = plan_crossfade(services.decode, request.from, request.to, seconds, request.sample_rate, give_up);
      }
      break;
  }
  if (!plan) return std::nullopt;
  return clean_transition_plan(*plan);
}

// A refused request takes no id and so leaves a running one alone. An accepted one supersedes the
// earlier requests as soon as its id is taken, before its own work begins.
std::string transition_plan_answer(const PlannerServices& services, std::string_view mode, std::string from,
                                   std::string to, std::uint32_t seconds, std::uint32_t sample_rate) {
  auto parsed = parse_plan_mode(mode);
  if (!parsed || sample_rate < kMinPlanRate || sample_rate > kMaxPlanRate) return "null";
  PlanRequest request{std::move(from), std::move(to), take_plan_request_id(), seconds, sample_rate, *parsed};
  // The lambda borrows `services` and `request` from this frame, which holds because the call
  // comes back only with the finished result.
  auto plan = run_on_planning_thread([&] { return transition_plan_body(services, request); });
  return plan ? transition_plan_json(*plan) : "null";
}

}  // namespace wc::automix
