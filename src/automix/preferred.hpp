#pragma once
// The preferred next track in automix with shuffle: from the stored analyses alone, a
// candidate whose key sits on the same or a neighbouring circle-of-fifths position (or is the
// relative major or minor) and whose tempo is close, at random among the best few, avoiding
// recently played tracks. Also the process's random index source.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "automix/records.hpp"
#include "automix/store.hpp"

namespace wc::automix {

using RandomIndex = std::function<std::size_t(std::size_t)>;

// An index in [0, n) from the process-wide SplitMix64 sequence; 0 when n is 0.
std::size_t random_index(std::size_t n);

// 1..12 for a key 0..23; 0 for no key.
int circle_of_fifths_position(std::int64_t key);
bool key_usable(const AutoMixAnalysis& analysis);
// Key cost plus tempo cost of `candidate` after `current`; none when the keys do not fit.
std::optional<double> transition_score(const AutoMixAnalysis& current, const AutoMixAnalysis& candidate);

// The whole choice. Answers none (and starts loading) while the store is not loaded.
std::optional<std::string> automix_preferred_next(AnalysisStore& store, const std::string& after,
                                                  const std::vector<std::string>& candidates,
                                                  const RandomIndex& pick = random_index);

}  // namespace wc::automix
