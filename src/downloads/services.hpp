#pragma once
// What the download commands reach beyond this subsystem; the composition root fills it once.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace wc::downloads {

class DownloadQueue;

struct DownloadServices {
  std::shared_ptr<DownloadQueue> queue;
  // The clipboard's text; empty when there is none or no way to read it.
  std::function<std::string()> clipboard_text;
  // Opens a finished file with its program, and shows a file (or folder) in the file manager.
  std::function<Status(const std::filesystem::path&)> open_file;
  std::function<Status(const std::filesystem::path&)> reveal;
  // "library-changed" to every window, after a track was stored.
  std::function<void()> library_changed;
};

}  // namespace wc::downloads
