#pragma once
// The ID3v2.4 tag our native MP3 writer puts in front of a recording: UTF-8 text frames for
// title, artist and album and, with a cover, a front-cover picture.
#include <optional>
#include <string>
#include <string_view>

namespace wc::radio {

struct Id3Values {
  std::string title;
  std::string artist;
  std::string album;
  std::optional<std::string> cover;  // JPEG or PNG bytes
};

// The whole tag: the 10-byte header and the frames of the values that are not empty. Always a
// valid tag, even with no frame at all.
std::string id3v24_tag(const Id3Values& values);

// A 28-bit number as four 7-bit bytes, as ID3v2.4 stores sizes.
std::string syncsafe_bytes(std::uint32_t value);

}  // namespace wc::radio
