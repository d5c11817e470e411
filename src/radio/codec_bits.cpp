/*
 * Tells stream formats apart by content type or leading bytes, reads two kinds of audio header and
 * stamps Ogg page checksums. The parsers compare sizes before reading, so an empty answer can
 * simply mean that more bytes are needed. Bytes go through `byte_at`, because a signed char would
 * spoil the shifts. `ogg_page_crc` builds on `ogg_crc`, whose table is made on first use and then
 * kept.
 */
#include "radio/codec_bits.hpp"

#include <array>

namespace wc::radio {

// Matching is case-sensitive, so callers lower-case first. Ogg is tested before FLAC: "audio/ogg;
// codecs=flac" must count as ogg, since the container decides how the bytes are split.
AudioKind audio_kind_from_codec(std::string_view content_type) {
  auto has = [&](std::string_view s) { return content_type.find(s) != std::string_view::npos; };
  if (has("ogg") || has("opus") || has("vorbis")) return AudioKind::ogg;
  if (has("flac")) return AudioKind::flac;
  if (has("aac")) return AudioKind::aac;
  return AudioKind::mp3;
}

std::string_view audio_kind_extension(AudioKind kind) {
  switch (kind) {
    case AudioKind::aac:
      return "aac";
    case AudioKind::ogg:
      return "ogg";
    case AudioKind::flac:
      return "flac";
    case AudioKind::mp3:
      break;
  }
  return "mp3";
}

namespace {
constexpr std::array<std::uint32_t, 13> kAdtsRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                      22050, 16000, 12000, 11025, 8000,  7350};
}  // namespace

std::optional<std::uint32_t> adts_sample_rate(std::string_view bytes, std::size_t position) {
  if (position + 2 >= bytes.size()) return std::nullopt;
  // The index is bits 2 to 5 of the third header byte: 0x50 gives 4, hence 44100.
  const auto index = (byte_at(bytes, position + 2) >> 2) & 0x0F;
  if (index > 12) return std::nullopt;
  return kAdtsRates[index];
}

std::optional<std::size_t> flac_audio_offset(std::string_view bytes) {
  if (bytes.size() < 4 || bytes.substr(0, 4) != "fLaC") return std::nullopt;
  std::size_t pos = 4;
  for (;;) {
    // `pos` never passes the end, so this subtraction cannot wrap. A block header of 80 00 00 22
    // is the last block with 34 bytes, so audio would start at 4 + 4 + 34 = 42.
    if (bytes.size() - pos < 4) return std::nullopt;
    const bool last = (byte_at(bytes, pos) & 0x80) != 0;
    const std::size_t length = (static_cast<std::size_t>(byte_at(bytes, pos + 1)) << 16) |
                               (static_cast<std::size_t>(byte_at(bytes, pos + 2)) << 8) | byte_at(bytes, pos + 3);
    pos += 4;
    if (bytes.size() - pos < length) return std::nullopt;
    pos += length;
    if (last) return pos;
  }
}

std::string ogg_stream_codec(std::string_view page) {
  if (page.size() < 27) return {};
  const std::size_t segments = byte_at(page, 26);
  const std::size_t body = 27 + segments;
  if (page.size() < body) return {};
  const auto packet = page.substr(body);
  if (packet.starts_with("\x01vorbis")) return "vorbis";
  if (packet.starts_with("OpusHead")) return "opus";
  // The literal is split because F is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  if (packet.starts_with("\x7f" "FLAC")) return "flac";
  return {};
}

namespace {
std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    table[i] = r;
  }
  return table;
}
}  // namespace

std::uint32_t ogg_crc(std::string_view bytes) {
  static const auto table = make_crc_table();
  std::uint32_t crc = 0;
  for (unsigned char c : bytes) crc = (crc << 8) ^ table[((crc >> 24) & 0xFF) ^ c];
  return crc;
}

void ogg_page_crc(std::string& page) {
  if (page.size() < 27) return;
  for (std::size_t i = 22; i < 26; ++i) page[i] = 0;
  const auto crc = ogg_crc(page);
  // The checksum is stored lowest byte first.
  for (std::size_t i = 0; i < 4; ++i) page[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

}  // namespace wc::radio
