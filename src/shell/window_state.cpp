/*
 * Turns the remembered window geometry into JSON text and back, and moves that text to and from
 * disk. Reading goes from file to text to map and answers bad input with an empty or shorter map;
 * writing goes from map to text to one replace of the file and reports a failure. No state is kept
 * between calls, so saving a map that was just read drops the entries the reader skipped.
 */
#include "shell/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/json_parse.hpp"
#include "core/codes.hpp"

namespace wc::shell {
namespace {

// The smallest atomic replace: the real state files go through core's writer; this one
// only backs the default of `save_window_states`.
Status replace_file(const std::filesystem::path& file, std::string_view content) {
  std::filesystem::path tmp = file;
  // The temporary file sits beside the target, so the rename stays within one file system and can
  // replace the target in one step.
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(wc::codes::kFileSaveFailed, std::strerror(errno));
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // A write may take fewer bytes than asked: if 300 of 1000 are taken, the next round starts at
    // byte 300 with 700 left.
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept first, because close and unlink may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(wc::codes::kFileSaveFailed, std::strerror(err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Synced before the rename, or a crash could leave the final name on content that never reached
  // the disk.
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || std::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(wc::codes::kFileSaveFailed, std::strerror(err));
  }
  return {};
}

}  // namespace

std::filesystem::path window_state_path(const std::filesystem::path& data_dir) {
  return data_dir / ".window-state.json";
}

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return states;
  const auto& json = *parsed;
  for (const auto& [label, entry] : json.items()) {
    if (!entry.is_object()) continue;
    // A missing key or a number written with a fraction, even 10.0, gives none, which drops the
    // whole entry below.
    auto integer = [&](const char* key) -> std::optional<int> {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
      auto v = it->get<std::int64_t>();
      if (v < -1'000'000 || v > 1'000'000) return std::nullopt;
      return static_cast<int>(v);
    };
    auto flag = [&](const char* key, bool fallback) {
      auto it = entry.find(key);
      return it != entry.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    auto x = integer("x"), y = integer("y"), w = integer("width"), h = integer("height");
    // A position may be negative, as on a monitor left of the primary one, but a size must be
    // above zero: x -1920 is kept, width 0 drops the entry.
    if (!x || !y || !w || !h || *w <= 0 || *h <= 0) continue;
    auto theme = entry.find("theme");
    states[label] = WindowState{*x, *y, *w, *h, flag("maximized", false), flag("fullscreen", false),
                                flag("decorated", true), theme != entry.end() && theme->is_string() ? theme->get<std::string>() : ""};
  }
  return states;
}

std::string format_window_states(const WindowStates& states) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states) {
    json[label] = {{"x", s.x},
                   {"y", s.y},
                   {"width", s.width},
                   {"height", s.height},
                   {"maximized", s.maximized},
                   {"fullscreen", s.fullscreen},
                   {"decorated", s.decorated}};
    if (!s.theme.empty()) json[label]["theme"] = s.theme;
  }
  return json.dump(2);
}

WindowStates read_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_window_states(text.str());
}

Status save_window_states(const std::filesystem::path& file, const WindowStates& states,
                          const FileWriter& write) {
  std::string text = format_window_states(states);
  return write ? write(file, text) : replace_file(file, text);
}

}  // namespace wc::shell
