#pragma once
// Rewriting the tags of an audio file. The file is never edited in place: FFmpeg copies its
// streams, without re-encoding, into a temporary sibling (".tag_<uuid>.<ext>") that then
// replaces the file. Pictures stay pictures: MP3, FLAC and MP4 files carry them as attached
// picture streams, Ogg and Opus files as a picture block in their comments.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "library/tag_set.hpp"

namespace wc::library {

// Writes every field of `tags` (trimmed; an empty one removes that tag) and keeps the file's
// pictures. `path` must be absolute. FFMPEG_MISSING, FILE_SAVE_FAILED (the file untouched), or
// IO_FAILED when the result could be placed neither by rename nor by copy (the temporary file is
// then left). Blocking.
Status write_all_tags(const std::filesystem::path& path, const TagSet& tags);

// Writes title, artist, album and the artist as album artist, as given (not trimmed). A cover
// (JPEG or PNG bytes) replaces the file's pictures as its front cover; without one, or when
// the bytes are no such picture, the file keeps the pictures it has. Failures as above.
Status write_tags_with_cover(const std::filesystem::path& path, std::string_view title, std::string_view artist,
                             std::string_view album, std::optional<std::string_view> cover = std::nullopt);

// The temporary sibling a rewrite of `path` goes through.
std::filesystem::path tag_rewrite_target(const std::filesystem::path& path);

}  // namespace wc::library
