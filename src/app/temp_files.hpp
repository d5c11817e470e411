#pragma once
// Files that earlier runs may have left behind and that start-up and exit put away:
// unfinished recordings in the radio "tmp" folder, the editor's preview renders and the
// decoded-audio cache in the application's temporary folder, and unpacked updates. Every
// clean-up is silent: a folder that cannot be listed or a file that cannot be deleted is
// skipped.
#include <filesystem>
#include <string_view>

#include "core/folders.hpp"
#include "playback/editor_preview.hpp"

namespace wc::app {

// The exact names the recorder gives its own files in the radio "tmp" folder: "." + a
// lower-case version-4 UUID + "." + an audio extension (one piece of a running track),
// the same with "out_" or "merged_" before the UUID (a track being built), and
// ".cover_" + UUID + ".jpg" (its cover). Retro buffer files (".retro_") are not among them.
bool is_unfinished_recording_name(std::string_view name);

// Deletes the regular files (never links or folders) of `radio_tmp` whose names are
// unfinished-recording names. Does nothing unless `radio_tmp` is absolute: the user picks
// the radio folder, and a relative one would point wherever the process happens to run.
void cleanup_unfinished_recordings(const std::filesystem::path& radio_tmp);

// The editor's preview renders are the playback engine's own (playback/editor_preview.hpp).
using playback::cleanup_preview_temp_files;
using playback::is_preview_temp_file;

// "pcm" in the application's temporary folder: decoded audio the player streams from.
std::filesystem::path pcm_cache_dir();

// Deletes every file directly in `folder`; subfolders stay.
void clear_pcm_cache_folder(const std::filesystem::path& folder = pcm_cache_dir());

// Removes, with everything inside, each folder directly in `temp_dir` whose name begins
// with "WavecaskUpdate-" (unpacked update downloads); files of that name and links stay.
void cleanup_update_temp_files(const std::filesystem::path& temp_dir = app_temp_dir());

}  // namespace wc::app
