/*
 * Moves a file to a name only if that name is free, and copies a file with a flush before the copy
 * counts as done. The rename tries the kernel's no-replace call, then a hard link plus unlink,
 * then a look followed by a plain rename; a later step is reached only when the earlier one is
 * unsupported or fails for a reason other than a taken name.
 */
#include "core/file_moves.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/unique_fd.hpp"

namespace fs = std::filesystem;

namespace wc {
namespace {

bool same_file(const fs::path& a, const fs::path& b) {
  // Device and inode together identify a file, whatever its path looks like.
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::unexpected<std::error_code> move_error(int error) {
  return std::unexpected(std::error_code(error, std::system_category()));
}

std::expected<void, std::error_code> plain_rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return move_error(errno);
}

std::expected<void, std::error_code> taken_or_same(const fs::path& from, const fs::path& to) {
  return same_file(from, to) ? plain_rename(from, to) : move_error(EEXIST);
}

}  // namespace

const RenameCalls& system_rename_calls() {
  static const RenameCalls calls{
      [](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
      [](const char* from, const char* to) { return ::link(from, to); },
  };
  return calls;
}

std::expected<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to,
                                                       const RenameCalls& calls) {
  // Identical paths succeed without touching the disk, so this does not prove that the file
  // exists.
  if (from == to) return {};
  if (calls.rename_no_replace(from.c_str(), to.c_str()) == 0) return {};
  int error = errno;
  if (error == EEXIST) return taken_or_same(from, to);
  // EINVAL: the file system takes no flags; ENOSYS: the kernel has no renameat2.
  if (error != EINVAL && error != ENOSYS) return move_error(error);
  if (calls.link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return {};
    // Saved now because the unlink below may overwrite errno.
    error = errno;
    ::unlink(to.c_str());
    return move_error(error);
  }
  error = errno;
  if (error == EEXIST) return taken_or_same(from, to);
  struct stat st {};
  // lstat does not follow links, so a dangling link also counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return move_error(EEXIST);
  return plain_rename(from, to);
}

int copy_file_flushed(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  // O_EXCL makes an existing target fail here, before the clean-up below could delete a file this
  // call did not create.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
  if (!out) return errno;
  int error = 0;
  off_t offset = 0;
  while (offset < st.st_size) {
    // sendfile advances offset itself, so a short transfer simply continues from there.
    auto n = ::sendfile(out.get(), in.get(), &offset, static_cast<std::size_t>(st.st_size - offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 before the size read at the start means the source has shrunk; it is
      // reported as EIO.
      error = n < 0 ? errno : EIO;
      break;
    }
  }
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  out.reset();
  if (error != 0) ::unlink(to.c_str());
  return error;
}

}  // namespace wc
