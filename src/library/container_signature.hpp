#pragma once
// The demuxer FFmpeg's format probing settles on, told from a file's first bytes where they
// carry its container's own signature and the file's name the matching extension. Probing
// otherwise asks every demuxer FFmpeg has, on growing pieces of the file (an MP3 file takes two
// or three rounds), which costs more than reading the file's header afterwards. For every
// file without such a clear signature the probe decides as before.
#include <filesystem>
#include <optional>
#include <string_view>

namespace wc::library {

// The demuxer's name ("mp3", "ogg", "flac", "mov"); none when the probe must decide.
// `extension` is lower case without the dot; `head` the file's first bytes; `mp3_audio` for an
// MP3 file the bytes where its audio begins (behind an ID3v2 tag at the start, if any).
std::optional<std::string_view> container_by_signature(std::string_view extension, std::string_view head,
                                                       std::string_view mp3_audio);

// The same, reading what it needs of the file (a few kilobytes).
std::optional<std::string_view> container_by_signature(const std::filesystem::path& path);

}  // namespace wc::library
