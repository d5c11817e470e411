#pragma once
// The two ways the library runs FFmpeg: a rewrite or extraction that either works or not,
// and the description FFmpeg prints of an input file (read as text elsewhere).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace wc::library {

// How a run that ends in failure is logged: at info where the failure is news, at debug where
// failing is one of the answers the caller asks for (a file probed for a picture it may lack).
enum class RunFailure { news, expected };

// Runs the located FFmpeg with these arguments (input from /dev/null) and waits; true only when
// it started and exited with success. It writes errors only (no description of the input),
// and its output is read and dropped but for the log of a failure. Blocking.
bool ffmpeg_run_ok(const std::vector<std::string>& args, RunFailure failure = RunFailure::news);

// Whether FFmpeg may read `path` as a media file: an absolute path to a regular file this
// process can open, outside /proc and /sys (whose files are views of the running system).
// FILE_NOT_FOUND when nothing is there, INVALID_PATH for a relative path or anything but a
// regular file, IO_FAILED when it cannot be opened.
Status ffmpeg_input_usable(const std::filesystem::path& path);

// What "ffmpeg -i <path>" prints about the file, decoded as UTF-8 with invalid sequences
// replaced. None when FFmpeg is missing or cannot run, or the path is not absolute (FFmpeg
// would read other paths as protocols or against its working folder). Blocking.
std::optional<std::string> ffmpeg_describe_input(const std::filesystem::path& path);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repaired_utf8(std::string_view bytes);

}  // namespace wc::library
