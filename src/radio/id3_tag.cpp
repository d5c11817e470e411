#include "radio/id3_tag.hpp"

#include <cstdint>

#include "library/ffmpeg_run.hpp"

namespace wc::radio {
namespace {

constexpr std::uint32_t kLargestSize = (1u << 28) - 1;
constexpr char kUtf8 = 3;

std::string frame(std::string_view id, std::string_view body) {
  std::string out(id);
  out += syncsafe_bytes(static_cast<std::uint32_t>(body.size()));
  out += std::string(2, '\0');  // no frame flags
  out += body;
  return out;
}

std::string text_frame(std::string_view id, std::string_view text) {
  std::string body(1, kUtf8);
  // Stream titles may come in other encodings; the frame promises UTF-8.
  body += library::repaired_utf8(text);
  return frame(id, body);
}

std::string_view picture_mime(std::string_view picture) {
  return picture.starts_with("\x89PNG") ? "image/png" : "image/jpeg";
}

}  // namespace

std::string syncsafe_bytes(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0x7F);
    value >>= 7;
  }
  return out;
}

std::string id3v24_tag(const Id3Values& values) {
  std::string frames;
  if (!values.title.empty()) frames += text_frame("TIT2", values.title);
  if (!values.artist.empty()) frames += text_frame("TPE1", values.artist);
  if (!values.album.empty()) frames += text_frame("TALB", values.album);
  if (values.cover && !values.cover->empty()) {
    std::string body(1, kUtf8);
    body += picture_mime(*values.cover);
    body += '\0';
    body += '\x03';  // front cover
    body += '\0';    // empty description
    body += *values.cover;
    // A picture too large for the tag is left out rather than making the tag unreadable.
    if (frames.size() + body.size() + 10 <= kLargestSize) frames += frame("APIC", body);
  }
  std::string tag("ID3\x04\x00\x00", 6);
  tag += syncsafe_bytes(static_cast<std::uint32_t>(frames.size()));
  tag += frames;
  return tag;
}

}  // namespace wc::radio
