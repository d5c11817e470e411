#pragma once
// Paths as the library stores and compares them: UTF-8 text, compared byte for byte and by
// whole components (Linux file systems tell "Song.mp3" from "song.mp3").
#include <filesystem>
#include <string>
#include <string_view>

namespace wc::library {

bool is_valid_utf8(std::string_view text);
// Every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// True when `path` equals `folder` or lies below it, compared by whole components.
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Equal when each component is equal after lower-casing.
bool same_path_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b);

// The last component of a folder path ("/srv/radio/" gives "radio"); empty when it has none.
std::string last_component(const std::filesystem::path& folder);

}  // namespace wc::library
