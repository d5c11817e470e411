/*
 * Runs the readers that pull gapless-playback data out of MP4 and MP3 containers over byte strings
 * assembled from the shared fixtures. The moov reader takes a file descriptor, so its cases go
 * through an in-memory file; the other readers are handed bytes directly. Most tests build a table
 * of named cases, each with its input and expected result, where an empty optional means the
 * reader must refuse the input. Many refused inputs are valid fixtures with one field altered, so
 * a failing case name points at the check concerned.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "automix/container_fixtures.hpp"
#include "automix/container_tags.hpp"
#include "core/unique_fd.hpp"

namespace {

using namespace wc::automix;
using namespace wc::testing::containers;

// The bytes as an in-memory file, grown (sparsely) to `length` when that is larger.
wc::UniqueFd memory_file(const Bytes& bytes, std::uint64_t length = 0) {
  // The file lives in memory and closes with the returned descriptor, so the caller must hold that
  // object while a reader uses the raw number.
  wc::UniqueFd fd(::memfd_create("container", MFD_CLOEXEC));
  EXPECT_TRUE(fd);
  EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Growing the file by truncation adds a hole that reads back as zeros, which lets the 32 MiB
  // cases write a few header bytes and still expect a full body of zeros.
  if (length > bytes.size()) {
    EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(length)), 0);
  }
  return fd;
}

// A moov header without its body. `size` counts these 8 bytes too, so a caller can promise more
// than follows: 8 + 100 with 50 bytes after it is a truncated box.
Bytes moov_header(std::uint32_t size) {
  Bytes out;
  put32(out, size);
  append(out, "moov");
  return out;
}

TEST(ContainerTags, ReadMp4MoovWalksTheTopLevelBoxes) {
  const Bytes body = sample_moov();
  // A box at offset 32 whose 64-bit size would wrap the offset round to 8, where the "ftyp"
  // body holds a box that looks like a "moov".
  Bytes decoy_ftyp;
  // The 32 bytes are 8 of header, a 16-byte "moov" box at offset 8 and 8 zeros, so the next box
  // starts at offset 32.
  put32(decoy_ftyp, 32);
  append(decoy_ftyp, "ftyp");
  append(decoy_ftyp, box("moov", Bytes(8, 0xAB)));
  append(decoy_ftyp, Bytes(8, 0));
  Bytes wrapping = decoy_ftyp;
  put32(wrapping, 1);
  append(wrapping, "free");
  // This is 2^64 - 24, so 32 plus the size wraps to 8, exactly where the decoy "moov" begins. A
  // reader adding without an overflow check would return the decoy's 0xAB bytes.
  put64(wrapping, ~std::uint64_t{0} - 23);
  Bytes size_zero_moov = ftyp();
  put32(size_zero_moov, 0);
  append(size_zero_moov, "moov");
  append(size_zero_moov, body);
  Bytes too_small = ftyp();
  // A size of 4 is less than the 8-byte header itself. The valid moov behind it must stay
  // unreached, since the walk has no trustworthy offset to go on from.
  put32(too_small, 4);
  append(too_small, "free");
  append(too_small, box("moov", body));

  struct Case {
    const char* name;
    Bytes bytes;
    std::uint64_t length;  // the file's length when larger than the bytes (sparse)
    std::optional<Bytes> expected;
  };
  // A truncated moov yields the bytes that are there, while an oversized one yields nothing. The
  // size limit includes the header: a box of exactly kMp4MoovLimit bytes passes with a body 8
  // bytes shorter. Both limit files add 16 for the "ftyp" box in front.
  const std::vector<Case> cases = {
      {"after a free box", sample_mp4(), 0, body},
      {"no ftyp first", cat({box("free", Bytes(8, 0)), box("moov", body)}), 0, std::nullopt},
      {"64-bit box before it", cat({ftyp(), box64("free", Bytes(30, 0)), box("moov", body)}), 0, body},
      {"moov itself 64-bit", cat({ftyp(), box64("moov", body)}), 0, body},
      {"size 0 runs to the end", size_zero_moov, 0, body},
      {"truncated body", cat({ftyp(), moov_header(8 + 100), Bytes(50, 7)}), 0, Bytes(50, 7)},
      {"size below the header", too_small, 0, std::nullopt},
      {"wrapping 64-bit size", wrapping, 0, std::nullopt},
      {"no moov", cat({ftyp(), box("mdat", Bytes(100, 0))}), 0, std::nullopt},
      {"shorter than 12 bytes", Bytes{0, 0, 0, 8, 'f', 't', 'y', 'p'}, 0, std::nullopt},
      {"moov of exactly 32 MiB", cat({ftyp(), moov_header(kMp4MoovLimit)}), 16 + kMp4MoovLimit,
       Bytes(kMp4MoovLimit - 8, 0)},
      {"moov over 32 MiB", cat({ftyp(), moov_header(kMp4MoovLimit + 1)}), 16 + kMp4MoovLimit + 1, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto fd = memory_file(c.bytes, c.length);
    const auto moov = read_mp4_moov(fd.get());
    // Must stop the test on a mismatch, because the comparison below dereferences the expected
    // value whenever a moov was found.
    ASSERT_EQ(moov.has_value(), c.expected.has_value()) << c.name;
    if (moov) {
      EXPECT_TRUE(*moov == *c.expected) << c.name << ": " << moov->size() << " bytes";
    }
  }
}

TEST(ContainerTags, ParseMp4BoxesStopsAtABoxThatDoesNotFit) {
  // Two boxes that fit, of 12 and 18 bytes, come before one that claims 100 bytes with 8 left. The
  // good ones must survive the bad one behind them.
  Bytes bytes = cat({box("aaaa", Bytes(4, 1)), box64("bbbb", Bytes(2, 2))});
  Bytes overlong;
  put32(overlong, 100);
  append(overlong, "cccc");
  append(bytes, overlong);
  const auto boxes = parse_mp4_boxes(bytes);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].type, "aaaa");
  EXPECT_EQ(boxes[0].body.size(), 4u);
  EXPECT_EQ(boxes[1].type, "bbbb");
  EXPECT_EQ(boxes[1].body.size(), 2u);
  // Size field 1 announces a 64-bit size, but 4 of its 8 bytes are present, so the header itself
  // is incomplete and no box may come out.
  Bytes short64;
  put32(short64, 1);
  append(short64, "dddd");
  append(short64, Bytes(4, 0));
  EXPECT_TRUE(parse_mp4_boxes(short64).empty());
  EXPECT_EQ(find_mp4_box(bytes, "cccc"), std::nullopt);
}

TEST(ContainerTags, ReadMp4EditTakesTheFirstNonEmptyEditOfTheSoundTrack) {
  // In order: movie time scale, media time scale, edit duration and media time. The duration
  // counts in the movie scale, so 10000 / 1000 is 10 s; the media time counts in the media scale,
  // so 2112 / 44100 is about 48 ms.
  const Mp4Edit expected{1000, 44100, 10000, 2112};
  auto moov_with = [](const Bytes& mvhd, const Bytes& sound_trak) {
    return cat({box("mvhd", mvhd), trak("vide", 25, elst(0, {{10000, 0}})), sound_trak});
  };
  const Bytes mvhd0 = header_with_scale(0, 1000);
  Bytes sound_without_mdhd = box("trak", cat({box("edts", box("elst", elst(0, {{10000, 2112}}))),
                                              box("mdia", box("hdlr", hdlr("soun")))}));
  // A media time of -1 marks an empty edit, which the reader has to pass over.
  Bytes missing_entry = elst(0, {{0, -1}, {0, -1}});
  put32(missing_entry, 0);  // a third entry cut short
  // Bytes 4 to 7 of the body hold the big-endian entry count, so index 7 is its low byte. The
  // count now promises three 12-byte entries, but the third has 4 bytes.
  missing_entry[7] = 3;
  Bytes count_zero = elst(0, {{10000, 2112}});
  count_zero[7] = 0;
  Bytes elst_v2 = elst(0, {{10000, 2112}});
  elst_v2[0] = 2;
  // The sound track as a 64-bit box, its edit list of version 1.
  const Bytes mdia = cat({box("mdhd", header_with_scale(1, 44100)), box("hdlr", hdlr("soun"))});
  // Version 1 entries take 20 bytes instead of 12, and the version 1 "mdhd" has its time scale at
  // offset 20 instead of 12. Reading either with version 0 offsets would give wrong numbers.
  const Bytes trak64 =
      box64("trak", cat({box("edts", box("elst", elst(1, {{0, -1}, {10000, 2112}}))), box("mdia", mdia)}));

  struct Case {
    const char* name;
    Bytes moov;
    std::optional<Mp4Edit> expected;
  };
  // The version 2 "mvhd" carries 0x3E8 = 1000 at the version 0 offset, so it can be refused on its
  // version byte alone. The "text" case has a usable edit list, leaving the handler as the reason
  // to skip that track.
  const std::vector<Case> cases = {
      {"empty edit first", sample_moov(), expected},
      {"version 1 boxes, 64-bit trak", moov_with(header_with_scale(1, 1000), trak64), expected},
      {"no sound track", moov_with(mvhd0, trak("text", 1000, elst(0, {{1, 0}}))), std::nullopt},
      {"mvhd version 2", moov_with(Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0xE8},
                                    trak("soun", 44100, elst(0, {{10000, 2112}}))),
       std::nullopt},
      {"no mdhd", moov_with(mvhd0, sound_without_mdhd), std::nullopt},
      {"only empty edits, one cut short", moov_with(mvhd0, trak("soun", 44100, missing_entry)), std::nullopt},
      {"entry count 0", moov_with(mvhd0, trak("soun", 44100, count_zero)), std::nullopt},
      {"edit list version 2", moov_with(mvhd0, trak("soun", 44100, elst_v2)), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_mp4_edit(c.moov), c.expected) << c.name;
}

TEST(ContainerTags, ParseItunSmpbReadsTheSecondToFourthNumber) {
  // The hexadecimal values of the sample text: 0x840 = 2112, 0x300 = 768 and 0x10000 = 65536.
  const ItunSmpb sample{2112, 768, 65536};
  auto plain = [](std::string_view text) {
    Bytes out;
    append(out, "xxiTunSMPB");
    append(out, text);
    return out;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<ItunSmpb> expected;
  };
  // Four numbers are needed, the first being skipped. Words that do not parse are dropped without
  // taking a place: after 0, "xyz" and "0x5" vanish and -10, +20, 30 give -16, 32, 48. The
  // 17-digit word is dropped likewise, so 840 remains the second number. A run with too few
  // numbers gives way to the next one.
  const std::vector<Case> cases = {
      {"ID3 comment", comm_frame(kSmpbText, false), sample},
      {"ID3 comment in UTF-16 with byte-order marks", comm_frame(kSmpbText, true), sample},
      {"MP4 metadata", sample_moov(), sample},
      {"three numbers", comm_frame(" 00000000 00000840 00000300", false), std::nullopt},
      {"signs, and words that are no numbers", plain(std::string_view("\0\0 0 xyz -10 +20 0x5 30", 24)),
       ItunSmpb{-16, 32, 48}},
      {"a later segment", plain(std::string_view("\0\x01 1 2\x02 0 840 300 10000", 25)), sample},
      {"a word beyond 64 bits", plain(" 0 11112222333344445 840 300 10000"), sample},
      {"numbers beyond the window", plain(std::string(400, ' ') + " 0 840 300 10000"), std::nullopt},
      {"no needle", Bytes(64, '1'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_itunsmpb(c.bytes), c.expected) << c.name;
}

TEST(ContainerTags, Id3v2TagLengthCountsHeaderAndFooter) {
  const Bytes body(300, 0);
  struct Case {
    const char* name;
    Bytes first;
    std::optional<Id3v2Length> expected;
  };
  // The size is stored 7 bits to a byte, so 300 becomes 0, 0, 2, 44 (2 * 128 + 44). The total adds
  // 10 for the header and 10 more when flag 0x10 announces a footer. Four bytes of 7 bits reach at
  // most 0xFFFFFFF, whatever their top bits say.
  const std::vector<Case> cases = {
      {"plain", id3_tag(body), Id3v2Length{300, 310}},
      {"with footer", id3_tag(body, 0x10), Id3v2Length{300, 320}},
      {"synchsafe bytes use 7 bits", Bytes{'I', 'D', '3', 4, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}, Id3v2Length{0xFFFFFFF, 0xFFFFFFF + 10}},
      {"no tag", Bytes{'I', 'D', '4', 3, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"fewer than 10 bytes", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 1}, std::nullopt},
  };
  // The function sees at most the 10 header bytes, so the footer must be inferred from the flags.
  // The minimum keeps `first` within the 9-byte case.
  for (const auto& c : cases)
    EXPECT_EQ(id3v2_tag_length(ByteView(c.first).first(std::min<std::size_t>(10, c.first.size()))), c.expected)
        << c.name;
}

TEST(ContainerTags, FindMpegFrameNeedsAFittingLayerThreeFrameAndTheNextSync) {
  auto frame_then_sync = [](Bytes header, std::size_t length) {
    header.resize(length, 0);
    append(header, Bytes{0xFF, 0xFB, 0x90, 0x00});
    return header;
  };
  const Bytes stereo = lame_frame(false, 1, 1000, 576, 1000);
  // 0xFF 0xE0 has all eleven sync bits set but a reserved layer, so the search must reject it and
  // move on to the real frame at offset 3.
  Bytes after_junk{0xFF, 0xE0, 0x00};
  append(after_junk, stereo);
  Bytes not_followed = stereo;
  // Index 417 is the first byte of the following header, so the frame itself stays valid and loses
  // just its confirmation.
  not_followed[417] = 0x12;
  const Bytes alone(stereo.begin(), stereo.begin() + 418);  // one byte after the frame
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<MpegFrame> expected;
  };
  const std::vector<Case> cases = {
      {"MPEG-1 128 kbit/s 44100 Hz stereo", stereo, MpegFrame{0, 417, 1152, 32}},
      {"mono", lame_frame(true, 1, 1000, 576, 1000), MpegFrame{0, 417, 1152, 17}},
      {"after junk", after_junk, MpegFrame{3, 417, 1152, 32}},
      {"padding bit", frame_then_sync({0xFF, 0xFB, 0x92, 0x00}, 418), MpegFrame{0, 418, 1152, 32}},
      {"MPEG-2 64 kbit/s 22050 Hz", frame_then_sync({0xFF, 0xF3, 0x80, 0x00}, 208), MpegFrame{0, 208, 576, 17}},
      {"MPEG-2.5 64 kbit/s 11025 Hz mono", frame_then_sync({0xFF, 0xE3, 0x80, 0xC0}, 417), MpegFrame{0, 417, 576, 9}},
      {"fewer than 2 bytes after the frame", alone, MpegFrame{0, 417, 1152, 32}},
      {"no sync after the frame", not_followed, std::nullopt},
      {"reserved version", frame_then_sync({0xFF, 0xEB, 0x90, 0x00}, 417), std::nullopt},
      {"layer I", frame_then_sync({0xFF, 0xFF, 0x90, 0x00}, 417), std::nullopt},
      {"bitrate index 15", frame_then_sync({0xFF, 0xFB, 0xF0, 0x00}, 417), std::nullopt},
      {"frame beyond the buffer", Bytes(stereo.begin(), stereo.begin() + 416), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_mpeg_frame(c.bytes), c.expected) << c.name;
}

TEST(ContainerTags, ParseXingLameReadsCountDelayAndPadding) {
  const MpegFrame stereo{0, 417, 1152, 32}, mono{0, 417, 1152, 17};
  Bytes with_crc = lame_frame(false, 1, 1000, 576, 1000);
  // Two bytes after the 4-byte header push the tag from offset 36 to 38. Dropping two filler bytes
  // at 417 puts the next frame header back in its place.
  with_crc.insert(with_crc.begin() + 4, {0x12, 0x34});
  with_crc.erase(with_crc.begin() + 417, with_crc.begin() + 419);
  Bytes no_lame = lame_frame(false, 0x0F, 1000, 576, 1000);
  // The index adds up the header and side information (36), tag and flags (8), frame count (4),
  // byte count (4), seek table (100) and quality (4). It lands on the "L" of the LAME text.
  no_lame[36 + 8 + 4 + 4 + 100 + 4] = 0x01;
  const Bytes full = lame_frame(false, 0x0F, 1000, 576, 1000);
  struct Case {
    const char* name;
    Bytes bytes;
    MpegFrame frame;
    XingLame expected;
  };
  // Delay and padding share three bytes, 12 bits each, 21 bytes into the LAME extension: 576 and
  // 1000 are stored as 24 03 E8. A buffer with 20 bytes of the extension therefore keeps the frame
  // count and loses both, while one that ends inside the count yields nothing. A stored frame
  // count of 0 is reported as absent.
  const std::vector<Case> cases = {
      {"Xing 36 bytes in, every flag", full, stereo, {1000, 576, 1000}},
      {"Info 21 bytes in (mono)", lame_frame(true, 1, 1000, 576, 1000, "Info"), mono, {1000, 576, 1000}},
      {"after a CRC", with_crc, stereo, {1000, 576, 1000}},
      {"no frame count", lame_frame(false, 0x0E, 0, 576, 1000), stereo, {std::nullopt, 576, 1000}},
      {"frame count 0 with LAME", lame_frame(false, 1, 0, 576, 1000), stereo, {std::nullopt, 576, 1000}},
      {"12-bit limits", lame_frame(false, 1, 7, 4095, 4095), stereo, {7, 4095, 4095}},
      {"no LAME extension", no_lame, stereo, {1000, std::nullopt, std::nullopt}},
      {"buffer ends in the LAME extension", Bytes(full.begin(), full.begin() + 36 + 8 + 112 + 20), stereo,
       {1000, std::nullopt, std::nullopt}},
      {"buffer ends in the frame count", Bytes(full.begin(), full.begin() + 36 + 10), stereo, {}},
      {"no tag", Bytes(417, 0), stereo, {}},
      {"frame beyond the buffer", Bytes(10, 0), MpegFrame{20, 417, 1152, 32}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_xing_lame(c.bytes, c.frame), c.expected) << c.name;
}

}  // namespace
