#pragma once
// Builds the playable, tagged file of a finished track from its part files: a re-encode
// through FFmpeg, a native MP3 join with our own ID3v2 tag, or native joins of AAC, Ogg and
// FLAC.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
