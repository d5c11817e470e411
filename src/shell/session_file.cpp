/*
 * Stores and reads back two small files, one describing the running instance as JSON and one
 * holding a bare port number. Both writers end in the same write-and-rename routine, but only the
 * session file's folder is first checked and narrowed to its owner. A missing and a malformed
 * session file come back under the same error code, so a caller can treat both as no running
 * instance.
 */
#include "shell/session_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/folders.hpp"
#include <sstream>

#include "core/json_parse.hpp"
#include "core/codes.hpp"
#include "core/unique_fd.hpp"
#include "shell/codes.hpp"

namespace wc::shell {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

// Sibling temporary file, fsync, rename, fsync of the folder: a reader sees the old file
// or the new one, never a part.
Status write_atomically(const fs::path& path, std::string_view content, mode_t mode) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) return fail(wc::codes::kIoFailed, tmp.string() + ": " + errno_text());
    // The mode given to open is reduced by the umask and ignored when a leftover temporary file is
    // reused, so it is set here, before any content is written.
    if (::fchmod(fd.get(), mode) != 0) return fail(wc::codes::kIoFailed, errno_text());
    std::size_t done = 0;
    while (done < content.size()) {
      auto n = ::write(fd.get(), content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(wc::codes::kIoFailed, errno_text());
      done += static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename; otherwise a crash could leave the final
    // name on an empty or partial file.
    if (::fsync(fd.get()) != 0) return fail(wc::codes::kIoFailed, errno_text());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    auto err = errno_text();
    ::unlink(tmp.c_str());
    return fail(wc::codes::kIoFailed, err);
  }
  // Makes the rename itself durable. The new file is already in place by now, so a failure here is
  // not reported.
  UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

// The folder of the session file: ours, a real folder, and closed to everybody else.
Status private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(codes::kSessionFileFailed, folder.string() + ": " + ec.message());
  struct stat st {};
  // lstat does not follow links, so a symbolic link in place of the folder fails the check below
  // even when it points to a real one.
  if (::lstat(folder.c_str(), &st) != 0) return fail(codes::kSessionFileFailed, errno_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return fail(codes::kSessionFileFailed, folder.string() + " is not a folder of this user");
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return fail(codes::kSessionFileFailed, errno_text());
  return {};
}

Result<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(codes::kNoRunningInstance, path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

fs::path session_file_path() { return runtime_dir_path() / "session.json"; }

Status write_session_file(const fs::path& path, const SessionInfo& info) {
  if (auto ok = private_folder(path.parent_path()); !ok) return ok;
  nlohmann::json j{{"port", info.port}, {"pid", info.pid}, {"token", info.token}};
  auto written = write_atomically(path, j.dump(), 0600);
  if (!written) return fail(codes::kSessionFileFailed, written.error().text());
  return {};
}

Result<SessionInfo> read_session_file(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_json(*text);
  // Text that is not JSON becomes a null value, which the object test below turns down together
  // with wrong shapes.
  auto j = parsed ? std::move(*parsed) : nlohmann::json();
  if (!j.is_object() || !j.contains("port") || !j["port"].is_number_unsigned() ||
      !j.contains("token") || !j["token"].is_string())
    return fail(codes::kNoRunningInstance, path.string() + ": not a session file");
  SessionInfo info;
  auto port = j["port"].get<std::uint64_t>();
  // Checked before narrowing: 65537 cast to 16 bits would become port 1.
  if (port == 0 || port > 65535) return fail(codes::kNoRunningInstance, path.string() + ": bad port");
  info.port = static_cast<std::uint16_t>(port);
  // The pid is optional; without an integer here it stays 0.
  if (j.contains("pid") && j["pid"].is_number_integer()) info.pid = j["pid"].get<std::int64_t>();
  info.token = j["token"].get<std::string>();
  return info;
}

void remove_session_file(const fs::path& path, const std::string& token) {
  auto info = read_session_file(path);
  if (info && info->token == token) {
    std::error_code ec;
    fs::remove(path, ec);
  }
}

std::optional<std::uint16_t> read_port_file(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  std::string_view s = *text;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be the number: "8080\n" is trimmed and gives 8080, while "80a" stops early
  // and an empty text has no digits, so both give nothing.
  if (ec != std::errc() || end != s.data() + s.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Status write_port_file(const fs::path& path, std::uint16_t port) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(wc::codes::kIoFailed, path.parent_path().string() + ": " + ec.message());
  return write_atomically(path, std::to_string(port) + "\n", 0644);
}

}  // namespace wc::shell
