// TEMPORARY stand-in for hls.cpp and timed_path.cpp (containers owner); the lead deletes it at
// merge.
#include "radio/hls.hpp"

namespace wc::radio {

HlsRunResult run_hls_pass(const RadioContext&, const SessionPtr& session, const std::string&, HlsState&) {
  return HlsRunResult{false, session->stop.stop_requested()};
}

void split_scheduler(const RadioContext&, const SessionPtr&, ChunkQueue& queue, bool) { queue.entries.clear(); }

}  // namespace wc::radio
