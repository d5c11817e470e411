#pragma once
// The beat-matched transition: the incoming track runs at the rate that makes its beat equal
// to the outgoing track's (or to half or twice of it), its first downbeat after the music
// starts lands on a bar start of the outgoing outro, and the overlap lasts 16, 8, 4, 2 or 1
// bars, placed and sized by a score of the outro's loudness, the asked length and the intro.
// It works from the tracks' stored analyses; a missing one is decoded and analysed on the spot.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "automix/crossfade.hpp"
#include "automix/records.hpp"
#include "automix/transition_plan.hpp"

namespace wc::automix {

class AnalysisStore;

// The plan from two analyses, or none when a check fails (too short, no clear beat, tempi too
// far apart, no bar to enter on, no candidate, a start at or before 0).
std::optional<TransitionPlan> plan_beat_matched(const AutoMixAnalysis& outgoing, const AutoMixAnalysis& incoming,
                                                double seconds);

// The stored analysis of an unchanged file, else a fresh one that is stored (or remembered as
// failed, so it is not tried again this run). A given-up decode records nothing.
// `before_analysis` runs after a fresh decode, before the analysis.
std::optional<AutoMixAnalysis> obtain_track_analysis(AnalysisStore& store, const PlanDecode& decode,
                                                     const std::string& path, std::uint32_t rate,
                                                     const std::function<bool()>& give_up,
                                                     const std::function<void()>& before_analysis = {});

struct AutomixPlanContext {
  AnalysisStore* store = nullptr;
  PlanDecode decode;
  // Starts the warm worker for (from, to, rate); called at the end of every request.
  std::function<void(const std::string&, const std::string&, std::uint32_t)> warm_start;
  // Starts decoding (path, rate) without waiting, so that the incoming track decodes while the
  // outgoing one is analysed; `decode` later finds that decode. Optional.
  std::function<void(const std::string&, std::uint32_t)> prefetch;
};

std::optional<TransitionPlan> plan_automix_transition(const AutomixPlanContext& context, const std::string& from,
                                                      const std::string& to, double seconds, std::uint32_t rate,
                                                      const std::function<bool()>& give_up);

}  // namespace wc::automix
