/*
 * Finds the ffmpeg and yt-dlp executables and builds the commands that run them. A search looks
 * beside the application first, then in the managed folder, then along the search path. Results
 * are kept behind one mutex until the search settings are replaced, but the managed yt-dlp is
 * looked up afresh on each request. A text check also recognises yt-dlp output that suggests an
 * outdated copy.
 */
#include "core/tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "core/identity.hpp"
#include "core/unicode_text.hpp"

namespace wc {
namespace {

namespace fs = std::filesystem;

// Packaging convention: tools shipped beside the application may carry a target suffix.
constexpr std::string_view kTargetNames[] = {
    "x86_64-unknown-linux-gnu",
    "aarch64-unknown-linux-gnu",
    "i686-unknown-linux-gnu",
};

constexpr std::string_view kFfmpegName = "ffmpeg";
constexpr std::string_view kYtdlpName = "yt-dlp";

bool is_executable_file(const fs::path& candidate) {
  struct stat st {};
  // Folders usually carry execute permission as well, so the regular-file test is needed. stat
  // follows symbolic links, so a link to an executable counts.
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // AT_EACCESS checks against the effective user and group, the ones that count when the program
  // is started.
  return ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

// Only absolute folders are searched: a relative one would mean the working folder.
bool searchable(const fs::path& folder) { return !folder.empty() && folder.is_absolute(); }

// Keeps the joined path inside the searched folder: a name with a slash could lead elsewhere, and
// an absolute one would replace the folder altogether.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::optional<fs::path> beside_executable(std::string_view name, const fs::path& dir) {
  if (!searchable(dir)) return std::nullopt;
  const fs::path bin = dir / "binaries";
  // Order is priority: the plain name in either folder beats every suffixed name, and for each
  // name the application's folder comes before "binaries".
  std::vector<fs::path> candidates = {dir / name, bin / name};
  for (auto target : kTargetNames) {
    std::string suffixed = std::string(name) + "-" + std::string(target);
    candidates.push_back(dir / suffixed);
    candidates.push_back(bin / suffixed);
  }
  for (auto& c : candidates)
    if (is_executable_file(c)) return c;
  return std::nullopt;
}

struct KeptTools {
  std::mutex mutex;
  std::optional<ToolSearch> search;  // default_tool_search() until set
  // The outer optional tells whether a search was made, the inner one whether it found something.
  // A miss is therefore kept too, and a tool installed later is not noticed until set_tool_search
  // clears the slot.
  std::optional<std::optional<fs::path>> ffmpeg;
  std::optional<std::optional<fs::path>> ytdlp;

  // The caller must hold mutex, and must stop using the returned reference before releasing it.
  const ToolSearch& search_locked() {
    if (!search) search = default_tool_search();
    return *search;
  }
};

KeptTools& kept() {
  static KeptTools state;
  return state;
}

std::optional<fs::path> kept_path(std::optional<std::optional<fs::path>> KeptTools::*slot,
                                  std::string_view name) {
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  auto& value = k.*slot;
  // The search runs under the lock, so it must use the overload that takes the settings. The one
  // without them calls current_tool_search, which would lock this non-recursive mutex again.
  if (!value) value = find_tool_executable(name, k.search_locked());
  return *value;
}

}  // namespace

ToolSearch default_tool_search() {
  ToolSearch search;
  fs::path exe(executable_path());
  if (exe.has_parent_path()) search.exe_dir = exe.parent_path();
  if (const char* path = std::getenv("PATH")) search.path_value = path;
  return search;
}

void set_tool_search(ToolSearch search) {
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  k.search = std::move(search);
  // Paths found with the old settings may no longer apply, so both slots are emptied under the
  // same lock that changes the settings.
  k.ffmpeg.reset();
  k.ytdlp.reset();
}

ToolSearch current_tool_search() {
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  return k.search_locked();
}

std::optional<fs::path> find_on_search_path(std::string_view name, std::string_view path_value) {
  if (!plain_file_name(name)) return std::nullopt;
  while (true) {
    auto colon = path_value.find(':');
    fs::path folder(path_value.substr(0, colon));
    // Empty and relative entries are skipped: for "/usr/bin::bin" only /usr/bin is examined.
    if (searchable(folder) && is_executable_file(folder / name)) return folder / name;
    if (colon == std::string_view::npos) return std::nullopt;
    path_value.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> find_tool_executable(std::string_view name, const ToolSearch& search) {
  if (!plain_file_name(name)) return std::nullopt;
  if (auto hit = beside_executable(name, search.exe_dir)) return hit;
  if (searchable(search.managed_bin_dir) && is_executable_file(search.managed_bin_dir / name))
    return search.managed_bin_dir / name;
  if (search.path_value) return find_on_search_path(name, *search.path_value);
  return std::nullopt;
}

std::optional<fs::path> find_tool_executable(std::string_view name) {
  return find_tool_executable(name, current_tool_search());
}

std::optional<fs::path> ffmpeg_path() { return kept_path(&KeptTools::ffmpeg, kFfmpegName); }
std::optional<fs::path> ytdlp_path() { return kept_path(&KeptTools::ytdlp, kYtdlpName); }

std::optional<fs::path> ytdlp_executable() {
  // The managed copy is installed and replaced while the application runs, so look every time.
  fs::path managed = current_tool_search().managed_bin_dir;
  // Here the managed copy comes before one beside the application, the reverse of the order in
  // find_tool_executable.
  if (searchable(managed) && is_executable_file(managed / kYtdlpName)) return managed / kYtdlpName;
  return ytdlp_path();
}

std::optional<ProcessCommand> ffmpeg_command() {
  auto path = ffmpeg_path();
  if (!path) return std::nullopt;
  return hidden_command(*path);
}

std::optional<ProcessCommand> ytdlp_command() {
  auto path = ytdlp_executable();
  if (!path) return std::nullopt;
  auto command = hidden_command(*path);
  // These variables make Python use UTF-8 for its standard streams and by default for files,
  // whatever the system locale. The assignment replaces the whole env value of the command.
  command.env = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
  return command;
}

bool ytdlp_output_outdated(std::string_view text) {
  // Markers must be written in lower case, since they are compared with lower-cased output. They
  // match anywhere in it, so "HTTP Error 403: Forbidden" is caught by the first one.
  static constexpr std::array<std::string_view, 8> markers{"403",
                                                           "forbidden",
                                                           "unable to download video data",
                                                           "nsig",
                                                           "sign in to confirm",
                                                           "precondition check failed",
                                                           "unable to extract",
                                                           "failed to extract"};
  const std::string lower = unicode_lower(text);
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

}  // namespace wc
