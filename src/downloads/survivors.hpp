#pragma once
// Processes that outlived a killed run of ours: found by an environment marker each run
// carries (children inherit it), and ended.
#include <string_view>
#include <vector>

namespace wc::downloads {

// Process ids of this user's processes whose environment holds `name`=`value`.
std::vector<int> marked_processes(std::string_view name, std::string_view value);
// SIGKILL to each, then waits (at most two seconds) until they are gone.
void end_marked_processes(std::string_view name, std::string_view value);

}  // namespace wc::downloads
