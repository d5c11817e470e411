/*
 * Reads recorded parts through pread in bounded blocks and writes built files through a descriptor
 * whose first write failure sticks. PartCursor keeps one block of a PartReader in memory for small
 * lookups, and OutputFile::copy_range pulls blocks from a PartReader into its own write. A file
 * counts as complete only once close() has returned true, so callers need that result as well as
 * those of the writes before it.
 */
#include "radio/part_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/folders.hpp"
#include "library/random_uuid.hpp"

namespace wc::radio {
namespace fs = std::filesystem;

std::optional<PartReader> PartReader::open(const fs::path& path) {
  PartReader reader;
  reader.fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader.fd_) return std::nullopt;
  struct stat st {};
  // Opening a directory read-only succeeds, so the type check has to reject it here.
  if (::fstat(reader.fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  reader.size_ = static_cast<std::uint64_t>(st.st_size);
  return reader;
}

std::optional<std::string> PartReader::read_at(std::uint64_t offset, std::size_t length) const {
  std::string out;
  if (offset >= size_) return out;
  // Clamped to the size taken at open: with size 100, offset 90 and length 64, 10 bytes are read.
  // Bytes appended later are not seen.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset)));
  std::size_t done = 0;
  while (done < out.size()) {
    const auto n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // the file shrank
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

std::optional<std::string_view> PartCursor::view(std::uint64_t offset, std::size_t length) {
  // A request reaching past the window reloads it from `offset`: 7 bytes at 65530 end at 65537,
  // beyond a 65536-byte window starting at 0. The reload replaces the buffer, so earlier views
  // must not be used after the next call.
  const bool inside = offset >= start_ && offset - start_ + length <= window_.size();
  if (!inside) {
    auto block = reader_.read_at(offset, std::max(length, kPartBlockBytes));
    if (!block) return std::nullopt;
    window_ = std::move(*block);
    start_ = offset;
  }
  const auto from = static_cast<std::size_t>(offset - start_);
  return std::string_view(window_).substr(std::min(from, window_.size()), length);
}

std::optional<OutputFile> OutputFile::create(const fs::path& path) {
  OutputFile file;
  file.fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.fd_) return std::nullopt;
  return file;
}

bool write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, otherwise the loop could spin without progress.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool OutputFile::write(std::string_view bytes) {
  if (failed_ || !fd_) return false;
  if (!write_fully(fd_.get(), bytes)) {
    failed_ = true;
    return false;
  }
  written_ += bytes.size();
  return true;
}

// An empty range succeeds. A failed read returns false without setting failed_, so close() alone
// does not reveal it and callers must keep this result.
bool OutputFile::copy_range(const PartReader& part, std::uint64_t from, std::uint64_t to) {
  while (from < to) {
    const auto block = part.read_at(from, static_cast<std::size_t>(std::min<std::uint64_t>(kPartBlockBytes, to - from)));
    if (!block || block->empty()) return false;
    if (!write(*block)) return false;
    from += block->size();
  }
  return true;
}

bool OutputFile::close() {
  if (!fd_) return false;
  // A full disk can show only now, when the last dirty pages reach it.
  const bool synced = ::fdatasync(fd_.get()) == 0 || errno == EINVAL;
  fd_.reset();
  return !failed_ && synced;
}

fs::path radio_temp_file(std::string_view prefix, std::string_view extension) {
  // Absolute, so that FFmpeg never reads a name as one of its protocols.
  std::error_code ec;
  auto folder = radio_tmp_dir();
  if (auto absolute = fs::absolute(folder, ec); !ec) folder = std::move(absolute);
  // An error here is not reported; it shows when the caller fails to create the file.
  fs::create_directories(folder, ec);
  std::string name(prefix);
  name += library::random_uuid();
  name += '.';
  name += extension;
  return folder / name;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace wc::radio
