#pragma once
// Reading part files in blocks and writing built files with every error noticed. A part file
// may hold a whole show, so nothing here reads a file whole.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/unique_fd.hpp"

namespace wc::radio {

inline constexpr std::size_t kPartBlockBytes = 64 * 1024;

class PartReader {
 public:
  // None when the file cannot be opened or is not a regular file.
  static std::optional<PartReader> open(const std::filesystem::path& path);

  std::uint64_t size() const { return size_; }
  // Up to `length` bytes from `offset` (fewer at the end); none on a read error.
  std::optional<std::string> read_at(std::uint64_t offset, std::size_t length) const;

 private:
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// A window over a part file for walks that look at a few bytes at a time (frame headers).
class PartCursor {
 public:
  explicit PartCursor(const PartReader& reader) : reader_(reader) {}
  // The bytes [offset, offset + length) as far as the file holds them; shorter at the end,
  // none on a read error.
  std::optional<std::string_view> view(std::uint64_t offset, std::size_t length);

 private:
  const PartReader& reader_;
  std::string window_;
  std::uint64_t start_ = 0;
};

class OutputFile {
 public:
  // Creates or truncates; none when that fails.
  static std::optional<OutputFile> create(const std::filesystem::path& path);

  bool write(std::string_view bytes);
  // Copies [from, to) of a part in blocks.
  bool copy_range(const PartReader& part, std::uint64_t from, std::uint64_t to);
  // Closes and reports whether every byte reached the file.
  bool close();
  std::uint64_t written() const { return written_; }

 private:
  UniqueFd fd_;
  std::uint64_t written_ = 0;
  bool failed_ = false;
};

// "<prefix><uuid>.<extension>" in the radio "tmp" folder, which is created when missing.
std::filesystem::path radio_temp_file(std::string_view prefix, std::string_view extension);

void remove_quietly(const std::filesystem::path& path);

// Writes all of `bytes` to `fd` (retrying interrupted writes); false on the first failure.
bool write_fully(int fd, std::string_view bytes);

}  // namespace wc::radio
