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
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int plain_rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

int rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (from == to) return 0;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error == EEXIST) return same_file(from, to) ? plain_rename(from, to) : EEXIST;
  if (error != EINVAL && error != ENOSYS) return error;
  // A hard link claims the name atomically as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  error = errno;
  if (error == EEXIST) return same_file(from, to) ? plain_rename(from, to) : EEXIST;
  // No hard links either (FAT): look first.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return plain_rename(from, to);
}

int copy_file_flushed(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
  if (!out) return errno;
  int error = 0;
  off_t offset = 0;
  while (offset < st.st_size) {
    auto n = ::sendfile(out.get(), in.get(), &offset, static_cast<std::size_t>(st.st_size - offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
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
