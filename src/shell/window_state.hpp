#pragma once
// The remembered geometry of windows across runs, kept in ".window-state.json" in the
// data folder: one object per window label. Sizes and positions are in the toolkit's
// logical pixels; the size is the window's normal (not maximised) client size.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace wc::shell {

struct WindowState {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  std::string theme;  // the page's last theme (WindowHost::set_page_theme); empty: none told
  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;

// Replaces the file's content as one step; the window host takes any writer of this shape.
using FileWriter = std::function<Status(const std::filesystem::path&, std::string_view)>;

std::filesystem::path window_state_path(const std::filesystem::path& data_dir);

// An unreadable file or entry is skipped: the window then opens as configured.
WindowStates parse_window_states(std::string_view text);
std::string format_window_states(const WindowStates& states);

WindowStates read_window_states(const std::filesystem::path& file);
// Writes through `write` (default: a sibling ".tmp" file, fsync, rename).
Status save_window_states(const std::filesystem::path& file, const WindowStates& states,
                          const FileWriter& write = {});

}  // namespace wc::shell
