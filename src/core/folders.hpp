#pragma once
// The application's folders: state files, media output, per-machine caches and temporary
// files. Nothing is cached: every call recomputes the path from the environment and
// creates the folder (creation errors are ignored; the path is returned all the same and
// the operation that uses it reports its own failure). WAVECASK_TEST_ROOT, when set and not
// empty, moves every one of them below that folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wc {

// Looks up an environment variable; tests pass a fake one to resolve folders of a made-up user.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The real process environment; HOME falls back to the password database.
std::optional<std::string> process_env(const char* name);

// Where the folders lie for a given environment, without touching the disk beyond reading
// the user's user-dirs.dirs.
struct FolderLayout {
  std::filesystem::path data;    // state files: $XDG_CONFIG_HOME/Wavecask
  std::filesystem::path music;   // default audio output: XDG music folder + /Wavecask
  std::filesystem::path videos;  // the user's Videos folder itself (callers add their subfolder)
  std::filesystem::path cache;   // per-machine caches: $XDG_CACHE_HOME/Wavecask
  std::filesystem::path temp;    // private temporary files, on disk
};
FolderLayout folder_layout(const EnvLookup& env);

// The value of WAVECASK_TEST_ROOT when set and not empty, taken as it is.
std::optional<std::filesystem::path> test_root_override();

std::filesystem::path data_dir();
std::filesystem::path music_output_dir();
// Whether a folder text from outside (the radioSaveDir setting) may name a folder: only an
// absolute path without NUL; any other would be made relative to the working folder or cut
// at the NUL.
bool folder_text_usable(std::string_view folder);

// The radio recording folder: the setting radioSaveDir when set, not blank and usable, else
// "Radio" inside the music output folder.
std::filesystem::path default_radio_dir();
// "tmp" inside the radio folder: every temporary file of recording work. Not created here;
// the writers of temporary files create it.
std::filesystem::path radio_tmp_dir();
// "Aufnahmen" inside the music output folder: device and application recordings.
std::filesystem::path recordings_dir();
// Creates the radio folder, its "tmp" and the music output folder, in this order; a folder
// that cannot be created is left out silently.
void ensure_app_folders();
std::filesystem::path converted_dir();
std::filesystem::path videos_dir();
std::filesystem::path local_cache_dir();
// Readable by the user only (mode 0700); never a shared name in /tmp.
std::filesystem::path app_temp_dir();
// Where the managed copies of external programs live.
std::filesystem::path managed_bin_dir();
// Sockets and the session file of the running instance, private to the user (mode 0700):
// "$XDG_RUNTIME_DIR/wavecask", "<test root>/Run" under a test root, else the data folder.
std::filesystem::path runtime_dir();
// The same place without creating anything (for a client looking for a running instance).
std::filesystem::path runtime_dir_path();

}  // namespace wc
