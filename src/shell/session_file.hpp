#pragma once
// How scripts and tests find the running instance: the session file, readable by its
// owner only, names the server's port and the bearer token of the command client. The
// port file keeps the server's port across launches (browser storage is keyed by origin).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace wc::shell {

struct SessionInfo {
  std::uint16_t port = 0;
  std::int64_t pid = 0;
  std::string token;
};

// "session.json" in the runtime folder (`runtime_dir_path`): "$XDG_RUNTIME_DIR/wavecask",
// "<test root>/Run" under WAVECASK_TEST_ROOT (so parallel test instances never share one),
// else the data folder. The application writes it there and the command client reads it
// from there.
std::filesystem::path session_file_path();

// Written atomically with mode 0600; the folder is created (or narrowed) to mode 0700.
Status write_session_file(const std::filesystem::path& path, const SessionInfo& info);
Result<SessionInfo> read_session_file(const std::filesystem::path& path);
// Removes the file only while it still names `token` (another instance may own it now).
void remove_session_file(const std::filesystem::path& path, const std::string& token);

// The stored port, when the file holds one between 1 and 65535.
std::optional<std::uint16_t> read_port_file(const std::filesystem::path& path);
Status write_port_file(const std::filesystem::path& path, std::uint16_t port);

}  // namespace wc::shell
