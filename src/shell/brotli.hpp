#pragma once
// Unpacking of the embedded front-end files, which are stored brotli-compressed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/error.hpp"

namespace wc::shell {

// Unpacks one complete brotli stream. A stream that is cut short, corrupt, or unpacks to
// more than `limit` bytes is refused.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> packed,
                                      std::size_t limit = std::size_t{64} << 20);

}  // namespace wc::shell
