#pragma once
// What the application core's commands need from the rest of the process. The composition
// root fills the providers from the folder, tool, settings and text modules; a provider that
// is left empty makes its command answer "NOT_IMPLEMENTED: <name>" rather than guess.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/error.hpp"
#include "platform/opener.hpp"

namespace wc::app {

struct CoreServices {
  // Folders: the music output folder, the radio folder in use (the setting when set and not
  // blank) and the default radio folder (the music output folder joined with "Radio").
  std::function<std::filesystem::path()> music_output_dir;
  std::function<std::filesystem::path()> radio_dir;
  std::function<std::filesystem::path()> default_radio_dir;
  // Tools: the managed yt-dlp is looked for on every call; FFmpeg once per process.
  std::function<bool()> has_ytdlp;
  std::function<bool()> has_ffmpeg;
  // The UI text table and the UI language slot.
  std::function<void(std::map<std::string, std::string>)> set_native_texts;
  std::function<void(const std::string&)> set_ui_language;
  // Desktop launchers; tests replace them so that nothing is started.
  std::function<Status(const std::filesystem::path&)> reveal = [](const std::filesystem::path& path) {
    return platform::reveal_path(path);
  };
  std::function<Status()> open_sound_settings = [] { return platform::open_sound_settings(); };
};

}  // namespace wc::app
