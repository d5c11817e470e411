/*
 * Sweeps three folders for files whose name prefix marks them as temporary. The start-up function
 * supplies folders and prefixes and one walker deletes, so a folder that cannot be opened does not
 * keep the next from being swept.
 */
#include "mediathek/cleanup.hpp"

#include <system_error>

#include "core/folders.hpp"
#include "mediathek/download_files.hpp"

namespace wc::mediathek {

void delete_leftovers(const std::filesystem::path& folder, const std::vector<std::string_view>& prefixes) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return;
    const auto name = entries->path().filename().native();
    bool ours = false;
    for (auto prefix : prefixes) ours = ours || name.starts_with(prefix);
    if (!ours) continue;
    // Kept apart from the loop's own error code, so a file that cannot be examined or removed does
    // not end the walk.
    std::error_code ignored;
    // symlink_status: a link is judged as itself, never by what it points to.
    if (entries->symlink_status(ignored).type() == std::filesystem::file_type::regular)
      std::filesystem::remove(entries->path(), ignored);
  }
}

void mediathek_startup_cleanup() {
  delete_leftovers(mediathek_download_folder(), {".mt-", ".cover-"});
  delete_leftovers(mediathek_audio_folder(), {".mt-", ".cover-"});
  delete_leftovers(app_temp_dir(), {"wcmt-"});
}

}  // namespace wc::mediathek
