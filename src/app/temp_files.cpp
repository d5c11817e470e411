/*
 * Deletes leftovers by walking one folder level and testing each entry before touching it. The
 * walk is shared by the clean-ups, which differ in their tests: a strict name pattern for
 * recordings, a prefix for updates, none for the cache. Errors go into local error codes that are
 * dropped, so one bad entry does not stop the rest.
 */
#include "app/temp_files.hpp"

#include <unistd.h>

#include <array>
#include <string>

#include "library/path_text.hpp"

namespace fs = std::filesystem;

namespace wc::app {
namespace {

constexpr std::string_view kUpdatePrefix = "WavecaskUpdate-";
constexpr std::array<std::string_view, 6> kRecordingExtensions = {"mp3", "aac", "ogg", "flac", "opus", "oga"};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx", lower case.
bool is_uuid_v4(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  const char variant = text[19];
  return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

// Visits the entries directly in `folder`; an unreadable folder or entry ends or skips quietly.
template <class Visit>
void each_entry(const fs::path& folder, Visit visit) {
  // The error-code overloads keep a missing folder from throwing; a failed open or increment sets
  // `ec` and ends the loop.
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) visit(*it);
}

// Removes a file or link; a folder is refused, as a file deletion should.
void delete_file(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace

bool is_unfinished_recording_name(std::string_view name) {
  if (!name.starts_with('.')) return false;
  name.remove_prefix(1);
  bool cover = false;
  if (name.starts_with("out_")) {
    name.remove_prefix(4);
  } else if (name.starts_with("merged_")) {
    name.remove_prefix(7);
  } else if (name.starts_with("cover_")) {
    name.remove_prefix(6);
    cover = true;
  }
  // 38 is the shortest possible rest: 36 UUID characters, the dot and one extension character.
  // Testing the size first keeps `name[36]` and both substrings in range.
  if (name.size() < 38 || !is_uuid_v4(name.substr(0, 36)) || name[36] != '.') return false;
  const std::string_view extension = name.substr(37);
  // A cover must be a jpg, and a jpg without the cover prefix is not matched.
  if (cover) return extension == "jpg";
  for (auto known : kRecordingExtensions)
    if (extension == known) return true;
  return false;
}

void cleanup_unfinished_recordings(const fs::path& radio_tmp) {
  if (!radio_tmp.is_absolute()) return;
  each_entry(radio_tmp, [](const fs::directory_entry& entry) {
    std::error_code ec;
    // is_regular_file follows links, so a link to a regular file passes it and needs the separate
    // link test.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) return;
    if (is_unfinished_recording_name(entry.path().filename().string())) delete_file(entry.path());
  });
}

fs::path pcm_cache_dir() { return app_temp_dir() / "pcm"; }

void clear_pcm_cache_folder(const fs::path& folder) {
  each_entry(folder, [](const fs::directory_entry& entry) { delete_file(entry.path()); });
}

void cleanup_update_temp_files(const fs::path& temp_dir) {
  each_entry(temp_dir, [](const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.path().filename().string().starts_with(kUpdatePrefix)) return;
    // Links are ruled out first because is_directory follows them; only a real folder may reach
    // the recursive removal.
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) return;
    fs::remove_all(entry.path(), ec);
  });
}

}  // namespace wc::app
