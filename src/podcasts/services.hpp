#pragma once
// What the podcast commands need from the rest of the process; the composition root fills it
// once. Unset members fall back to the process-wide ones.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/service_urls.hpp"

namespace wc {
class BlockingPool;
}
namespace wc::shell {
class EventHub;
}

namespace wc::podcasts {

class RecentShows;

struct PodcastServices {
  // Fixed bases for this process; none: service_urls() at every call.
  std::optional<ServiceUrls> urls;
  // Where "podcast-progress" and "library-changed" go; none: nowhere.
  std::shared_ptr<shell::EventHub> events;
  // none: the process-wide store over the data folder.
  std::shared_ptr<RecentShows> recents;
  BlockingPool* blocking = nullptr;
  // Unix seconds; none: the system clock.
  std::function<std::int64_t()> now;
};

}  // namespace wc::podcasts
