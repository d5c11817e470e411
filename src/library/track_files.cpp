#include "library/track_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/file_names.hpp"
#include "core/white_space.hpp"
#include "library/path_text.hpp"

namespace fs = std::filesystem;

namespace wc::library {
namespace {

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Renames without ever replacing another file. A target that is the file itself under
// another spelling (a case-insensitive file system) is renamed all the same.
bool rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (from == to) return true;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int error = errno;
  if (error == EEXIST) return same_file(from, to) && ::rename(from.c_str(), to.c_str()) == 0;
  if (error != EINVAL && error != ENOSYS) return false;
  // A file system without the no-replace rename: look first.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0 && !same_file(from, to)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

void delete_track(std::int64_t id, bool with_file, const ReleaseSource& release) {
  if (with_file) {
    if (auto track = library_track_by_id(id); track && track->file_path) {
      if (release) release(*track->file_path);
      std::error_code ec;
      fs::remove(*track->file_path, ec);
    }
  }
  library_delete_track_row(id);
}

std::optional<LibraryTrack> rename_track(std::int64_t id, const std::string& new_title, const ReleaseSource& release) {
  std::string title(trim_white_space(new_title));
  if (title.empty()) return library_track_by_id(id);
  auto track = library_track_by_id(id);
  if (!track) return std::nullopt;
  if (track->file_path) {
    fs::path old_path(*track->file_path);
    auto extension = old_path.extension().string();
    // A long title makes a name within the file system's limit, as every other named file.
    auto name = fit_file_name(clean_file_name(title) + "." +
                              (extension.empty() ? std::string("mp3") : extension.substr(1)));
    auto new_path = old_path.parent_path() / name;
    if (release) release(*track->file_path);
    if (rename_without_replacing(old_path, new_path) && !update_track_file_path(id, new_path.string())) {
      // The row could not take the new path (another row holds it): the file goes back, so
      // that the row still names its file.
      rename_without_replacing(new_path, old_path);
    }
  }
  library_update_track_text(id, title, std::nullopt, std::nullopt);
  return library_track_by_id(id);
}

}  // namespace wc::library
