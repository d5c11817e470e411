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

// "$XDG_RUNTIME_DIR/wavecask/session.json"; "<fallback_folder>/session.json" without a
// runtime folder, and always when WAVECASK_TEST_ROOT is set (so parallel test instances
// never share one).
std::filesystem::path session_file_path(const std::filesystem::path& fallback_folder);

// Written atomically with mode 0600; the folder is created (or narrowed) to mode 0700.
Status write_session_file(const std::filesystem::path& path, const SessionInfo& info);
Result<SessionInfo> read_session_file(const std::filesystem::path& path);
// Removes the file only while it still names `token` (another instance may own it now).
void remove_session_file(const std::filesystem::path& path, const std::string& token);

// The stored port, when the file holds one between 1 and 65535.
std::optional<std::uint16_t> read_port_file(const std::filesystem::path& path);
Status write_port_file(const std::filesystem::path& path, std::uint16_t port);

}  // namespace wc::shell
