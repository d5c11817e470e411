#pragma once
// The warm worker: a background thread ("automix-warm") that analyses a few likely next
// tracks while automix plays, from the last preferred-next candidates or else from the
// playing track's folder. It waits while any decoder runs, decodes at low priority through
// the analysis gate, keeps only the windows the analyzer reads, and analyses outside the gate.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "automix/preferred.hpp"
#include "automix/store.hpp"
#include "playback/sample_source.hpp"

namespace wc {
class Clock;
}

namespace wc::automix {

struct WarmRequest {
  std::string from;  // the playing track
  std::string to;
  std::uint32_t rate = 44100;  // frames per second of the decodes
};

struct WarmOptions {
  Clock* clock = nullptr;  // waits for idle decoders; the system clock when null
  std::chrono::milliseconds poll = std::chrono::milliseconds(250);
  std::chrono::milliseconds decoder_wait_limit = std::chrono::seconds(120);
  RandomIndex pick = random_index;
  std::function<bool()> stop;  // the analysis stop flag when empty
};

inline constexpr std::size_t kWarmListLimit = 4;
inline constexpr std::size_t kWarmFolderLimit = 2;

// Decodes `path` at `rate` keeping the head (172 s), a middle window (for tracks longer than
// 314 s with a known duration) and the last 90 s; none when the decode was cancelled or
// stopped, described no audio, or does not cover every analyzer segment.
std::optional<playback::ChunkSource> warm_decode(const std::string& path, std::uint32_t rate,
                                                 const std::function<bool()>& stop);

// The paths the worker would pick from, before shuffling: the candidates, or the audio files
// beside `from`; and the limit that goes with them.
std::pair<std::vector<std::string>, std::size_t> warm_sources(const std::vector<std::string>& candidates,
                                                              const std::string& from);

// The worker's body (runs on the calling thread); clears warm_running at the end.
void automix_store_run(AnalysisStore& store, std::vector<std::string> candidates, const WarmRequest& request,
                       const WarmOptions& options = {});
// Starts the worker unless one is running.
void automix_warm_start(AnalysisStore& store, WarmRequest request, WarmOptions options = {});

}  // namespace wc::automix
