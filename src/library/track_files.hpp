#pragma once
// A track together with its file: deleting and renaming. The playback engine lets go of the
// file first (`release_source`), so no decoder reads it while it changes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "library/library.hpp"

namespace wc::library {

using ReleaseSource = std::function<void(const std::string& path)>;

// Deletes the row; with `with_file` first the file (a failed deletion is ignored). Playlist
// entries of the track stay, without a linked track. Blocking.
void delete_track(std::int64_t id, bool with_file, const ReleaseSource& release);

// Gives the track the trimmed title and renames its file to the cleaned title with the old
// extension ("mp3" when it has none), in the same folder. The rename never replaces another
// file; when it fails the row keeps its path and still gets the title. A blank title changes
// nothing. Answers the track as stored afterwards, none when it does not exist. Blocking.
std::optional<LibraryTrack> rename_track(std::int64_t id, const std::string& new_title, const ReleaseSource& release);

}  // namespace wc::library
