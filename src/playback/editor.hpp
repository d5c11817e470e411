#pragma once
// The audio editor's file work on library tracks: an edit that replaces a file (keeping the
// untouched original in the folder "Originale" beside it) or writes an " (Enhanced)" copy, a
// split into two new tracks, and the restore of a kept original.
//
// Every step that gives a file its final name is a rename, so a failure at any point leaves
// the source, or the kept original, whole. Edits, splits and restores of one path take turns.
// Blocking: the calls wait for FFmpeg and decode files to measure them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "playback/editor_render.hpp"

namespace wc::playback {

// The name of the folder that keeps originals, inside the edited file's folder.
inline constexpr const char* kOriginalsFolder = "Originale";

struct EditorFiles {
  // Lets go of a file's decoders and cached sound before it changes; may be empty.
  std::function<void(const std::string& path)> release_source;
  // Writes a new, flushed copy (kept originals, restored files): 0 or the errno.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> copy_file;
  // Renames, replacing the target only when `replace` is set: 0 or the errno.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to, bool replace)> rename_file;
};

// The kept range of a file that plays `duration` seconds (never shorter than 0.05 s), whether
// it ends before the file does, and the filters with the fades last.
struct EditPlan {
  double start = 0;
  double length = 0;
  bool bounded = false;
  std::vector<std::string> filters;
};
EditPlan plan_edit(const AudioEditOptions& options, double duration);

// The real copy, rename and no release.
EditorFiles real_editor_files();

struct EditResult {
  std::string file_path;
  double duration = 0;
  bool is_copy = false;
  std::int64_t track_id = 0;

  bool operator==(const EditResult&) const = default;
};

// Applies the options to the file of row `id`. A copy becomes a new row; a replaced file keeps
// its row, which points at the result before this returns. Fails with "SOURCE_MISSING" (not
// an absolute path to a regular file, or the row names another file), "FFMPEG_MISSING", the
// runner's texts or "FILE_SAVE_FAILED" (with the reason): then the source is unchanged.
Result<EditResult> edit_audio_file(const EditorFiles& files, std::int64_t id, const std::string& file_path,
                                   const AudioEditOptions& options, double fallback_duration);

// Cuts the file at `at` seconds into "<stem> (1)" and "<stem> (2)" beside it and adds both as
// rows; answers their ids. "SPLIT_POSITION" when the cut is within 0.5 s of either end.
Result<std::vector<std::int64_t>> split_audio_file(const EditorFiles& files, std::int64_t id,
                                                   const std::string& file_path, double at);

// The kept original of an edited file: "Originale/<its own name>", else the oldest regular
// file there with the same stem (letter case counts), then by name. None when there is none.
std::optional<std::filesystem::path> find_kept_original(const std::filesystem::path& path);
bool has_kept_original(const std::string& file_path);

struct RestoreResult {
  std::string file_path;
  double duration = 0;  // 0 when it cannot be measured

  bool operator==(const RestoreResult&) const = default;
};

// Puts the kept original back in place of the edited file (under its own name, which may
// differ in extension) and points row `id` at it; the kept copy is deleted afterwards.
// "NO_BACKUP" when there is none; "FILE_SAVE_FAILED" leaves both files as they were.
Result<RestoreResult> restore_kept_original(const EditorFiles& files, std::int64_t id, const std::string& file_path);

}  // namespace wc::playback
