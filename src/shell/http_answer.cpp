/*
 * Passes file descriptors between owners so that one object closes each, and looks up an answer's
 * headers by name without regard to ASCII case.
 */
#include "shell/http_answer.hpp"

#include <unistd.h>

#include "shell/http_text.hpp"

namespace wc::shell {

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
    first_ = std::exchange(other.first_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

int OpenFile::release() { return std::exchange(fd_, -1); }

std::string_view HttpAnswer::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals_ascii(k, name)) return v;
  return {};
}

// Replaces the first match in place, otherwise appends.
void HttpAnswer::set_header(std::string name, std::string value) {
  for (auto& [k, v] : headers)
    if (iequals_ascii(k, name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace wc::shell
