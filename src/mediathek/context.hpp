#pragma once
// What every source needs from outside: the service bases (tests point them at fakes), the
// clock that says "now" (availability, expiry, the NHK cache age) and the blocking pool on
// which fan-outs run their requests side by side.
#include <functional>
#include <memory>

#include "core/service_urls.hpp"

namespace wc {
class BlockingPool;
class Clock;
}  // namespace wc

namespace wc::mediathek {

class NhkCache;

struct SourceContext {
  ServiceUrls urls;
  Clock* clock = nullptr;         // none: the system clock
  BlockingPool* pool = nullptr;   // none: the process-wide blocking pool
  NhkCache* nhk = nullptr;        // none: the process-wide list cache
  // The forced yt-dlp update, run before the one retry of a page whose yt-dlp run showed an
  // outdated yt-dlp; empty: no update, no retry.
  std::function<void()> update_ytdlp;

  Clock& time() const;
  BlockingPool& blocking() const;
  NhkCache& nhk_cache() const;
  // The current time as Unix seconds with millisecond resolution.
  double now_unix_seconds() const;
};

// The process-wide bases, clock, pool, cache and yt-dlp update.
SourceContext default_source_context();

// The yt-dlp update that default_source_context() hands out (set once at start-up).
void set_ytdlp_updater(std::function<void()> update);

}  // namespace wc::mediathek
