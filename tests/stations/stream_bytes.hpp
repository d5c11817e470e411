#pragma once
// Hand-made audio bytes for the probe tests: MPEG audio frames with a chosen header and
// length, silent inside.
#include <cstddef>
#include <string>

namespace wc::stations::testing {

// `count` frames, each "FF a b 00" and then zeros up to `length` bytes.
inline std::string mp3_frames(int count, unsigned char a, unsigned char b, std::size_t length) {
  std::string frame(length, '\0');
  frame[0] = '\xFF';
  frame[1] = static_cast<char>(a);
  frame[2] = static_cast<char>(b);
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes a frame.
inline std::string mp3_128k_frames(int count) { return mp3_frames(count, 0xFB, 0x90, 417); }

}  // namespace wc::stations::testing
