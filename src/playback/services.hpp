#pragma once
// What the playback commands reach; the composition root fills it. Without a cache the PCM
// commands answer "NOT_IMPLEMENTED: <name>".
#include <atomic>
#include <filesystem>
#include <memory>

#include "playback/pcm_cache.hpp"
#include "playback/stream_proxy.hpp"

namespace wc::shell {
class EventHub;
}

namespace wc::playback {

struct PlaybackServices {
  std::shared_ptr<PcmCache> pcm;
  // The loopback proxy for stations that accept invalid certificates; none plays every
  // station from its own URL.
  std::shared_ptr<StreamProxy> proxy;
  // Where the editor announces the tracks it adds ("library-changed"); none announces nothing.
  std::shared_ptr<shell::EventHub> events;
};

// The application's cache: files in `folder`, "pcm-progress" sent to every window through
// `events` once `events_ready` is set (by the setup routine).
std::shared_ptr<PcmCache> application_pcm_cache(std::filesystem::path folder, std::shared_ptr<shell::EventHub> events,
                                                std::shared_ptr<std::atomic<bool>> events_ready);

}  // namespace wc::playback
