#pragma once
// What the library's commands reach beyond the library itself; the composition root fills
// it once.
#include <functional>
#include <string>

#include "library/track_store.hpp"

namespace wc {
class Clock;
}

namespace wc::library {

struct LibraryServices {
  // The rows the tag commands read and change (`library_track_store()` in the application).
  TrackStore tracks;
  // The clock that ages cover-art miss markers; the system clock when none is set.
  const Clock* clock = nullptr;
  // Called (on a blocking thread) with a file's path before the library deletes, renames or
  // rewrites it, so that the playback engine first lets go of every decoder and cached sound
  // of that file. The default does nothing.
  std::function<void(const std::string& path)> release_source = [](const std::string&) {};
};

// The track store over library.sqlite, releasing files through `release_source`.
TrackStore library_track_store(std::function<void(const std::string& path)> release_source);

}  // namespace wc::library
