/*
 * Decides where the application keeps its data, music, videos, caches and temporary files.
 * folder_layout computes the paths from an environment lookup alone, and the public folder
 * functions call it with the real environment, then create the folder they return. The layout is
 * worked out afresh on each call, so a changed variable or user-dirs.dirs takes effect at the next
 * one. The temporary and runtime folders get owner-only permissions, except where the runtime
 * folder falls back to the data folder.
 */
#include "core/folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "core/identity.hpp"
#include "core/settings.hpp"
#include "core/white_space.hpp"

namespace fs = std::filesystem;

namespace wc {
namespace {

const fs::path kProduct{std::string(kProductFolder)};

// Treats a variable set to an empty string like one that is not set.
std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are
// invalid by the XDG rules), else the given folder inside the home folder.
std::optional<fs::path> xdg_base(const EnvLookup& env, const char* name,
                                 const std::optional<fs::path>& home, const char* in_home) {
  if (auto value = non_empty(env, name); value && fs::path(*value).is_absolute()) return *value;
  if (home) return *home / in_home;
  return std::nullopt;
}

// One entry of user-dirs.dirs, e.g. XDG_MUSIC_DIR="$HOME/Music". The value is either
// "$HOME" followed by nothing or "/..." or an absolute path; anything else is ignored.
// A later valid line overrides an earlier one.
std::optional<fs::path> user_dir(const std::optional<fs::path>& config_home, std::string_view key,
                                 const std::optional<fs::path>& home) {
  if (!config_home) return std::nullopt;
  std::ifstream in(*config_home / "user-dirs.dirs");
  std::optional<fs::path> found;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view rest = line;
    auto skip_blanks = [&] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    skip_blanks();
    // Comment lines and entries for other folders drop out here.
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    skip_blanks();
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    skip_blanks();
    if (!rest.starts_with('"')) continue;
    rest.remove_prefix(1);
    std::string value;
    bool closed = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '"') {
        closed = true;
        break;
      }
      // A backslash makes the next character literal, so an escaped quote does not end the value.
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      value += rest[i];
    }
    if (!closed) continue;
    std::string_view v = value;
    // The check on the sixth character keeps a value such as "$HOMEWORK/x" from being read as the
    // home folder.
    if (v.starts_with("$HOME") && (v.size() == 5 || v[5] == '/')) {
      if (!home) continue;
      // The slashes must go, because joining a path that starts with one would discard the home
      // folder. With home /home/a, "$HOME/Music" becomes /home/a/Music.
      v.remove_prefix(5);
      while (v.starts_with('/')) v.remove_prefix(1);
      found = v.empty() ? *home : *home / v;
    } else if (v.starts_with('/')) {
      found = fs::path(v);
    }
  }
  return found;
}

// Creation errors are dropped and the path is returned regardless, so a caller notices a failure
// only when it uses the folder.
fs::path created(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return path;
}

FolderLayout current_layout() { return folder_layout(process_env); }

}  // namespace

std::optional<std::string> process_env(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  // Only HOME has a second source, the user database, and it is asked only when the variable is
  // unset, not when it is empty.
  if (std::string_view(name) != "HOME") return std::nullopt;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both have to be
  // checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
      !result->pw_dir)
    return std::nullopt;
  return std::string(result->pw_dir);
}

FolderLayout folder_layout(const EnvLookup& env) {
  // The test root wins over everything else: neither HOME nor the XDG variables are looked at once
  // it is set.
  if (auto root = non_empty(env, "WAVECASK_TEST_ROOT")) {
    const fs::path r = *root;
    return {r / "AppData" / kProduct, r / "Music" / kProduct, r / "Videos",
            r / "LocalAppData" / kProduct, r / "Temp" / kProduct};
  }
  std::optional<fs::path> home;
  if (auto h = non_empty(env, "HOME")) home = *h;
  const auto config = xdg_base(env, "XDG_CONFIG_HOME", home, ".config");

  FolderLayout layout;
  // With no config folder and no home, the data folder is relative to the working folder.
  layout.data = (config ? *config : fs::path(".")) / kProduct;
  // The entry in user-dirs.dirs comes first, then the usual folder in the home folder, then the
  // working folder.
  auto media = [&](std::string_view key, const char* in_home) {
    if (auto dir = user_dir(config, key, home)) return *dir;
    return home ? *home / in_home : fs::path(".");
  };
  layout.music = media("XDG_MUSIC_DIR", "Music") / kProduct;
  // Unlike music, videos go straight into the user's folder without a product subfolder.
  layout.videos = media("XDG_VIDEOS_DIR", "Videos");
  // Without any cache folder the caches go below the data folder.
  const auto cache = xdg_base(env, "XDG_CACHE_HOME", home, ".cache");
  layout.cache = (cache ? *cache : layout.data) / kProduct;
  layout.temp = layout.cache / "tmp";
  return layout;
}

std::optional<fs::path> test_root_override() {
  if (auto root = non_empty(process_env, "WAVECASK_TEST_ROOT")) return fs::path(*root);
  return std::nullopt;
}

fs::path data_dir() { return created(current_layout().data); }
fs::path music_output_dir() { return created(current_layout().music); }
fs::path videos_dir() { return created(current_layout().videos); }
fs::path local_cache_dir() { return created(current_layout().cache); }
fs::path converted_dir() { return created(music_output_dir() / "Konvertiert"); }
fs::path managed_bin_dir() { return created(data_dir() / "bin"); }

// Requires an absolute path without a NUL, since a C string would end at that byte.
bool folder_text_usable(std::string_view folder) {
  return folder.starts_with('/') && folder.find('\0') == std::string_view::npos;
}

fs::path default_radio_dir() {
  // A blank or unusable setting is passed over silently in favour of the folder below the music
  // output.
  if (auto chosen = settings_read().radioSaveDir; chosen && !is_blank(*chosen) && folder_text_usable(*chosen))
    return created(*chosen);
  return created(music_output_dir() / "Radio");
}

// Only names the subfolder; ensure_app_folders is what creates it.
fs::path radio_tmp_dir() { return default_radio_dir() / "tmp"; }

fs::path recordings_dir() { return created(music_output_dir() / "Aufnahmen"); }

void ensure_app_folders() {
  created(radio_tmp_dir());
  music_output_dir();
}

fs::path app_temp_dir() {
  // Made private from the start; an older folder gets its mode corrected.
  auto path = current_layout().temp;
  // mkdir makes a single level, so the parents have to exist first.
  created(path.parent_path());
  ::mkdir(path.c_str(), 0700);
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
  return path;
}

// Works out the path without creating it: test root first, then an absolute XDG_RUNTIME_DIR, then
// the data folder.
fs::path runtime_dir_path() {
  if (auto root = test_root_override()) return *root / "Run";
  if (auto runtime = process_env("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute())
    return fs::path(*runtime) / "wavecask";
  return current_layout().data;
}

fs::path runtime_dir() {
  fs::path path = runtime_dir_path();
  // The data folder returns early so that it keeps its ordinary mode instead of being narrowed to
  // the owner below.
  if (path == current_layout().data) return data_dir();
  created(path.parent_path());
  ::mkdir(path.c_str(), 0700);
  std::error_code ec;
  // mkdir leaves an existing folder as it is, so the mode is set here in either case.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
  return path;
}

}  // namespace wc
