#pragma once
// Replacing a library track's title, artist and album by the best match of the online cover
// search, and writing them with the match's picture into the file.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "library/track_store.hpp"

namespace wc::library {

// The row as stored afterwards (its JSON form). TRACK_NOT_FOUND, TRACK_NO_FILE, NO_MATCH (nothing
// fitted, or its picture could not be had: file and row untouched), or the rewrite's failure
// (row untouched). A "playlist-file" track keeps its album. `store` must have find and
// update_text. Blocking (network and FFmpeg).
Result<nlohmann::ordered_json> refresh_metadata(const TrackStore& store, std::int64_t id);

}  // namespace wc::library
