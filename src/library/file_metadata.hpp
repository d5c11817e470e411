#pragma once
// What FFmpeg tells about an audio file. The information text of `ffmpeg -hide_banner -i
// <file>` is made in this process through FFmpeg's own libraries (the same demuxers, the
// same format dump, captured from the library's log on the calling thread), so a file costs
// a few milliseconds instead of starting a program that loads its many libraries each time.
// Tags and durations are then read from that text with the same rules as from the program's
// output, which keeps every result what the program would give.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wc::library {

enum class ProbeRoute {
  in_process,  // libavformat in this process; the program only for files it cannot open
  external,    // one run of the ffmpeg program
};

// The text `ffmpeg -hide_banner -i <path>` writes to its error output (bytes that are not
// UTF-8 replaced). None when FFmpeg is not installed, the path is not absolute, or the
// program cannot be started.
std::optional<std::string> ffmpeg_info_text(const std::filesystem::path& path,
                                            ProbeRoute route = ProbeRoute::in_process);

struct FileMetadata {
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  double duration = 0;  // seconds

  bool operator==(const FileMetadata&) const = default;
};

// Read from the information text: per key the first non-empty value of a "key: value" line
// (keys compared in lower case, so "TITLE" counts as "title"); the duration of the first
// "Duration:" line, 0 when there is none.
FileMetadata metadata_from_info_text(std::string_view text);

// The scan's probe of a new file: tags from the information text; the duration from its
// "Duration:" line, replaced by a full decode's measurement when missing, or when the file
// would average under 48 kbit/s over it (a header that overstates the length). None when
// there is no probe data (FFmpeg missing or not startable).
std::optional<FileMetadata> read_file_metadata(const std::filesystem::path& path,
                                               ProbeRoute route = ProbeRoute::in_process);

struct ProbedFile {
  FileMetadata metadata;
  // The decoded duration as far as the probe learnt it: the full decode's answer when it made
  // one, else the header's exact count (exact_header_duration) when the rescan rule
  // (duration_implausible) doubts the probed duration and the header states one.
  std::optional<double> decoded;
};

// read_file_metadata, telling also what the probe learnt of the decoded duration.
std::optional<ProbedFile> probe_file(const std::filesystem::path& path, ProbeRoute route = ProbeRoute::in_process);

}  // namespace wc::library
