/*
 * Checks how Ogg parts are joined and how Opus durations are counted. A table of small handmade
 * pages covers the sample count. The larger tests encode tones with FFmpeg, cut them between pages
 * and join them, either through assemble_recording_file or directly with OggJoin, then inspect
 * page numbers, flags, granules and checksums. The two codecs share one parameterised test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/folders.hpp"
#include "core/settings.hpp"
#include "radio/codec_bits.hpp"
#include "radio/ogg_join.hpp"
#include "radio/recorded_file.hpp"
#include "recording_fixtures.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ogg_crc_valid;
using testing::ogg_pages;

// A page of whole packets, each shorter than 255 bytes.
std::string page_of(std::uint8_t type, const std::vector<std::string>& packets) {
  // Magic, version, type and 20 zero bytes make 26, so the segment count lands at offset 26,
  // followed by one size per packet. Sizes below 255 need one lacing byte each, which is why
  // longer packets do not fit this helper.
  std::string page = "OggS"s + '\0' + static_cast<char>(type) + std::string(20, '\0');
  page += static_cast<char>(packets.size());
  for (const auto& p : packets) page += static_cast<char>(p.size());
  for (const auto& p : packets) page += p;
  return page;
}

TEST(OpusPageSamples, CountsTheFramesOfEveryPacketThatEndsOnThePage) {
  struct Case {
    std::uint8_t type;
    std::vector<std::string> packets;
    std::uint64_t samples;
  };
  // The first byte of a packet holds the frame length in its upper five bits and the frame count
  // code in its lower two. Samples count at 48 kHz, so 20 ms is 960. Code 3 takes the count from
  // the second byte: C5 & 3F = 5, and 5 * 960 = 4800.
  const std::vector<Case> cases = {
      {0, {"\x00"s}, 480},             // SILK 10 ms
      {0, {"\x08"s}, 960},             // SILK 20 ms
      {0, {"\x18"s}, 2880},            // SILK 60 ms
      {0, {"\x60"s}, 480},             // hybrid 10 ms
      {0, {"\x68"s}, 960},             // hybrid 20 ms
      {0, {"\x80"s}, 120},             // CELT 2.5 ms
      {0, {"\xF8"s}, 960},             // CELT 20 ms
      {0, {"\xF9"s}, 1920},            // two frames
      {0, {"\xFA" "ab"s}, 1920},       // two frames of different sizes
      {0, {"\xFB\x05"s}, 4800},        // code 3: count in the second byte
      {0, {"\xFB\xC5"s}, 4800},        // only its low six bits count
      {0, {"\xFB"s}, 960},             // code 3 without a second byte
      {0, {"\xF8"s, "\x08"s}, 1920},   // two packets
      {1, {"\xF8"s, "\x08"s}, 960},    // the first one was counted on the previous page
      {0, {}, 1},                      // nothing at all still counts one sample
  };
  for (const auto& c : cases) EXPECT_EQ(opus_page_samples(page_of(c.type, c.packets)), c.samples) << c.packets.size();
}

struct OggCodec {
  std::string encoder;
  std::string contentType;
  std::string extension;
  // Granule units per second, used for the tolerance on the last page. Opus counts at 48 kHz.
  double rate;
};

class OggJoinFiles : public ::testing::TestWithParam<OggCodec> {
 protected:
  void SetUp() override { settings_reset_for_tests(); }
  wc::testing::TempRoot root_;
};

// Parts as the recorder writes them: each new part starts with the stream's header pages.
TEST_P(OggJoinFiles, PartsOfOneStreamBecomeOneValidStream) {
  const auto& codec = GetParam();
  const auto stream = testing::tone(6, {"-c:a", codec.encoder, "-f", "ogg", "-page_duration", "100000"});
  const auto pages = ogg_pages(stream);
  std::size_t headers = 0;
  while (headers < pages.size() && ogg_page_granule(pages[headers]) == 0) ++headers;
  // At least twelve audio pages give each of the three parts four or more.
  ASSERT_GE(pages.size(), headers + 12);
  std::string header_bytes;
  for (std::size_t i = 0; i < headers; ++i) header_bytes += pages[i];

  const std::size_t audio = pages.size() - headers;
  // With 3 header pages and 60 audio pages the cuts are 3, 23, 43 and 63. Each pair of neighbours
  // is one part, and each part gets the header pages in front.
  const std::vector<std::size_t> cuts = {headers, headers + audio / 3, headers + 2 * audio / 3, pages.size()};
  std::vector<fs::path> parts;
  for (std::size_t p = 0; p + 1 < cuts.size(); ++p) {
    std::string bytes = header_bytes;
    for (std::size_t i = cuts[p]; i < cuts[p + 1]; ++i) bytes += pages[i];
    parts.push_back(testing::write_part("part" + std::to_string(p) + ".ogg", bytes));
  }

  const auto built = assemble_recording_file({parts, "T", "A", "B", codec.contentType, std::nullopt, true});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->extension, codec.extension);
  const auto out = ogg_pages(wc::testing::read_file(built->path));
  ASSERT_EQ(out.size(), pages.size()) << "the repeated header pages are dropped";

  // Granules may stay equal but must not fall; a drop at a part boundary would make the time run
  // backwards for players.
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto type = static_cast<std::uint8_t>(out[i][5]);
    EXPECT_TRUE(ogg_crc_valid(out[i])) << i;
    EXPECT_EQ(ogg_page_sequence(out[i]), i);
    EXPECT_EQ(ogg_page_serial(out[i]), ogg_page_serial(pages[0]));
    EXPECT_EQ((type & 2) != 0, i == 0) << "beginning of stream on the first page only, page " << i;
    EXPECT_EQ((type & 4) != 0, i + 1 == out.size()) << "end of stream on the last page only, page " << i;
    const auto granule = ogg_page_granule(out[i]);
    EXPECT_GE(granule, previous) << i;
    previous = granule;
  }
  // A quarter of a second is allowed, 11025 units for Vorbis and 12000 for Opus, so the joined
  // positions may differ slightly from the encoder's own.
  EXPECT_NEAR(static_cast<double>(previous), static_cast<double>(ogg_page_granule(pages.back())), 0.25 * codec.rate);
  EXPECT_EQ(testing::decode_errors(built->path), "");
  EXPECT_NEAR(built->duration, 6.0, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Codecs, OggJoinFiles,
                         ::testing::Values(OggCodec{"libvorbis", "application/ogg", "ogg", 44100},
                                           OggCodec{"libopus", "audio/ogg; codecs=opus", "opus", 48000}),
                         [](const auto& info) { return info.param.extension; });

TEST(OggJoin, AnotherStreamEndsTheFirstAndFollowsUnchanged) {
  const auto vorbis = testing::tone(2, {"-c:a", "libvorbis", "-f", "ogg", "-page_duration", "200000"});
  const auto opus = testing::tone(2, {"-c:a", "libopus", "-f", "ogg", "-page_duration", "200000"});
  // The first part is cut before its end, as a stream that changes under way would be.
  const auto vorbis_pages = ogg_pages(vorbis);
  std::string first;
  // Leaves off the last two pages, and with them the encoder's own end-of-stream mark.
  for (std::size_t i = 0; i + 2 < vorbis_pages.size(); ++i) first += vorbis_pages[i];

  // Calls follow the order begin_part, feed for each part, then finish once, and only then is the
  // output taken here. finish is what lets the last page out if it is still held back.
  OggJoin join;
  join.begin_part();
  // In small pieces, so pages also arrive split.
  for (std::size_t i = 0; i < first.size(); i += 1000) join.feed(std::string_view(first).substr(i, 1000));
  join.begin_part();
  join.feed(opus);
  join.finish();
  const auto out = join.take_output();

  // This has to be fatal, because the subtraction below relies on the output being at least as
  // long as the Opus stream.
  ASSERT_TRUE(out.ends_with(opus)) << "the chained stream passes unchanged";
  const auto joined = ogg_pages(std::string_view(out).substr(0, out.size() - opus.size()));
  ASSERT_EQ(joined.size(), vorbis_pages.size() - 2);
  for (std::size_t i = 0; i < joined.size(); ++i) {
    EXPECT_TRUE(ogg_crc_valid(joined[i])) << i;
    // The end mark was cut off above, so the join has to set it on the first stream's last
    // remaining page, and the checksum has to be computed again to match.
    EXPECT_EQ((static_cast<std::uint8_t>(joined[i][5]) & 4) != 0, i + 1 == joined.size()) << i;
  }
}

}  // namespace
}  // namespace wc::radio
