/*
 * Moves text and JSON between memory and disk through POSIX calls, with failures returned as coded
 * errors. A save takes a lock chosen by its temporary path, writes and flushes that file, renames
 * it over the target and then syncs the folder; the order of these steps is what keeps the old
 * content whole until the new is complete. A store read builds on the plain file read, and renames
 * the file away when reading or parsing fails.
 */
#include "core/json_store.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/codes.hpp"

namespace fs = std::filesystem;

namespace wc {
namespace {

// Closes its descriptor on every way out of a scope. Copying is deleted because two owners would
// close the same number twice.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int value) : fd(value) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor to the caller and leaves -1, which the destructor skips.
  int release() { return std::exchange(fd, -1); }
};

std::string os_error(std::string_view what, const fs::path& path, int error) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(error));
}

// Saves through the same temporary file must not interleave. A fixed set of locks picked by
// the temporary path's hash serialises them without a registry that grows with every path.
std::mutex& save_lock_for(const fs::path& temp) {
  // Two unrelated paths may share a lock, which only makes one save wait for the other.
  static std::array<std::mutex, 64> locks;
  std::error_code ec;
  // Made absolute and normalised so that "a/../b.json.tmp" and "b.json.tmp" pick the same lock.
  const auto key = fs::absolute(temp, ec).lexically_normal().string();
  return locks[std::hash<std::string>{}(key) % locks.size()];
}

// Makes the rename itself durable. A failure here is not reported: the new content is
// already in place and visible, and there is nothing a caller could do about it.
void sync_folder(const fs::path& folder) {
  // A bare name such as "favorites.json" has an empty parent path, so the current folder is opened
  // instead.
  FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string pretty_json(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

fs::path temp_path_for(const fs::path& path) {
  auto temp = path;
  // Files differing only in extension share this name, which is why saves lock on the temporary
  // path rather than the target.
  return temp.replace_extension("json.tmp");
}

fs::path corrupt_path_for(const fs::path& path) {
  return path.parent_path() / (path.stem().string() + ".corrupt.json");
}

Status write_text_atomic(const fs::path& path, std::string_view text) {
  const auto temp = temp_path_for(path);
  std::lock_guard lock(save_lock_for(temp));
  // Callers build the detail from errno before this runs, so the unlink cannot change the reported
  // error.
  auto failed = [&](std::string detail) {
    ::unlink(temp.c_str());  // fails harmlessly when the name is taken by a folder
    return fail(codes::kFileSaveFailed, std::move(detail));
  };

  FileDescriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.fd < 0) return failed(os_error("cannot create", temp, errno));
  // A write may take only part of the text; what it took is dropped from the front and the loop
  // goes on with the rest.
  while (!text.empty()) {
    const auto written = ::write(file.fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failed(os_error("cannot write", temp, errno));
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(file.fd) != 0) return failed(os_error("cannot flush", temp, errno));
  // Closed by hand to see its result; release comes first so that the destructor does not close it
  // again.
  if (::close(file.release()) != 0) return failed(os_error("cannot close", temp, errno));
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return failed(os_error(fmt::format("cannot rename {} to", temp.string()), path, errno));
  sync_folder(path.parent_path());
  return {};
}

Status write_json_atomic(const fs::path& path, const nlohmann::ordered_json& value) {
  return write_text_atomic(path, pretty_json(value));
}

Result<std::string> read_text_file(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT) return fail(codes::kFileNotFound, path.string());
    return fail(codes::kIoFailed, os_error("cannot open", path, errno));
  }
  std::string content;
  std::array<char, 65536> buffer;
  for (;;) {
    const auto got = ::read(file.fd, buffer.data(), buffer.size());
    // Zero bytes means end of file, so an empty file gives an empty string, not an error.
    if (got == 0) return content;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(codes::kIoFailed, os_error("cannot read", path, errno));
    }
    content.append(buffer.data(), static_cast<size_t>(got));
  }
}

StoreRead read_json_store(const fs::path& path) {
  StoreRead read;
  auto text = read_text_file(path);
  // A missing file is a normal first start: the state stays missing and nothing is renamed.
  if (!text && text.error().code == codes::kFileNotFound) return read;
  if (text) {
    std::string_view content = *text;
    if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
    try {
      read.value = nlohmann::ordered_json::parse(content);
      read.state = StoreFile::ok;
      return read;
    } catch (const nlohmann::ordered_json::exception& e) {
      read.problem = e.what();
    }
  } else {
    read.problem = text.error().detail;
  }
  read.state = StoreFile::unreadable;
  read.value = nullptr;
  const auto aside = corrupt_path_for(path);
  std::error_code ec;
  // On POSIX this replaces a file already set aside under the same name.
  fs::rename(path, aside, ec);
  if (ec)
    read.problem += fmt::format("; not moved aside: {}", ec.message());
  else
    read.set_aside = aside;
  return read;
}

}  // namespace wc
