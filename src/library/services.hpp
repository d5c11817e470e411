#pragma once
// What the music library's command handlers reach; the composition root builds it once.
#include "library/track_store.hpp"

namespace wc {
class Clock;
}

namespace wc::library {

struct LibraryServices {
  TrackStore tracks;
  // The clock that ages cover-art miss markers; the system clock when none is set.
  const Clock* clock = nullptr;
};

}  // namespace wc::library
