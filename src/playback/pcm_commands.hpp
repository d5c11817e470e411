#pragma once
// The bodies of the PCM commands, over one cache (commands.cpp adapts the arguments).
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "playback/pcm_cache.hpp"

namespace wc::playback {

// Frames one pcm_read answers at most (16 MiB of samples).
inline constexpr std::uint32_t kPcmReadMaxFrames = 1u << 21;

// pcm_open: the PcmOpenInfo object, or the error.
Result<nlohmann::ordered_json> pcm_open(PcmCache& cache, const std::string& path, std::uint32_t rate,
                                        bool background, std::optional<double> duration_hint);
// pcm_read: the 32-byte header and the samples, or the error.
Result<std::vector<std::uint8_t>> pcm_read(PcmCache& cache, std::uint32_t id, std::uint64_t from,
                                           std::uint32_t frames);

// The "pcm-progress" payload.
nlohmann::ordered_json pcm_progress_json(const PcmProgress& progress);

// A session error text ("CODE" or "CODE: detail") as an error.
Error session_error(const std::string& text);

}  // namespace wc::playback
