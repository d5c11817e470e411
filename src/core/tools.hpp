#pragma once
// Where the external programs live (FFmpeg, yt-dlp) and the commands that start them.
//
// A tool is looked for beside the application's executable, then in the managed "bin" folder of the
// data folder, then in the absolute folders of PATH. The working folder is never searched, so a
// file planted where the application happens to be started cannot be run in place of a tool.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.hpp"

namespace wc {

struct ToolSearch {
  std::filesystem::path exe_dir;          // folder of the running executable; empty skips it
  std::filesystem::path managed_bin_dir;  // the data folder's "bin"; empty skips it
  std::optional<std::string> path_value;  // PATH; none skips the search path
};

// The folder of the running executable and the current PATH; no managed folder.
ToolSearch default_tool_search();

// Sets the folders every later search uses and forgets the kept tool paths. The composition root
// calls it once at start with the managed folder filled in; tests call it to start afresh.
void set_tool_search(ToolSearch search);
ToolSearch current_tool_search();

// The first candidate that is an existing regular file (links followed) the user may execute:
//   exe_dir/<name>, exe_dir/binaries/<name>, then exe_dir/<name>-<target> and
//   exe_dir/binaries/<name>-<target> for each packaging target name, then managed_bin_dir/<name>,
//   then <folder>/<name> for each absolute PATH folder. Relative folders are skipped.
std::optional<std::filesystem::path> find_tool_executable(std::string_view name,
                                                          const ToolSearch& search);
std::optional<std::filesystem::path> find_tool_executable(std::string_view name);

// `name` in the absolute folders of a PATH value (empty and relative entries skipped).
std::optional<std::filesystem::path> find_on_search_path(std::string_view name,
                                                         std::string_view path_value);

// Searched once per run (or per set_tool_search) and kept, including "not found".
std::optional<std::filesystem::path> ffmpeg_path();
std::optional<std::filesystem::path> ytdlp_path();

// The managed yt-dlp copy when it exists (tested on every call), else ytdlp_path().
std::optional<std::filesystem::path> ytdlp_executable();

// Commands for the located programs; none when the program is missing.
std::optional<ProcessCommand> ffmpeg_command();
std::optional<ProcessCommand> ytdlp_command();  // with PYTHONIOENCODING=utf-8 and PYTHONUTF8=1

// yt-dlp's output holds a sign of an outdated yt-dlp ("403", "nsig", "sign in to confirm", ...):
// a forced update and one more run may help.
bool ytdlp_output_outdated(std::string_view text);

}  // namespace wc
