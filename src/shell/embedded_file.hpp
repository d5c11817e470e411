#pragma once
// One file of the front end as the build embedded it into the program.
#include <cstdint>
#include <span>
#include <string_view>

namespace wc::shell {

struct EmbeddedFile {
  std::string_view path;                 // absolute, e.g. "/index.html"
  std::span<const std::uint8_t> brotli;  // the file's bytes, compressed with brotli
  std::string_view content_type;         // e.g. "text/javascript"
};

}  // namespace wc::shell
