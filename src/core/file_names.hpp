#pragma once
// Turning titles into file names: cleaning, device-name guard, numbering, length fit.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wc {

// Longest file name (in bytes) that Linux file systems accept.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Replaces " * / : < > ? \ | and every control character below U+0020 by "-", then
// trims Unicode white space from both ends. Nothing else changes; the result may be empty.
std::string clean_file_name(std::string_view text);

// "_" before a name whose stem (up to the first ".") is a device name such as CON or
// LPT1, which Windows-formatted media refuse; otherwise trailing blanks and dots removed.
std::string escape_reserved_device_name(std::string_view name);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
// The name shortened to at most `max_bytes` bytes: the stem is cut at a UTF-8
// character boundary and the extension kept.
std::string fit_file_name(std::string_view name, std::size_t max_bytes = kMaxFileNameBytes);

using PathTaken = std::function<bool(const std::filesystem::path&)>;

// True when anything (even a dangling link) is at the path, or it cannot be checked.
bool path_taken(const std::filesystem::path& path);

// The path itself when free; otherwise "<stem> (n).<ext>" in the same folder with the
// first free n of 2..999 (stem "Datei", extension "mp3" when missing); none when all
// are taken.
std::optional<std::filesystem::path> unique_file_name(const std::filesystem::path& path,
                                                      const PathTaken& taken = path_taken);

}  // namespace wc
