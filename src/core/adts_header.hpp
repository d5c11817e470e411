#pragma once
// The ADTS frame header that AAC streams carry before each frame: where the next frame begins.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace wc {

// The length of the ADTS frame whose header starts at `position`: 0xFF, a byte with
// (b & 0xF6) == 0xF0, a sampling index of at most 12 and a length of at least 7. None when
// there is no such header or fewer than 7 bytes remain.
inline std::optional<std::size_t> adts_frame_length(std::string_view bytes, std::size_t position) {
  if (position > bytes.size() || bytes.size() - position < 7) return std::nullopt;
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[position + i]); };
  if (at(0) != 0xFF || (at(1) & 0xF6) != 0xF0) return std::nullopt;
  if (((at(2) >> 2) & 0x0F) > 12) return std::nullopt;
  const std::size_t length = ((at(3) & 0x03u) << 11) | (static_cast<std::size_t>(at(4)) << 3) | (at(5) >> 5);
  if (length < 7) return std::nullopt;
  return length;
}

}  // namespace wc
