#pragma once
// The one way state files reach the disk and come back. Writes go to a sibling
// "<name>.json.tmp", are flushed to disk and renamed over the target, so a crash or a
// failed write leaves the previous file whole. Reads strip a byte-order mark; a file that
// cannot be read is moved aside as "<stem>.corrupt.json" so the caller can start empty
// without destroying what the user had.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace wc {

// Two-space indent, one member or element per line, "{}" and "[]" for empty containers,
// non-ASCII unescaped, no final line break. Invalid UTF-8 in a string becomes U+FFFD.
std::string pretty_json(const nlohmann::ordered_json& value);
// One line, as command answers are sent.
std::string compact_json(const nlohmann::ordered_json& value);

// The sibling a write goes through first: the extension replaced by "json.tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Replaces `path` atomically; fails with FILE_SAVE_FAILED and a detail, leaving the old file.
// Saves of the same file from several threads are serialised.
Status write_text_atomic(const std::filesystem::path& path, std::string_view text);
Status write_json_atomic(const std::filesystem::path& path, const nlohmann::ordered_json& value);

// The whole file; FILE_NOT_FOUND when it does not exist, IO_FAILED on other errors.
Result<std::string> read_text_file(const std::filesystem::path& path);

enum class StoreFile { missing, ok, unreadable };

struct StoreRead {
  StoreFile state = StoreFile::missing;
  nlohmann::ordered_json value;      // the content when ok
  std::string problem;               // why an unreadable file could not be used
  std::filesystem::path set_aside;   // where it went; empty when it could not be moved
};

// Reads a JSON state file. Anything but missing or ok means the caller starts empty.
StoreRead read_json_store(const std::filesystem::path& path);

// "favorites.json" -> "favorites.corrupt.json", beside the file.
std::filesystem::path corrupt_path_for(const std::filesystem::path& path);

}  // namespace wc
