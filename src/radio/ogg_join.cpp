/*
 * Joins Ogg part files into one continuous stream. Bytes are gathered until a page is complete,
 * and each page then gets a new granule position, serial, sequence number and checksum. Every
 * part's granules are shifted so that its audio follows what was already written; the shift comes
 * from the first audio page, or from two pages when one cannot tell its own length. One finished
 * page is always kept back, so the end mark can be set on the last one. A part with a different
 * first packet switches the joiner to passing pages on as they are.
 */
#include "radio/ogg_join.hpp"

#include <algorithm>

#include "radio/codec_bits.hpp"

namespace wc::radio {
namespace {

constexpr std::uint8_t kContinued = 0x01;
constexpr std::uint8_t kBeginOfStream = 0x02;
constexpr std::uint8_t kEndOfStream = 0x04;

// Neither this nor write_le checks bounds; callers must pass a page that holds the whole field.
std::uint64_t read_le(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

void write_le(std::string& bytes, std::size_t at, std::size_t count, std::uint64_t value) {
  for (std::size_t i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint8_t header_type(std::string_view page) { return static_cast<std::uint8_t>(page[5]); }

void set_header_type(std::string& page, std::uint8_t type) { page[5] = static_cast<char>(type); }

// The first packet of a page: its first lacing run, up to the first lacing value below 255.
std::string_view first_packet(std::string_view page) {
  const std::size_t segments = static_cast<std::uint8_t>(page[26]);
  std::size_t length = 0;
  for (std::size_t i = 0; i < segments; ++i) {
    const auto lacing = static_cast<std::uint8_t>(page[kOggHeaderBytes + i]);
    length += lacing;
    if (lacing < 255) break;
  }
  return page.substr(kOggHeaderBytes + segments, length);
}

// Counts samples at 48 kHz. The upper five bits of the first byte select the frame length and the
// lowest two the number of frames: 0xFC has config 31 and code 0, so 960 * 1 = 960.
std::uint64_t opus_packet_samples(std::uint8_t toc, std::optional<std::uint8_t> second) {
  const unsigned config = toc >> 3;
  std::uint64_t frame = 0;
  if (config < 12) {
    static constexpr std::uint64_t kSilk[] = {480, 960, 1920, 2880};
    frame = kSilk[config % 4];
  } else if (config < 16) {
    frame = config % 2 == 0 ? 480 : 960;
  } else {
    static constexpr std::uint64_t kCelt[] = {120, 240, 480, 960};
    frame = kCelt[config % 4];
  }
  std::uint64_t frames = 1;
  switch (toc & 0x03) {
    case 1:
    case 2:
      frames = 2;
      break;
    case 3:
      // Code 3 keeps its frame count in the low six bits of the second byte; without that byte one
      // frame is assumed.
      frames = second ? (*second & 0x3F) : 1;
      break;
    default:
      break;
  }
  return frame * frames;
}

}  // namespace

std::optional<std::size_t> ogg_page_length(std::string_view bytes) {
  if (bytes.size() < kOggHeaderBytes) return std::nullopt;
  const std::size_t segments = static_cast<std::uint8_t>(bytes[26]);
  if (bytes.size() < kOggHeaderBytes + segments) return std::nullopt;
  std::size_t body = 0;
  // The body is the sum of the lacing values: two segments of 255 and 10 make 27 + 2 + 265 = 294
  // bytes.
  for (std::size_t i = 0; i < segments; ++i) body += static_cast<std::uint8_t>(bytes[kOggHeaderBytes + i]);
  const auto length = kOggHeaderBytes + segments + body;
  if (bytes.size() < length) return std::nullopt;
  return length;
}

// Signed on purpose: Ogg uses -1 for a page on which no packet ends.
std::int64_t ogg_page_granule(std::string_view page) { return static_cast<std::int64_t>(read_le(page, 6, 8)); }
std::uint32_t ogg_page_serial(std::string_view page) { return static_cast<std::uint32_t>(read_le(page, 14, 4)); }
std::uint32_t ogg_page_sequence(std::string_view page) { return static_cast<std::uint32_t>(read_le(page, 18, 4)); }

std::uint64_t opus_page_samples(std::string_view page) {
  if (page.size() < kOggHeaderBytes) return 1;
  const std::size_t segments = static_cast<std::uint8_t>(page[26]);
  if (page.size() < kOggHeaderBytes + segments) return 1;
  std::uint64_t samples = 0;
  std::size_t offset = kOggHeaderBytes + segments;  // where the current packet's bytes start
  std::size_t length = 0;
  // A packet carried over from the previous page ends on this one but was counted there.
  bool skip = (header_type(page) & kContinued) != 0;
  for (std::size_t i = 0; i < segments; ++i) {
    const auto lacing = static_cast<std::uint8_t>(page[kOggHeaderBytes + i]);
    length += lacing;
    // 255 means the packet goes on in the next segment, so its length keeps adding up.
    if (lacing == 255) continue;
    if (!skip && length > 0 && offset < page.size()) {
      const auto toc = static_cast<std::uint8_t>(page[offset]);
      std::optional<std::uint8_t> second;
      if (length > 1 && offset + 1 < page.size()) second = static_cast<std::uint8_t>(page[offset + 1]);
      samples += opus_packet_samples(toc, second);
    }
    skip = false;
    offset += length;
    length = 0;
  }
  // At least 1, so a part's first audio page moves the position forward.
  return std::max<std::uint64_t>(samples, 1);
}

void OggJoin::begin_part() { partOffset_.reset(); }

void OggJoin::feed(std::string_view bytes) {
  scan_.append(bytes);
  std::size_t pos = 0;
  for (;;) {
    const auto found = scan_.find("OggS", pos);
    if (found == std::string::npos) {
      // Keep a tail that may be the start of a capture pattern.
      pos = scan_.size() > 3 ? scan_.size() - 3 : 0;
      break;
    }
    pos = found;
    const std::string_view rest = std::string_view(scan_).substr(pos);
    const auto length = ogg_page_length(rest);
    if (!length) break;  // the rest of the page comes with the next bytes
    // The page is copied out because its header fields are rewritten before it is written.
    process_page(std::string(rest.substr(0, *length)));
    pos += *length;
  }
  scan_.erase(0, pos);
}

void OggJoin::process_page(std::string page) {
  if (passThrough_) {
    hold_output(std::move(page));
    return;
  }
  const auto type = header_type(page);
  const auto granule = ogg_page_granule(page);

  if (type & kBeginOfStream) {
    // A page still held belongs to the earlier part, so it must be written before granuleBase_
    // moves on.
    flush_held_audio();
    const std::string packet(first_packet(page));
    if (!streamSeen_) {
      streamSeen_ = true;
      firstPacket_ = packet;
      serial_ = ogg_page_serial(page);
      codec_ = ogg_stream_codec(page);
      granuleBase_ = 0;
      write_page(std::move(page));
    } else if (packet == firstPacket_) {
      // The part repeats the stream's headers: continue after what was written.
      granuleBase_ = largestGranule_;
      partOffset_.reset();
      droppingHeaders_ = true;
    } else {
      // Another stream: end ours and chain the new one as it is.
      if (heldOutput_) {
        // The flag is covered by the checksum, so the checksum is renewed after it is set.
        set_header_type(*heldOutput_, header_type(*heldOutput_) | kEndOfStream);
        ogg_page_crc(*heldOutput_);
        out_ += *heldOutput_;
        heldOutput_.reset();
      }
      passThrough_ = true;
      hold_output(std::move(page));
    }
    return;
  }
  // Pages ahead of the first stream start have no stream to belong to and are dropped.
  if (!streamSeen_) return;

  if (granule == 0) {
    // Granule 0 marks header pages: the first part's are written, while repeated ones, or those
    // after a part's audio began, are dropped.
    if (droppingHeaders_ || partOffset_) return;
    write_page(std::move(page));
    return;
  }
  if (granule < 0) {
    // The held page came earlier, so it goes out first to keep the page order.
    flush_held_audio();
    write_page(std::move(page));
    return;
  }
  if (partOffset_) {
    write_rebased(std::move(page), granule);
  } else if (codec_ == "opus") {
    // The offset is where the part's audio begins: a page ending at 5000 with 960 samples gives
    // 4040, and so lands at granuleBase_ + 960.
    partOffset_ = granule - static_cast<std::int64_t>(opus_page_samples(page));
    write_rebased(std::move(page), granule);
  } else if (heldAudio_) {
    const auto held = ogg_page_granule(*heldAudio_);
    // Other codecs get the length from two neighbours: pages at 5000 and 6000 give a duration of
    // 1000 and an offset of 4000, so they land 1000 and 2000 after the base.
    const auto duration = std::max<std::int64_t>(granule - held, 1);
    partOffset_ = held - duration;
    auto previous = std::exchange(heldAudio_, std::nullopt);
    write_rebased(std::move(*previous), held);
    write_rebased(std::move(page), granule);
  } else {
    heldAudio_ = std::move(page);
  }
}

void OggJoin::flush_held_audio() {
  if (!heldAudio_) return;
  // A lone audio page has no neighbour to measure against, so its length is estimated. Once enough
  // has been written the average per page is used, leaving two pages out of the count: 96,000
  // samples over 102 pages give 960.
  std::int64_t duration = 1024;
  if (largestGranule_ >= 1 && pagesWritten_ >= 4)
    duration = std::max<std::int64_t>(largestGranule_ / static_cast<std::int64_t>(pagesWritten_ - 2), 1);
  auto page = std::exchange(heldAudio_, std::nullopt);
  const auto granule = ogg_page_granule(*page);
  partOffset_ = granule - duration;
  write_rebased(std::move(*page), granule);
}

void OggJoin::write_rebased(std::string page, std::int64_t granule) {
  // partOffset_ must be set by now. With a base of 96,000 and an offset of 4040, granule 5000
  // becomes 96,960. The maximum taken next keeps positions from running backwards.
  const auto value = granule - *partOffset_ + granuleBase_;
  largestGranule_ = std::max(largestGranule_, value);
  write_le(page, 6, 8, static_cast<std::uint64_t>(largestGranule_));
  write_page(std::move(page));
}

void OggJoin::write_page(std::string page) {
  // A part's own end mark is removed because more may follow, and only the very first page may
  // keep the begin mark.
  auto type = static_cast<std::uint8_t>(header_type(page) & ~kEndOfStream);
  if (pagesWritten_ > 0) type &= static_cast<std::uint8_t>(~kBeginOfStream);
  set_header_type(page, type);
  write_le(page, 14, 4, serial_);
  write_le(page, 18, 4, sequence_++);
  // The checksum covers the whole page, so it comes after every header change.
  ogg_page_crc(page);
  ++pagesWritten_;
  hold_output(std::move(page));
}

void OggJoin::hold_output(std::string page) {
  // Pages leave one step late, so finish can still mark the newest one.
  if (heldOutput_) out_ += *heldOutput_;
  heldOutput_ = std::move(page);
}

void OggJoin::finish() {
  // Pass-through begins only after the held audio was flushed, so there is none left in that mode.
  if (!passThrough_) flush_held_audio();
  if (heldOutput_) {
    set_header_type(*heldOutput_, header_type(*heldOutput_) | kEndOfStream);
    ogg_page_crc(*heldOutput_);
    out_ += *heldOutput_;
    heldOutput_.reset();
  }
}

}  // namespace wc::radio
