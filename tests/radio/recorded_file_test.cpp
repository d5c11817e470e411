/*
 * Checks how the part files of a recording become one finished file for each kind of audio. Tones
 * are encoded with FFmpeg, cut into parts as a recorder would leave them, and passed to
 * assemble_recording_file. The results are compared byte for byte with the source where the stream
 * is kept, and probed for tags, cover, duration and decoding errors. Several tests also count
 * program starts, since the lossless FLAC paths must work without any.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/ffmpeg_probe.hpp"
#include "core/settings.hpp"
#include "core/tools.hpp"
#include "radio/codec_bits.hpp"
#include "radio/ogg_join.hpp"
#include "radio/recorded_file.hpp"
#include "recording_fixtures.hpp"
#include "testing/ffmpeg_counter.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::probe;
using wc::testing::read_file;

class RecordedFile : public ::testing::Test {
 protected:
  void SetUp() override { settings_reset_for_tests(); }

  // The bytes cut into parts at the given offsets.
  static std::vector<fs::path> parts_of(std::string_view bytes, const std::vector<std::size_t>& cuts,
                                        std::string_view header = {}) {
    // Cuts must ascend and lie within the bytes; the end is added as the last bound. 100 bytes
    // with cuts 30 and 70 give parts of 30, 40 and 30. The first part gets no extra header,
    // because the bytes already begin with theirs.
    std::vector<fs::path> parts;
    std::size_t from = 0;
    auto bounds = cuts;
    bounds.push_back(bytes.size());
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      const std::string prefix = i == 0 ? std::string() : std::string(header);
      parts.push_back(testing::write_part("part" + std::to_string(i), prefix + std::string(bytes.substr(from, bounds[i] - from))));
      from = bounds[i];
    }
    return parts;
  }

  // A cover shows up in the probe as a video stream marked as an attached picture; an ordinary
  // video stream does not count.
  static bool has_cover(const nlohmann::json& probed) {
    for (const auto& stream : probed["streams"])
      if (stream.value("codec_type", "") == "video" && stream["disposition"].value("attached_pic", 0) == 1) return true;
    return false;
  }

  static void expect_tags(const nlohmann::json& probed, const std::string& title, const std::string& artist,
                          const std::string& album) {
    const auto& tags = probed["format"]["tags"];
    // A missing tag reads as an empty string, so passing "" accepts both a missing and an empty
    // one.
    EXPECT_EQ(tags.value("title", ""), title);
    EXPECT_EQ(tags.value("artist", ""), artist);
    EXPECT_EQ(tags.value("album", ""), album);
  }

  wc::testing::TempRoot root_;
};

// A raw MP3 stream as a station sends it: no tag, no Xing frame.
std::string mp3_stream(double seconds) {
  return testing::tone(seconds, {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0",
                                 "-f", "mp3"});
}

TEST_F(RecordedFile, NativeMp3CarriesATagOthersCanRead) {
  const auto stream = mp3_stream(4);
  const auto cover = testing::jpeg_picture();
  // The odd 17 bytes keep the cut from being tied to a frame boundary, so a frame may well be
  // split between the parts.
  const auto parts = parts_of(stream, {stream.size() / 2 + 17});
  const auto built = assemble_recording_file({.finishedFiles = parts,
                                              .title = "Jóga – Live 東京",
                                              .artist = "Björk",
                                              .album = "Homogenic",
                                              .contentType = "audio/mpeg",
                                              .cover = cover,
                                              .lossless = true});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->extension, "mp3");
  EXPECT_NEAR(built->duration, 4.0, 0.15);
  const auto probed = probe(built->path);
  expect_tags(probed, "Jóga – Live 東京", "Björk", "Homogenic");
  EXPECT_TRUE(has_cover(probed));
  EXPECT_EQ(testing::decode_errors(built->path), "");
  // Comparing the end of the file with the whole stream shows that nothing was lost, added or
  // encoded again at the cut.
  EXPECT_TRUE(read_file(built->path).ends_with(stream)) << "the parts follow the tag unchanged";
}

TEST_F(RecordedFile, WithoutFfmpegTheStreamKeepsItsFormat) {
  const auto stream = mp3_stream(2);
  const auto parts = parts_of(stream, {1000});
  // The search settings are global. They are put back before the checks on the result, so a fatal
  // failure there cannot leave later tests without FFmpeg.
  const auto search = current_tool_search();
  set_tool_search({"", "", std::string()});
  ASSERT_FALSE(ffmpeg_path());
  // The last argument asks for the lossy way, which would need FFmpeg; without it the MP3 stream
  // is kept and only tagged.
  const auto built = assemble_recording_file({parts, "Title", "", "", "audio/mpeg", std::nullopt, false});
  set_tool_search(search);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->extension, "mp3");
  EXPECT_EQ(built->duration, 0) << "nothing could measure it";
  // The tag's size 0x10 is 16: ten bytes of frame header and six of content, one for the encoding
  // and five for "Title". Artist and album are empty and get no frame.
  EXPECT_EQ(read_file(built->path), "ID3\x04\x00\x00\x00\x00\x00\x10"s + "TIT2" + "\x00\x00\x00\x06\x00\x00\x03"s +
                                        "Title" + stream);
  // Probing runs a program itself, so it has to wait until the search is restored.
  expect_tags(probe(built->path), "Title", "", "");
}

TEST_F(RecordedFile, AacIsCutToWholeFramesAtBothEnds) {
  const auto stream = testing::tone(4, {"-c:a", "aac", "-f", "adts"});
  std::vector<std::size_t> frames;  // frame starts, and the end
  // Each step goes to the next header by the length of the present frame; a missing length would
  // end the walk at once.
  for (std::size_t pos = 0; pos < stream.size();) {
    frames.push_back(pos);
    const auto length = adts_frame_length(stream, pos);
    ASSERT_TRUE(length);
    pos += *length;
  }
  // With the end as an extra entry, frames[i + 1] - frames[i] is the length of every frame, the
  // last included.
  frames.push_back(stream.size());
  ASSERT_GT(frames.size(), 20u);
  // The first part starts inside frame 2, the last one ends inside the last frame but two.
  const std::size_t begin = frames[2] + 5;
  // The cut begins 5 bytes into frame 2 and stops 9 bytes into the frame at frames[size - 3]. Both
  // are incomplete, so the file must run from frames[3] up to that last start.
  const std::size_t end = frames[frames.size() - 3] + 9;
  const auto cut = std::string_view(stream).substr(begin, end - begin);
  // The middle cut may split a frame too, but its halves meet again when the parts are joined, so
  // nothing is lost there.
  const auto parts = parts_of(cut, {cut.size() / 2});

  const auto built = assemble_recording_file({parts, "T", "A", "B", "audio/aac", std::nullopt, true});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->extension, "aac");
  EXPECT_EQ(read_file(built->path), stream.substr(frames[3], frames[frames.size() - 3] - frames[3]));
  EXPECT_EQ(testing::decode_errors(built->path), "");
}

TEST_F(RecordedFile, FlacPartsKeepOneStreamHeader) {
  // Sent to a pipe, the header carries no totals, as a live stream's does.
  const auto stream = testing::tone(3, {"-c:a", "flac", "-f", "flac"});
  // The offset of the first audio frame, so everything before it is the header that later parts
  // repeat.
  const auto header_end = flac_audio_offset(stream);
  ASSERT_TRUE(header_end);
  const auto header = stream.substr(0, *header_end);
  // Cut anywhere: a new part file starts with the header and goes on where the last stopped.
  const auto parts = parts_of(stream, {stream.size() / 3, 2 * stream.size() / 3 + 1}, header);
  const auto target = root_.path() / "joined.flac";
  const auto taken = join_recording_parts(parts, AudioKind::flac, "audio/flac", target);
  ASSERT_TRUE(taken);
  // The returned count is what was read from the parts, including the two repeated headers, while
  // the joined file holds each byte of the stream once.
  EXPECT_EQ(*taken, stream.size() + 2 * header.size());
  EXPECT_EQ(read_file(target), stream);
  EXPECT_EQ(testing::flac_test_errors(target), "");

  // The lossless way keeps the stream's frames behind our own header with the tags and the
  // cover, and measures the file, all without starting a program.
  const auto cover = testing::jpeg_picture();
  std::optional<BuiltFile> built;
  {
    // The counter lives only in this block, so the programs started by the checks below do not
    // count.
    wc::testing::FfmpegRunCounter counter(root_.path());
    built = assemble_recording_file({parts, "Title", "Artist", "Album", "audio/flac", cover, true});
    EXPECT_EQ(counter.runs(), 0u);
  }
  ASSERT_TRUE(built);
  EXPECT_EQ(built->extension, "flac");
  EXPECT_NEAR(built->duration, 3.0, 0.05);
  // Exact equality is intended: the duration found without a program must match the decoded one to
  // the last digit.
  EXPECT_EQ(built->duration, measure_decoded_duration_by_program(built->path));
  EXPECT_EQ(testing::flac_test_errors(built->path), "");
  const auto bytes = read_file(built->path);
  const auto ours = flac_audio_offset(bytes);
  ASSERT_TRUE(ours);
  // Our header differs in length from the stream's, so each file is compared from its own first
  // frame on.
  EXPECT_EQ(bytes.substr(*ours), stream.substr(*header_end));
  const auto probed = probe(built->path);
  expect_tags(probed, "Title", "Artist", "Album");
  EXPECT_TRUE(has_cover(probed));

  // Empty values are left out.
  const auto bare = assemble_recording_file({parts, "Title", "", "", "audio/flac", std::nullopt, true});
  ASSERT_TRUE(bare);
  const auto bare_probe = probe(bare->path);
  EXPECT_FALSE(has_cover(bare_probe));
  // Comparing the whole tag object also rules out additional tags, such as an encoder name.
  EXPECT_EQ(bare_probe["format"]["tags"], nlohmann::json({{"title", "Title"}})) << bare_probe.dump();
}

// Ogg FLAC, lossless: the stream's frames come out of their pages into a tagged FLAC file
// without a program. Parts cut between pages keep every sample; a cut inside a page loses the
// packets it splits, and the file still tests clean. Anything but one FLAC stream is left to
// FFmpeg.
TEST_F(RecordedFile, OggFlacIsUnwrappedIntoATaggedFlacFile) {
  const auto stream = testing::tone(3, {"-c:a", "flac", "-page_duration", "100000", "-f", "ogg"});
  const auto pages = testing::ogg_pages(stream);
  std::string header;
  std::size_t first_audio = 0;
  while (first_audio < pages.size() && ogg_page_granule(pages[first_audio]) == 0) header += pages[first_audio++];
  // More than six audio pages leave each third with at least two.
  ASSERT_GT(pages.size(), first_audio + 6);
  auto pages_from = [&](std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t i = from; i < to; ++i) bytes += pages[i];
    return bytes;
  };
  const auto third = first_audio + (pages.size() - first_audio) / 3;
  const auto two_thirds = first_audio + 2 * (pages.size() - first_audio) / 3;
  // p0 starts at page 0 and so has the header already; the other two get it put in front.
  const std::vector<fs::path> between_pages = {
      testing::write_part("p0", pages_from(0, third)), testing::write_part("p1", header + pages_from(third, two_thirds)),
      testing::write_part("p2", header + pages_from(two_thirds, pages.size()))};
  // These offsets ignore page bounds. The two halves of a cut page are separated by the repeated
  // header.
  const auto inside_pages = parts_of(stream, {stream.size() / 3 + 17, 2 * stream.size() / 3 + 5}, header);
  const auto original = testing::write_part("original.oga", stream);
  // Decoded samples are compared, because the Ogg source and the FLAC result differ as files even
  // when the sound is the same.
  const auto pcm = [](const fs::path& path) { return testing::ffmpeg_output({"-v", "error", "-i", path.string(), "-f", "s16le"}); };
  const auto cover = testing::jpeg_picture();

  struct Case {
    const char* name;
    std::vector<fs::path> parts;
    bool every_sample;
  };
  for (const auto& c : std::vector<Case>{{"between pages", between_pages, true}, {"inside pages", inside_pages, false}}) {
    std::optional<BuiltFile> built;
    {
      wc::testing::FfmpegRunCounter counter(root_.path());
      built = assemble_recording_file({c.parts, "Title", "Artist", "Album", "audio/ogg; codecs=flac", cover, true});
      EXPECT_EQ(counter.runs(), 0u) << c.name;
    }
    ASSERT_TRUE(built) << c.name;
    EXPECT_EQ(built->extension, "flac");
    EXPECT_EQ(testing::flac_test_errors(built->path), "") << c.name;
    EXPECT_EQ(built->duration, measure_decoded_duration_by_program(built->path)) << c.name;
    if (c.every_sample) {
      EXPECT_EQ(pcm(built->path), pcm(original)) << c.name;
    } else {
      // Something has to be missing, or the cuts did not fall inside pages as meant, but over 80
      // percent must remain: only packets at the two cuts may go.
      const auto whole = pcm(original).size(), kept = pcm(built->path).size();
      EXPECT_LT(kept, whole) << c.name;
      EXPECT_GT(kept, whole * 8 / 10) << c.name;
    }
    const auto probed = probe(built->path);
    expect_tags(probed, "Title", "Artist", "Album");
    EXPECT_TRUE(has_cover(probed)) << c.name;
  }

  // Vorbis announced as FLAC is no FLAC stream: FFmpeg makes the file.
  const auto vorbis = testing::tone(3, {"-c:a", "libvorbis", "-f", "ogg"});
  wc::testing::FfmpegRunCounter counter(root_.path());
  const auto built = assemble_recording_file(
      {{testing::write_part("v0", vorbis)}, "Title", "", "", "audio/ogg; codecs=flac", std::nullopt, true});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->extension, "flac");
  // At least one start shows that the unwrapping gave up and FFmpeg took over. The content type
  // alone must not decide, as the bytes are Vorbis.
  EXPECT_GE(counter.runs(), 1u);
  EXPECT_NEAR(built->duration, 3.0, 0.05);
}

TEST_F(RecordedFile, LossyChoiceReencodesToTaggedMp3) {
  const auto stream = testing::tone(3, {"-c:a", "aac", "-f", "adts"});
  const auto parts = parts_of(stream, {stream.size() / 2});
  // Asks for the lossy way, so AAC parts are not kept as they are but become an MP3 file.
  const auto built =
      assemble_recording_file({parts, "Title", "Artist", "Album", "audio/aacp", testing::jpeg_picture(), false});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->extension, "mp3");
  EXPECT_NEAR(built->duration, 3.0, 0.2);
  const auto probed = probe(built->path);
  EXPECT_EQ(probed["format"].value("format_name", ""), "mp3");
  expect_tags(probed, "Title", "Artist", "Album");
  EXPECT_TRUE(has_cover(probed));
  // Only the built file is left behind.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(built->path.parent_path()))
    if (entry.path().filename().string().starts_with(".")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{built->path.filename()});
}

TEST_F(RecordedFile, NothingToJoinBuildsNothing) {
  for (const auto& type : {"audio/mpeg", "audio/aac", "audio/flac", "application/ogg"}) {
    // An empty part and one that does not exist both contribute nothing, and neither may raise an
    // error or lead to a file holding just a tag.
    const std::vector<fs::path> parts = {testing::write_part("empty", ""), root_.path() / "missing"};
    EXPECT_FALSE(assemble_recording_file({parts, "T", "", "", type, std::nullopt, true})) << type;
  }
  std::vector<fs::path> left;
  // This is the folder write_part puts its files in, and where a half-built file would remain.
  // Only the empty part itself is expected.
  for (const auto& entry : fs::directory_iterator(root_.path() / "Music" / "Wavecask" / "Radio" / "tmp"))
    if (entry.path().filename() != "empty") left.push_back(entry.path());
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace wc::radio
