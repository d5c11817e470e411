/*
 * Reads gapless-playback data and frame details from raw MP4 and MP3 bytes. The MP4 path loads the
 * movie box from a descriptor, splits it into nested boxes and takes the first real edit of the
 * sound track. The MP3 path skips the leading tag, finds a plausible frame, then reads the
 * encoder's delay and padding from inside it. The parsers work on byte views and check lengths
 * before reading; bad or short input mostly yields an empty result.
 */
#include "automix/container_tags.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

namespace wc::automix {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// The view points into the buffer, so a comparison must happen before that buffer is read into
// again.
std::string_view type_of(const std::uint8_t* p) { return {reinterpret_cast<const char*>(p), 4}; }

struct BoxHeader {
  std::uint64_t size = 0;  // whole box, header included
  std::uint64_t header = 8;
};

// The header at `p` with `available` bytes readable there and `rest` bytes to the end of the
// enclosing data (what size 0 stands for). None when the 64-bit size is not readable or the
// size is below the header's own length.
std::optional<BoxHeader> box_header(const std::uint8_t* p, std::size_t available, std::uint64_t rest) {
  BoxHeader h;
  const std::uint32_t size = be32(p);
  if (size == 1) {
    // Size 1 means the real size follows the type as 64 bits, making the header 16 bytes long.
    if (available < 16) return std::nullopt;
    h.size = be64(p + 8);
    h.header = 16;
  } else if (size == 0) {
    h.size = rest;
  } else {
    h.size = size;
  }
  // Callers subtract the header from the size and advance by the size, so a smaller one would wrap
  // round or stall their loops.
  if (h.size < h.header) return std::nullopt;
  return h;
}

// The time scale of an "mvhd" or "mdhd" body.
std::optional<std::uint32_t> time_scale(ByteView body) {
  if (body.empty()) return std::nullopt;
  // Version 0 has 4 bytes of version and flags and two 32-bit times before the scale, hence offset
  // 12. Version 1 has 64-bit times, hence 20.
  if (body[0] == 0 && body.size() >= 16) return be32(body.data() + 12);
  if (body[0] == 1 && body.size() >= 24) return be32(body.data() + 20);
  return std::nullopt;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A signed hexadecimal word; none for anything else or a value beyond 64 bits.
std::optional<std::int64_t> parse_hex_word(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    if (!is_hex_digit(c)) return std::nullopt;
    // Setting bit 0x20 folds upper case to lower, so 'A' and 'a' both give 10.
    const unsigned digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    // Checked before the shift, which would otherwise push the top four bits out.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
    value = (value << 4) | digit;
  }
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (value > limit + 1) return std::nullopt;
    // The smallest 64-bit value has no positive counterpart, so it is returned directly instead of
    // being negated.
    return value == limit + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
  }
  if (value > limit) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Reads the text after the tag name and returns the second to fourth numbers of the first stretch
// that has at least four. " 00000000 00000840 000001C0 00001000" gives 2112, 448 and 4096; the
// leading number is dropped.
std::optional<ItunSmpb> parse_itunsmpb_window(ByteView window) {
  std::size_t i = 0;
  while (i < window.size() && window[i] == 0) ++i;
  std::string text;
  for (; i < window.size(); ++i) {
    const std::uint8_t b = window[i];
    // Dropping zero bytes reduces two-byte text to plain characters. Other unprintable bytes
    // become a bar, which separates stretches so that numbers from unrelated data are not joined.
    if (b == 0) continue;
    text += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '|';
  }
  std::string_view rest = text;
  while (true) {
    const auto bar = rest.find('|');
    std::string_view segment = rest.substr(0, bar);
    std::vector<std::int64_t> numbers;
    while (!segment.empty()) {
      const auto space = segment.find(' ');
      // Words that are not hexadecimal, including the empty ones between repeated spaces, are
      // passed over without ending the stretch.
      if (auto number = parse_hex_word(segment.substr(0, space))) numbers.push_back(*number);
      if (space == std::string_view::npos) break;
      segment.remove_prefix(space + 1);
    }
    if (numbers.size() >= 4) return ItunSmpb{numbers[1], numbers[2], numbers[3]};
    if (bar == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(bar + 1);
  }
}

// Indexed by the header's four bitrate bits. Entries 0 and 15 hold 0 and are rejected by
// find_mpeg_frame before the lookup.
constexpr std::uint32_t kMpeg1Kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::uint32_t kMpeg2Kbps[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr std::uint32_t kBaseRates[3] = {44100, 48000, 32000};

// Eleven set bits mark a frame start. The caller must ensure that p + 1 is within the bytes.
bool sync_at(ByteView bytes, std::size_t p) { return bytes[p] == 0xFF && bytes[p + 1] >= 0xE0; }

bool printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

}  // namespace

std::size_t read_full(int fd, std::uint8_t* buffer, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buffer + got, n - got);
    // A signal may interrupt the read before data arrives, so it is tried again. End of file or
    // another error ends the loop with a short count, which callers compare with what they need.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

bool seek_to(int fd, std::uint64_t offset) {
  // Checked before the cast, as a larger offset would not fit the signed type.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

// Returns the body of the top-level "moov" box, without its header. The descriptor must be
// seekable, and its position is moved.
std::optional<std::vector<std::uint8_t>> read_mp4_moov(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return std::nullopt;
  const auto length = static_cast<std::uint64_t>(end);
  std::uint8_t head[16];
  if (!seek_to(fd, 0) || read_full(fd, head, 12) < 12) return std::nullopt;
  if (type_of(head + 4) != "ftyp") return std::nullopt;
  std::uint64_t offset = 0;
  // The length test comes first because the unsigned subtraction would wrap round for a file under
  // 8 bytes.
  while (length >= 8 && offset <= length - 8) {
    if (!seek_to(fd, offset)) return std::nullopt;
    // Sixteen bytes cover a long header, but a small last box may supply only 8.
    const std::size_t got = read_full(fd, head, 16);
    if (got < 8) return std::nullopt;
    const auto h = box_header(head, got, length - offset);
    if (!h) return std::nullopt;
    if (type_of(head + 4) == "moov") {
      // Limits the allocation below, whose size comes from the file.
      if (h->size > kMp4MoovLimit) return std::nullopt;
      const std::uint64_t wanted = h->size - h->header;
      // A box may claim more than the file holds; the body is then cut to what is present.
      const std::uint64_t present = length - offset >= h->header ? length - offset - h->header : 0;
      std::vector<std::uint8_t> body(static_cast<std::size_t>(std::min(wanted, present)));
      if (!seek_to(fd, offset + h->header)) return std::nullopt;
      // Shrinks the body to the bytes that arrived, so no zero filling is parsed as data.
      body.resize(read_full(fd, body.data(), body.size()));
      return body;
    }
    // A size that would carry the offset past 64 bits ends the walk like one past the end.
    if (h->size > std::numeric_limits<std::uint64_t>::max() - offset) return std::nullopt;
    offset += h->size;
  }
  return std::nullopt;
}

// Splits one level of boxes; callers go deeper by passing a body back in. Bodies are views into
// `bytes`, which must stay alive.
std::vector<Mp4Box> parse_mp4_boxes(ByteView bytes) {
  std::vector<Mp4Box> boxes;
  std::size_t offset = 0;
  while (bytes.size() - offset >= 8) {
    const std::size_t rest = bytes.size() - offset;
    const auto h = box_header(bytes.data() + offset, rest, rest);
    // A damaged or cut-off box ends the list, and the complete ones before it are kept.
    if (!h || h->size > rest) break;
    boxes.push_back({type_of(bytes.data() + offset + 4),
                     bytes.subspan(offset + h->header, static_cast<std::size_t>(h->size - h->header))});
    // The size is at least 8 and at most `rest`, so the loop moves forward and the subtraction
    // above cannot wrap round.
    offset += static_cast<std::size_t>(h->size);
  }
  return boxes;
}

std::optional<ByteView> find_mp4_box(ByteView bytes, std::string_view type) {
  for (const auto& box : parse_mp4_boxes(bytes)) {
    if (box.type == type) return box.body;
  }
  return std::nullopt;
}

// Gets both time scales because the edit mixes units: its duration counts in the movie's scale and
// its media time in the track's own.
std::optional<Mp4Edit> read_mp4_edit(ByteView moov) {
  const auto mvhd = find_mp4_box(moov, "mvhd");
  if (!mvhd) return std::nullopt;
  const auto movie_scale = time_scale(*mvhd);
  if (!movie_scale) return std::nullopt;

  std::optional<ByteView> sound_track, sound_media;
  for (const auto& box : parse_mp4_boxes(moov)) {
    if (box.type != "trak") continue;
    const auto mdia = find_mp4_box(box.body, "mdia");
    if (!mdia) continue;
    const auto hdlr = find_mp4_box(*mdia, "hdlr");
    // The handler type follows 4 bytes of version and flags and 4 more bytes; "soun" marks audio,
    // so video or text tracks are passed over.
    if (hdlr && hdlr->size() >= 12 && type_of(hdlr->data() + 8) == "soun") {
      sound_track = box.body;
      sound_media = mdia;
      break;
    }
  }
  if (!sound_track) return std::nullopt;
  const auto mdhd = find_mp4_box(*sound_media, "mdhd");
  if (!mdhd) return std::nullopt;
  const auto media_scale = time_scale(*mdhd);
  if (!media_scale) return std::nullopt;

  const auto edts = find_mp4_box(*sound_track, "edts");
  if (!edts) return std::nullopt;
  const auto elst = find_mp4_box(*edts, "elst");
  if (!elst || elst->size() < 8) return std::nullopt;
  const std::uint8_t version = (*elst)[0];
  if (version > 1) return std::nullopt;
  const std::uint32_t count = be32(elst->data() + 4);
  // Version 0 entries are 4 + 4 + 4 bytes, version 1 entries 8 + 8 + 4; the final 4 hold the rate,
  // which is not read.
  const std::size_t entry_size = version == 1 ? 20 : 12;
  std::size_t offset = 8;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The count comes from the file, so each entry is checked against the bytes that remain.
    if (elst->size() - offset < entry_size) return std::nullopt;
    const std::uint8_t* entry = elst->data() + offset;
    Mp4Edit edit{*movie_scale, *media_scale, 0, 0};
    if (version == 1) {
      edit.segment_duration = be64(entry);
      edit.media_time = static_cast<std::int64_t>(be64(entry + 8));
    } else {
      edit.segment_duration = be32(entry);
      // The signed cast turns 0xFFFFFFFF into -1, the mark of an empty edit, which the test below
      // skips.
      edit.media_time = static_cast<std::int32_t>(be32(entry + 4));
    }
    if (edit.media_time >= 0) return edit;
    offset += entry_size;
  }
  return std::nullopt;
}

std::optional<ItunSmpb> parse_itunsmpb(ByteView bytes) {
  static constexpr std::uint8_t kPlain[] = {'i', 'T', 'u', 'n', 'S', 'M', 'P', 'B'};
  static constexpr std::uint8_t kWide[] = {'i', 0, 'T', 0, 'u', 0, 'n', 0, 'S', 0, 'M', 0, 'P', 0, 'B', 0};
  // The plain spelling is tried first, then the one with a zero after each letter, as in
  // little-endian UTF-16.
  for (ByteView needle : {ByteView(kPlain), ByteView(kWide)}) {
    if (bytes.size() < needle.size()) continue;
    for (std::size_t at = 0; at + needle.size() <= bytes.size(); ++at) {
      if (!std::equal(needle.begin(), needle.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) continue;
      const std::size_t from = at + needle.size();
      // The window is cut at 400 bytes or the end of the data, whichever comes first.
      if (auto found = parse_itunsmpb_window(bytes.subspan(from, std::min<std::size_t>(400, bytes.size() - from))))
        return found;
      break;  // only the first occurrence of each needle counts
    }
  }
  return std::nullopt;
}

std::optional<Id3v2Length> id3v2_tag_length(ByteView first_bytes) {
  if (first_bytes.size() < 10 || type_of(first_bytes.data()).substr(0, 3) != "ID3") return std::nullopt;
  std::uint32_t body = 0;
  // Each size byte carries 7 bits: 00 00 02 01 gives 2 * 128 + 1 = 257.
  for (std::size_t i = 6; i < 10; ++i) body = (body << 7) | (first_bytes[i] & 0x7F);
  std::uint64_t skip = std::uint64_t{body} + 10;
  // This flag announces a 10-byte footer, so the example skips 277 bytes instead of 267.
  if (first_bytes[5] & 0x10) skip += 10;
  return Id3v2Length{body, skip};
}

// Returns the first position whose header is valid and whose computed length leads to another sync
// mark, as sync bits alone also turn up in ordinary data.
std::optional<MpegFrame> find_mpeg_frame(ByteView bytes) {
  for (std::size_t p = 0; bytes.size() >= 4 && p <= bytes.size() - 4; ++p) {
    if (!sync_at(bytes, p)) continue;
    const std::uint8_t b1 = bytes[p + 1], b2 = bytes[p + 2], b3 = bytes[p + 3];
    const unsigned version = (b1 >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const unsigned layer = (b1 >> 1) & 3;
    const unsigned bitrate_index = b2 >> 4;
    const unsigned rate_index = (b2 >> 2) & 3;
    // Skips the reserved version and rate, layers other than III, and bitrates that give no
    // length. This also keeps the table lookups in range.
    if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) continue;
    const bool mpeg1 = version == 3;
    const bool mono = (b3 >> 6) == 3;
    // The lower versions halve and quarter the base rate: 44100, 22050, 11025.
    const std::uint32_t rate = kBaseRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const std::uint32_t kbps = (mpeg1 ? kMpeg1Kbps : kMpeg2Kbps)[bitrate_index];
    // 128 kbps at 44100 Hz gives 144000 * 128 / 44100 = 417 whole bytes, or 418 with the padding
    // bit set.
    const std::size_t length = (mpeg1 ? 144000 : 72000) * kbps / rate + ((b2 >> 1) & 1);
    if (length < 5 || length > bytes.size() - p) continue;
    const std::size_t next = p + length;
    // A frame that ends at the end of the buffer, or one byte short of it, is accepted without
    // this second check.
    if (bytes.size() - next >= 2 && !sync_at(bytes, next)) continue;
    return MpegFrame{p, length, mpeg1 ? 1152u : 576u, mpeg1 ? (mono ? 17u : 32u) : (mono ? 9u : 17u)};
  }
  return std::nullopt;
}

XingLame parse_xing_lame(ByteView bytes, const MpegFrame& frame) {
  XingLame result;
  if (frame.offset > bytes.size()) return result;
  // The search stays inside this frame, so a tag in a later one is not picked up.
  const std::size_t end = frame.offset + std::min(frame.length, bytes.size() - frame.offset);
  // Subtracting from `end` after the first test avoids overflow in at + n.
  auto fits = [&](std::size_t at, std::size_t n) { return at <= end && n <= end - at; };
  std::optional<std::size_t> tag;
  // The tag follows the side information, after a 4-byte header or after 6 bytes when a 2-byte
  // checksum is present.
  for (std::size_t gap : {std::size_t{4}, std::size_t{6}}) {
    const std::size_t at = frame.offset + gap + frame.side_info_length;
    if (!fits(at, 8)) continue;
    const auto name = type_of(bytes.data() + at);
    if (name == "Xing" || name == "Info") {
      tag = at;
      break;
    }
  }
  if (!tag) return result;
  // The flags are a big-endian 32-bit word; the four used here sit in its last byte.
  const std::uint8_t flags = bytes[*tag + 7];
  std::size_t q = *tag + 8;
  if (flags & 1) {
    if (!fits(q, 4)) return result;
    result.frame_count = be32(bytes.data() + q);
    q += 4;
  }
  // Optional fields are stored only when flagged, so each one present moves the encoder block:
  // byte count 4, seek table 100, quality 4.
  if (flags & 2) q += 4;
  if (flags & 4) q += 100;
  if (flags & 8) q += 4;
  // The block begins with the encoder's name; without four printable characters there, delay and
  // padding stay unset.
  if (!fits(q, 24) || !printable(bytes[q]) || !printable(bytes[q + 1]) || !printable(bytes[q + 2]) ||
      !printable(bytes[q + 3]))
    return result;
  // Two 12-bit numbers share three bytes: 24 04 5C gives delay 0x240 = 576 and padding 0x45C =
  // 1116.
  result.delay = (std::uint32_t{bytes[q + 21]} << 4) | (bytes[q + 22] >> 4);
  result.padding = (std::uint32_t{bytes[q + 22] & 0x0Fu} << 8) | bytes[q + 23];
  if (result.frame_count == 0u) result.frame_count.reset();
  return result;
}

}  // namespace wc::automix
