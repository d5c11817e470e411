#pragma once
// Builds the playable, tagged file of a finished track from its part files: a re-encode
// through FFmpeg, a native MP3 join with our own ID3v2 tag, or native joins of AAC, Ogg and
// FLAC.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/codec_bits.hpp"

namespace wc::radio {

struct AssembleInput {
  std::vector<std::filesystem::path> finishedFiles;
  std::string title;
  std::string artist;
  std::string album;
  std::string contentType;
  std::optional<std::string> cover;  // picture bytes
  bool lossless = false;
};

struct BuiltFile {
  std::filesystem::path path;  // in the radio "tmp" folder
  std::string extension;
  double duration = 0;  // decoded seconds; 0 when unknown
};

// Blocking. None when nothing could be built.
std::optional<BuiltFile> assemble_recording_file(const AssembleInput& input);

}  // namespace wc::radio

namespace wc::radio {

// Joins the parts into `target`: Ogg streams (not Ogg FLAC) page by page, FLAC with the stream
// header of the first part only, anything else byte for byte. Answers the part bytes taken (0
// when every part was empty or unreadable); none when the target cannot be written.
std::optional<std::uint64_t> join_recording_parts(const std::vector<std::filesystem::path>& parts, AudioKind kind,
                                                  std::string_view contentType, const std::filesystem::path& target);

// Re-encodes the joined parts through FFmpeg to "mp3" or "flac" with title, artist, album and
// the cover as attached picture. None when the join or FFmpeg fails.
std::optional<BuiltFile> embed_cover_ffmpeg(const AssembleInput& input, std::string_view output_kind);

}  // namespace wc::radio
