// Handlers of the automix commands.
#include "automix/planner.hpp"
#include "automix/preferred.hpp"
#include "automix/store.hpp"
#include "commands/automix.hpp"

namespace wc::automix::commands {

shell::Reply automix_preferred_next(const playback::PlaybackServices&, const AutomixPreferredNextArgs& args) {
  auto chosen = automix::automix_preferred_next(automix_store(), args.after, args.candidates);
  if (!chosen) return nullptr;
  return nlohmann::ordered_json(*chosen);
}

// Runs on the blocking pool; the work itself runs on a planning thread of its own, so the pool
// thread keeps its priority.
wc::Result<shell::JsonText> transition_plan(const playback::PlaybackServices& context,
                                             const TransitionPlanArgs& args) {
  auto services = application_planner_services(context.pcm);
  return shell::JsonText{
      transition_plan_answer(services, args.mode, args.from, args.to, args.seconds, args.sample_rate)};
}

}  // namespace wc::automix::commands
