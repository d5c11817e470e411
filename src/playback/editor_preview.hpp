#pragma once
// Short renders of the editor's enhancements, which the panel plays in a loop while the user
// tries them out. They go directly into the application's private temporary folder as
// "wcenhpreview-<uuid>.m4a"; only names of that form are ever deleted there.
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/folders.hpp"
#include "playback/editor_render.hpp"

namespace wc::playback {

// Renders `duration` seconds from `start` of the file with the options' denoise, silence and
// loudness filters into AAC; answers the preview's path. "SOURCE_MISSING", the runner's texts,
// or "FFMPEG_FAILED" when FFmpeg wrote nothing.
Result<std::filesystem::path> render_editor_preview(const std::string& file_path, double start, double duration,
                                                    const AudioEditOptions& options,
                                                    const std::filesystem::path& temp_dir = app_temp_dir());

// The arguments of a preview render.
std::vector<std::string> preview_ffmpeg_args(const std::filesystem::path& source, double start, double duration,
                                             const AudioEditOptions& options, const std::filesystem::path& output);

// True for a preview render directly in `temp_dir`: the name is UTF-8, begins with
// "wcenhpreview-", has at least 18 bytes, ends in ".m4a" in any letter case and holds no
// "..". Folders are compared as paths.
bool is_preview_temp_file(const std::filesystem::path& path, const std::filesystem::path& temp_dir);

// Deletes the preview in the background (a few tries while something still holds it);
// anything that is not a preview file is left alone.
void discard_editor_preview(const std::string& path, const std::filesystem::path& temp_dir = app_temp_dir());

// Deletes every preview render directly in `temp_dir`.
void cleanup_preview_temp_files(const std::filesystem::path& temp_dir = app_temp_dir());

}  // namespace wc::playback
