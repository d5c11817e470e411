#pragma once
// Handing paths and addresses to the desktop: show a file in the file manager, open a
// folder or an address with the user's default application, start a settings program.
// Nothing here goes through a shell, and nothing waits for the started program.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace wc::platform {

// Shows `file` selected in the file manager through org.freedesktop.FileManager1.ShowItems
// on the session bus (or the bus at `bus_address`). Fails when no file manager owns or can
// be started for that name; the call itself is sent without waiting for a reply.
Status show_item(const std::filesystem::path& file, const std::string& bus_address = {});

// Opens a folder, a file or any address with the desktop's default application (GIO).
Status open_folder(const std::filesystem::path& folder);
Status open_file(const std::filesystem::path& file);
Status open_uri(const std::string& uri);

// The "file://" URI of an absolute path, every byte that a URI reserves escaped ("#", "%",
// "?", blanks, ...), as GLib writes it.
Result<std::string> file_uri(const std::filesystem::path& path);

// The two desktop actions `reveal_path` is made of; tests pass fakes.
struct Desktop {
  std::function<Status(const std::filesystem::path&)> show_item;
  std::function<Status(const std::filesystem::path&)> open_folder;
};
Desktop session_desktop();

// Shows a path to the user: an existing regular file selected in its folder (its folder
// opened when no file manager answers); anything else, a folder or a missing path, by
// opening its parent folder. A path without a parent opens nothing. Absolute paths only.
Status reveal_path(const std::filesystem::path& path, const Desktop& desktop = session_desktop());

// Starts the first of `candidates` (program and arguments) that can be started, detached;
// answers its index.
Result<std::size_t> start_detached(std::span<const std::vector<std::string>> candidates);

// The desktop's sound settings: GNOME's sound panel, else PulseAudio's volume control.
Status open_sound_settings();

}  // namespace wc::platform
