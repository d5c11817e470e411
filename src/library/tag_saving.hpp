#pragma once
// The tag editor's two saves of a library track. Each rewrites the file stored for that track
// row; a caller naming another file is refused, so a row never takes tags that went to a
// different file. `store` must have find and update_text (and update_genre for the full save).
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "library/tag_set.hpp"
#include "library/track_store.hpp"

namespace wc::library {

// Title, artist and album as given (not trimmed); the artist is also written as album artist.
// The row takes the new texts first and keeps them when the rewrite fails.
Status save_track_tags(const TrackStore& store, std::int64_t id, const std::string& file_path,
                       const std::string& title, const std::string& artist, const std::string& album);

// Every field, trimmed. Only after the file was rewritten does the row take the title, artist,
// album and genre; the other fields live in the file only.
Status save_all_track_tags(const TrackStore& store, std::int64_t id, const std::string& file_path,
                           const TagSet& tags);

}  // namespace wc::library
