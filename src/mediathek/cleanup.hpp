#pragma once
// What earlier runs of the downloads left behind: ".mt-" and ".cover-" files beside the
// finished downloads and "wcmt-" cover images in the private temporary folder.
#include <filesystem>
#include <string_view>
#include <vector>

namespace wc::mediathek {

// Deletes the plain files of `folder` (not recursively) whose names start with one of the
// prefixes. Folders and links are kept, links never followed; every failure is skipped.
void delete_leftovers(const std::filesystem::path& folder, const std::vector<std::string_view>& prefixes);

// The start-up clean-up: the Videos download folder, the music "Mediatheken" folder, then the
// private temporary folder.
void mediathek_startup_cleanup();

}  // namespace wc::mediathek
