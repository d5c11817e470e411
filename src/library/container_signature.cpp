#include "library/container_signature.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/unique_fd.hpp"
#include "core/unicode_text.hpp"

namespace wc::library {
namespace {

// MPEG audio frames in a row that make the MP3 demuxer's probe sure of itself (its highest
// score for a stream without a container); fewer leave the decision to the probe.
constexpr int kFramesInARow = 7;
// Room for that many of the longest Layer III frames (1,441 bytes).
constexpr std::size_t kFramesBytes = 12 * 1024;
constexpr std::size_t kHeadBytes = 32;  // what the other signatures need
// An MP3 file's first read: a small tag and the frames behind it.
constexpr std::size_t kMp3HeadBytes = 16 * 1024;

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The length of a Layer III frame with a fixed bit rate; 0 for any other header.
std::size_t layer3_frame_bytes(std::uint32_t header) {
  if ((header & 0xffe00000u) != 0xffe00000u) return 0;
  const unsigned version = (header >> 19) & 3;  // 0: 2.5, 2: 2, 3: 1; 1 is reserved
  const unsigned layer = (header >> 17) & 3;    // 1: Layer III
  const unsigned rate_index = (header >> 12) & 15;
  const unsigned frequency_index = (header >> 10) & 3;
  if (version == 1 || layer != 1 || rate_index == 0 || rate_index == 15 || frequency_index == 3) return 0;
  static constexpr std::array<unsigned, 15> kMpeg1Rates = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr std::array<unsigned, 15> kMpeg2Rates = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static constexpr std::array<unsigned, 3> kFrequencies = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const unsigned frequency = kFrequencies[frequency_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const unsigned kbits = (mpeg1 ? kMpeg1Rates : kMpeg2Rates)[rate_index];
  const unsigned padding = (header >> 9) & 1;
  return (mpeg1 ? 144000u : 72000u) * kbits / frequency + padding;
}

// The bits a frame header shares with the next (sync, version, layer, sampling frequency,
// channel mode, copyright and emphasis), as the demuxer compares them.
constexpr std::uint32_t kSameStreamBits = 0xfffe0ccfu;

// Counts as the demuxer's probe counts: a frame with more than two look-alike headers inside
// breaks the row (such a stream is no plain MP3 stream to the probe).
bool frames_in_a_row(std::string_view bytes) {
  std::size_t at = 0;
  for (int n = 0; n < kFramesInARow; ++n) {
    if (at + 4 > bytes.size()) return false;
    const auto header = big_endian32(bytes, at);
    const auto length = layer3_frame_bytes(header);
    if (length == 0 || at + length > bytes.size()) return false;
    int look_alikes = 0;
    for (std::size_t inside = at + 4; inside < at + length && inside + 4 <= bytes.size(); ++inside)
      if ((big_endian32(bytes, inside) & kSameStreamBits) == (header & kSameStreamBits) && ++look_alikes > 2)
        return false;
    at += length;
  }
  return true;
}

// What makes the FLAC demuxer's probe certain: a first metadata block that is a plausible
// STREAMINFO.
bool plain_flac(std::string_view head) {
  if (head.size() < 21 || !head.starts_with("fLaC")) return false;
  const auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(head[i])); };
  const unsigned type = b(4) & 0x7f;
  const unsigned size = b(5) << 16 | b(6) << 8 | b(7);
  const unsigned min_block = b(8) << 8 | b(9);
  const unsigned max_block = b(10) << 8 | b(11);
  const unsigned rate = (b(18) << 16 | b(19) << 8 | b(20)) >> 4;
  return type == 0 && size == 34 && min_block >= 16 && max_block >= min_block && rate > 0 && rate <= 655350;
}

// An ISO media file starting with its "ftyp" box, of a brand that is no JPEG 2000 or JPEG XL image.
bool iso_media(std::string_view head) {
  if (head.size() < 12 || head.substr(4, 4) != "ftyp" || big_endian32(head, 0) < 8) return false;
  const auto brand = head.substr(8, 4);
  return brand != "jp2 " && brand != "jpx " && brand != "jxl ";
}

// The bytes an ID3v2 tag at the start takes, its header (and footer) included; 0 without one.
std::size_t id3v2_bytes(std::string_view head) {
  if (head.size() < 10 || !head.starts_with("ID3")) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (b(3) == 0xff || b(4) == 0xff || ((b(6) | b(7) | b(8) | b(9)) & 0x80)) return 0;
  const std::size_t size = (std::size_t{b(6)} << 21) | (std::size_t{b(7)} << 14) | (std::size_t{b(8)} << 7) | b(9);
  return 10 + size + ((b(5) & 0x10) ? 10 : 0);
}

std::string read_at(int fd, std::size_t offset, std::size_t bytes) {
  std::string out(bytes, '\0');
  ssize_t got = ::pread(fd, out.data(), bytes, static_cast<off_t>(offset));
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

}  // namespace

std::optional<std::string_view> container_by_signature(std::string_view extension, std::string_view head,
                                                       std::string_view mp3_audio) {
  if (extension == "mp3") return frames_in_a_row(mp3_audio) ? std::optional<std::string_view>("mp3") : std::nullopt;
  // An Ogg page of stream structure version 0 with valid header flags.
  if ((extension == "ogg" || extension == "oga" || extension == "opus") && head.size() >= 6 &&
      head.starts_with(std::string_view("OggS\0", 5)) && static_cast<unsigned char>(head[5]) <= 7)
    return "ogg";
  if (extension == "flac" && plain_flac(head)) return "flac";
  if (extension == "m4a" && iso_media(head)) return "mov";
  return std::nullopt;
}

std::optional<std::string_view> container_by_signature(const std::filesystem::path& path) {
  auto extension = path.extension().string();
  if (extension.size() < 2) return std::nullopt;
  extension = unicode_lower(std::string_view(extension).substr(1));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  const bool mp3 = extension == "mp3";
  auto head = read_at(fd.get(), 0, mp3 ? kMp3HeadBytes : kHeadBytes);
  std::string audio;
  if (mp3) {
    // The probe looks for the frames behind an ID3v2 tag, as the demuxer then reads them.
    const auto tag = id3v2_bytes(head);
    audio = tag + kFramesBytes <= head.size() ? head.substr(tag, kFramesBytes) : read_at(fd.get(), tag, kFramesBytes);
  }
  return container_by_signature(extension, head, audio);
}

}  // namespace wc::library
