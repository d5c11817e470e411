#pragma once
// The editable tags of one audio file, as the tag editor shows them, and how they are read
// from FFmpeg's description of the file.
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/error.hpp"
#include "library/input_listing.hpp"

namespace wc::library {

struct TagSet {
  std::string title;
  std::string artist;
  std::string album;
  std::string album_artist;
  std::string composer;
  std::string genre;
  std::string year;
  std::string track;  // free text: "3" or "3/12"
  std::string disc;
  std::string comment;
  bool compilation = false;

  bool operator==(const TagSet&) const = default;
};

// {"title", "artist", "album", "albumArtist", "composer", "genre", "year", "track", "disc",
//  "comment", "compilation"} in this order.
void to_json(nlohmann::ordered_json& j, const TagSet& tags);

// The argument form: an object whose keys are all optional (a missing text is empty, a
// missing "compilation" false); texts must be strings, "compilation" a boolean; other keys
// are ignored.
std::expected<TagSet, std::string> read_tag_set(const nlohmann::json& value);

// The tags of the file: its own block first; what that leaves empty comes from the first audio
// stream, which is where Ogg and Opus files keep their comments.
TagSet tag_set_from_listing(const InputListing& listing);

// The file's tags through FFmpeg; the refusal of `ffmpeg_input_usable` for anything but a
// readable regular file, the empty set when FFmpeg is missing or finds no tags. Blocking.
Result<TagSet> read_tags(const std::filesystem::path& path);

}  // namespace wc::library
