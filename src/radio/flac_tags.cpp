/*
 * Builds the bytes that open a native FLAC file, and picks the STREAMINFO body out of an existing
 * stream start. Each metadata block's body is made as a plain string and then framed by put_block,
 * which must be told whether the block is the last. STREAMINFO goes first, the Vorbis comment
 * follows, and a picture closes the list when there is one that fits. FLAC's own numbers are
 * big-endian while the Vorbis comment uses little-endian lengths, hence the two integer writers.
 */
#include "radio/flac_tags.hpp"

#include <cstdint>

namespace wc::radio {
namespace {

constexpr std::uint8_t kStreamInfo = 0;
constexpr std::uint8_t kVorbisComment = 4;
constexpr std::uint8_t kPicture = 6;
// A metadata block states its length in 24 bits, so 16,777,215 bytes is the most one can hold.
constexpr std::size_t kLargestBlock = (1u << 24) - 1;

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift <= 24; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_block(std::string& out, std::uint8_t type, bool last, std::string_view body) {
  // The top bit marks the last metadata block: a closing picture gets 6 | 0x80 = 0x86.
  out.push_back(static_cast<char>(type | (last ? 0x80 : 0)));
  const auto length = static_cast<std::uint32_t>(body.size());
  out.push_back(static_cast<char>((length >> 16) & 0xFF));
  out.push_back(static_cast<char>((length >> 8) & 0xFF));
  out.push_back(static_cast<char>(length & 0xFF));
  out.append(body);
}

std::string vorbis_comment(const Id3Values& values) {
  static constexpr std::string_view kVendor = "Wavecask Studio";
  std::string body;
  put_le32(body, static_cast<std::uint32_t>(kVendor.size()));
  body.append(kVendor);
  std::string fields;
  std::uint32_t count = 0;
  for (const auto& [key, value] : {std::pair{"title", &values.title}, std::pair{"artist", &values.artist},
                                   std::pair{"album", &values.album}}) {
    if (value->empty()) continue;
    const std::string field = std::string(key) + "=" + *value;
    put_le32(fields, static_cast<std::uint32_t>(field.size()));
    fields += field;
    ++count;
  }
  // The count stands before the fields, so they are gathered apart until it is known.
  put_le32(body, count);
  return body + fields;
}

// The cover as FFmpeg writes an attached picture: front cover, described "Album cover".
std::string picture(const std::string& bytes) {
  static constexpr std::string_view kDescription = "Album cover";
  const std::string_view mime = bytes.starts_with("\x89PNG") ? "image/png" : "image/jpeg";
  std::string body;
  put_be32(body, 3);
  put_be32(body, static_cast<std::uint32_t>(mime.size()));
  body.append(mime);
  put_be32(body, static_cast<std::uint32_t>(kDescription.size()));
  body.append(kDescription);
  for (int field = 0; field < 4; ++field) put_be32(body, 0);  // width, height, depth, colours: unstated
  put_be32(body, static_cast<std::uint32_t>(bytes.size()));
  body += bytes;
  return body;
}

}  // namespace

std::optional<std::string> flac_streaminfo(std::string_view start) {
  // Marker, block header and body take 4 + 4 + 34 bytes, so anything under 42 is refused before it
  // is indexed.
  if (start.size() < 8 + kStreamInfoBytes || !start.starts_with("fLaC")) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(start[i]); };
  const std::uint32_t length = (byte(5) << 16) | (byte(6) << 8) | byte(7);
  // The mask removes the last-block bit, which is set when STREAMINFO is the only block.
  if ((byte(4) & 0x7F) != kStreamInfo || length != kStreamInfoBytes) return std::nullopt;
  return std::string(start.substr(8, kStreamInfoBytes));
}

std::string flac_header_with_tags(std::string_view streaminfo, const Id3Values& values) {
  // The input must hold 34 bytes, since bytes 13 to 33 of this copy are overwritten.
  std::string info(streaminfo);
  // Total samples (the low 4 bits of byte 13 and bytes 14..17) and the MD5 sum: unknown.
  info[13] = static_cast<char>(static_cast<std::uint8_t>(info[13]) & 0xF0);
  for (std::size_t i = 14; i < kStreamInfoBytes; ++i) info[i] = 0;

  std::string out = "fLaC";
  put_block(out, kStreamInfo, false, info);
  std::string cover;
  if (values.cover) cover = picture(*values.cover);
  // Settled before the comment block is written, because that block carries the last mark when no
  // picture follows.
  const bool with_cover = !cover.empty() && cover.size() <= kLargestBlock;
  put_block(out, kVorbisComment, !with_cover, vorbis_comment(values));
  if (with_cover) put_block(out, kPicture, true, cover);
  return out;
}

}  // namespace wc::radio
