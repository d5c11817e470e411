#pragma once
// An HTTP answer free of any transport: what the asset service produces and the server
// writes out (tests read it directly).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wc::shell {

// An open, readable file descriptor owned by an answer, with the bytes of it that the answer
// carries: `size` bytes from `first` (the whole file unless narrowed to a range).
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept { *this = std::move(other); }
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint64_t first() const { return first_; }
  std::uint64_t size() const { return size_; }
  // Carries only `size` bytes from `first` (a span inside what it carried).
  void narrow(std::uint64_t first, std::uint64_t size) {
    first_ += first;
    size_ = size;
  }
  // Hands the descriptor over; this object no longer closes it.
  int release();

 private:
  int fd_ = -1;
  std::uint64_t first_ = 0;
  std::uint64_t size_ = 0;
};

struct HttpAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When open, the file's span is the body (large media are streamed, not loaded).
  OpenFile file;

  std::string_view header(std::string_view name) const;  // case-insensitive; empty when absent
  void set_header(std::string name, std::string value);
};

}  // namespace wc::shell
