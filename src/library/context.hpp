#pragma once
// What the music library's commands need from the rest of the process. The composition root
// fills it; the defaults let the library run on its own.
#include <functional>
#include <string>

namespace wc::library {

struct LibraryContext {
  // Called (on a blocking thread) with a file's path before the library deletes, renames or
  // rewrites it, so that the playback engine first lets go of every decoder and cached sound
  // of that file. The default does nothing.
  std::function<void(const std::string& path)> release_source = [](const std::string&) {};
};

}  // namespace wc::library
