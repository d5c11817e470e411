#pragma once
// Hand-made audio bytes for the probe tests: MPEG audio and ADTS frames with a chosen header
// and length, silent inside.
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

// `count` ADTS frames of `length` bytes (header included), AAC LC at 44.1 kHz in stereo,
// silent inside; `second` is the byte after the sync (0xF1: MPEG-4, 0xF8: MPEG-2 with CRC).
inline std::string adts_frames(int count, std::size_t length, unsigned char second = 0xF1) {
  std::string frame(length, '\0');
  frame[0] = '\xFF';
  frame[1] = static_cast<char>(second);
  frame[2] = '\x50';
  frame[3] = static_cast<char>(0x80 | ((length >> 11) & 0x03));
  frame[4] = static_cast<char>((length >> 3) & 0xFF);
  frame[5] = static_cast<char>(((length & 0x07) << 5) | 0x1F);
  frame[6] = '\xFC';
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

}  // namespace wc::stations::testing
