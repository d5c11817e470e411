#include "library/track_files.hpp"

#include <filesystem>
#include <system_error>

#include "core/file_moves.hpp"
#include "core/file_names.hpp"
#include "core/white_space.hpp"
#include "library/path_text.hpp"

namespace fs = std::filesystem;

namespace wc::library {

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
    if (wc::rename_no_replace(old_path, new_path) && !update_track_file_path(id, new_path.string())) {
      // The row could not take the new path (another row holds it): the file goes back, so
      // that the row still names its file.
      (void)wc::rename_no_replace(new_path, old_path);
    }
  }
  library_update_track_text(id, title, std::nullopt, std::nullopt);
  return library_track_by_id(id);
}

}  // namespace wc::library
