#pragma once
// Readers of what containers record about an encoder's delay and padding: the edit list of an
// MP4 file, the "iTunSMPB" comment (MP4 metadata or an MP3's ID3v2 tag), and the Xing/Info
// header with its LAME extension in an MP3's first frame. They only parse bytes, read at most
// a bounded amount, and are total: malformed, truncated or foreign data gives no result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace wc::automix {

using ByteView = std::span<const std::uint8_t>;

// A "moov" larger than this is not read.
inline constexpr std::uint64_t kMp4MoovLimit = 32 * 1024 * 1024;

struct Mp4Box {
  std::string_view type;  // the 4 type bytes as they stand
  ByteView body;          // the bytes after the header
};

struct Mp4Edit {
  std::uint32_t movie_time_scale = 0;  // from "mvhd"
  std::uint32_t media_time_scale = 0;  // from the sound track's "mdhd"
  std::uint64_t segment_duration = 0;  // movie time-scale units
  std::int64_t media_time = 0;         // media time-scale units
  bool operator==(const Mp4Edit&) const = default;
};

struct ItunSmpb {
  std::int64_t delay = 0;
  std::int64_t padding = 0;
  std::int64_t total = 0;
  bool operator==(const ItunSmpb&) const = default;
};

struct Id3v2Length {
  std::uint32_t body = 0;  // the tag's body length
  std::uint64_t skip = 0;  // bytes from the file's start to the audio
  bool operator==(const Id3v2Length&) const = default;
};

struct MpegFrame {
  std::size_t offset = 0;  // in the scanned buffer
  std::size_t length = 0;  // bytes
  std::uint32_t samples_per_frame = 0;
  std::uint32_t side_info_length = 0;
  bool operator==(const MpegFrame&) const = default;
};

struct XingLame {
  std::optional<std::uint32_t> frame_count;
  std::optional<std::uint32_t> delay;    // 12 bits
  std::optional<std::uint32_t> padding;  // 12 bits
  bool operator==(const XingLame&) const = default;
};

// Reads until `n` bytes are in, the file ends or a read fails (then the bytes so far count).
std::size_t read_full(int fd, std::uint8_t* buffer, std::size_t n);
// Moves to `offset`; false when it cannot (an offset past what the system can address included).
bool seek_to(int fd, std::uint64_t offset);
// The body of the top-level "moov" box of an MP4 file (first box "ftyp"); at most 32 MiB.
std::optional<std::vector<std::uint8_t>> read_mp4_moov(int fd);
std::vector<Mp4Box> parse_mp4_boxes(ByteView bytes);
std::optional<ByteView> find_mp4_box(ByteView bytes, std::string_view type);
// The first usable edit of the sound track's edit list, with the time scales to read it by.
std::optional<Mp4Edit> read_mp4_edit(ByteView moov);
std::optional<ItunSmpb> parse_itunsmpb(ByteView bytes);
// From the first 10 bytes of a file.
std::optional<Id3v2Length> id3v2_tag_length(ByteView first_bytes);
// The first Layer III frame header whose frame fits and is followed by another (or the end).
std::optional<MpegFrame> find_mpeg_frame(ByteView bytes);
XingLame parse_xing_lame(ByteView bytes, const MpegFrame& frame);

}  // namespace wc::automix
