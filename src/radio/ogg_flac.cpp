#include "radio/ogg_flac.hpp"

#include "radio/codec_bits.hpp"
#include "radio/flac_tags.hpp"
#include "radio/ogg_join.hpp"

namespace wc::radio {
namespace {

constexpr std::string_view kCapture = "OggS";
// 0x7F "FLAC", the mapping's version (2 bytes) and header count (2 bytes), then a native
// stream start: "fLaC", the STREAMINFO block header and its body.
constexpr std::string_view kMappingSignature = "\x7f" "FLAC";
constexpr std::size_t kMappingPrefixBytes = 9;
constexpr std::size_t kFirstPacketBytes = kMappingPrefixBytes + 4 + 4 + kStreamInfoBytes;

// Sample rate, channels and bits per sample: STREAMINFO bytes 10 … 12 and the upper half of 13.
bool same_sample_format(std::string_view a, std::string_view b) {
  return a.substr(10, 3) == b.substr(10, 3) && (byte_at(a, 13) & 0xF0) == (byte_at(b, 13) & 0xF0);
}

}  // namespace

void OggFlacUnwrap::begin_part() {
  scan_.clear();
  packet_.clear();
  packetOpen_ = false;
}

void OggFlacUnwrap::feed(std::string_view bytes) {
  scan_.append(bytes);
  std::size_t pos = 0;
  while (!failed_) {
    const auto capture = scan_.find(kCapture, pos);
    if (capture == std::string::npos) {
      // Keep a tail that may be the start of a capture pattern.
      pos = scan_.size() >= kCapture.size() - 1 ? scan_.size() - (kCapture.size() - 1) : 0;
      break;
    }
    const auto length = ogg_page_length(std::string_view(scan_).substr(capture));
    if (!length) {
      pos = capture;
      break;
    }
    process_page(std::string_view(scan_).substr(capture, *length));
    pos = capture + *length;
  }
  scan_.erase(0, pos);
}

void OggFlacUnwrap::process_page(std::string_view page) {
  const auto type = byte_at(page, 5);
  const auto serial = ogg_page_serial(page);
  if (type & 0x02) {
    // A first page: the stream (re)starts, so any packet in progress is void.
    serial_ = serial;
    packet_.clear();
    packetOpen_ = false;
  } else if (!serial_ || serial != *serial_) {
    if (serial_) failed_ = true;  // a second logical stream
    return;
  }
  const std::size_t segments = byte_at(page, 26);
  std::size_t data = kOggHeaderBytes + segments;
  // A page that continues a packet this part never saw the start of adds nothing to it.
  bool dropping = (type & 0x01) && !packetOpen_;
  if (!(type & 0x01)) {
    packet_.clear();
    packetOpen_ = false;
  }
  for (std::size_t s = 0; s < segments && !failed_; ++s) {
    const std::size_t lace = byte_at(page, kOggHeaderBytes + s);
    if (!dropping) {
      packet_.append(page.substr(data, lace));
      packetOpen_ = true;
    }
    data += lace;
    if (lace < 255) {
      if (!dropping) process_packet(packet_);
      packet_.clear();
      packetOpen_ = false;
      dropping = false;
    }
  }
}

void OggFlacUnwrap::process_packet(std::string_view packet) {
  if (packet.empty()) return;
  if (packet.starts_with(kMappingSignature)) {
    if (packet.size() < kFirstPacketBytes) {
      failed_ = true;
      return;
    }
    const auto info = flac_streaminfo(packet.substr(kMappingPrefixBytes));
    if (!info || (streaminfo_ && !same_sample_format(*streaminfo_, *info))) {
      failed_ = true;
      return;
    }
    if (!streaminfo_) streaminfo_ = info;
    return;
  }
  // Metadata blocks never start with 0xFF (block type 127 is invalid); frames always do.
  if (byte_at(packet, 0) != 0xFF) return;
  if (!streaminfo_) {
    failed_ = true;  // audio before any stream header: not an Ogg FLAC stream we can unwrap
    return;
  }
  frames_.append(packet);
}

}  // namespace wc::radio
