// The in-process reading of a file's information gives what one run of the ffmpeg program
// gives, and the text rules read tags and durations from it.
#include <gtest/gtest.h>

#include <regex>

#include "library/file_metadata.hpp"
#include "library_fixture.hpp"

namespace wc::library {
namespace {

namespace fs = std::filesystem;
using testing::AudioFixture;
using testing::make_audio;

class FileMetadataTest : public testing::LibraryTest {};

// Log prefixes carry the address of FFmpeg's context, which differs between processes.
std::string without_addresses(const std::string& text) {
  static const std::regex address(" @ 0x[0-9a-f]+\\]");
  return std::regex_replace(text, address, " @ ?]");
}

TEST_F(FileMetadataTest, InProcessTextAndMetadataMatchTheProgramForEveryFormat) {
  const std::map<std::string, std::string> tags = {
      {"title", "Grüße: aus Köln"}, {"artist", "Ärzte & Co"}, {"album", "Live / 2024"}, {"genre", "Rock"}};
  for (std::string format : {"mp3", "flac", "m4a", "ogg", "opus"}) {
    SCOPED_TRACE(format);
    auto file = root_.path() / ("tone." + format);
    make_audio(file, AudioFixture{format, 2.5, tags});

    auto in_process = ffmpeg_info_text(file, ProbeRoute::in_process);
    auto external = ffmpeg_info_text(file, ProbeRoute::external);
    ASSERT_TRUE(in_process && external);
    EXPECT_EQ(without_addresses(*in_process), without_addresses(*external));

    auto meta = read_file_metadata(file, ProbeRoute::in_process);
    ASSERT_TRUE(meta);
    EXPECT_EQ(*meta, read_file_metadata(file, ProbeRoute::external));
    EXPECT_EQ(meta->title, "Grüße: aus Köln");
    EXPECT_EQ(meta->artist, "Ärzte & Co");
    EXPECT_EQ(meta->album, "Live / 2024");
    EXPECT_EQ(meta->genre, "Rock");
    EXPECT_NEAR(meta->duration, 2.5, 0.1);
  }
}

TEST_F(FileMetadataTest, AFileTheLibrariesCannotOpenGivesTheProgramsText) {
  auto file = root_.path() / "noise.mp3";
  wc::testing::write_file(file, std::string(6000, 'x'));
  auto in_process = ffmpeg_info_text(file, ProbeRoute::in_process);
  ASSERT_TRUE(in_process);
  auto external = ffmpeg_info_text(file, ProbeRoute::external);
  ASSERT_TRUE(external);
  EXPECT_EQ(without_addresses(*in_process), without_addresses(*external));
  EXPECT_EQ(in_process->find("Duration:"), std::string::npos);
  auto meta = read_file_metadata(file);
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, FileMetadata{});
}

TEST_F(FileMetadataTest, RelativePathsAreNotProbed) {
  EXPECT_FALSE(ffmpeg_info_text("tone.mp3"));
  EXPECT_FALSE(read_file_metadata("tone.mp3"));
}

TEST(MetadataFromInfoText, KeepsTheFirstValueOfEachKeyInAnyLetterCase) {
  // As the program prints an Ogg file: container tags first, then the stream's own.
  constexpr std::string_view text =
      "Input #0, ogg, from '/m/a: b.ogg':\n"
      "  Duration: 00:03:25.50, start: 0.000000, bitrate: 128 kb/s\n"
      "  Metadata:\n"
      "    TITLE           :   \n"
      "    TITLE           : First Title  \n"
      "    ARTIST          : Someone: Else\n"
      "  Stream #0:0: Audio: vorbis, 44100 Hz, stereo, fltp, 128 kb/s\n"
      "    Metadata:\n"
      "      title           : Stream Title\n"
      "      album           : Stream Album\n"
      "At least one output file must be specified\n";
  auto meta = metadata_from_info_text(text);
  EXPECT_EQ(meta.title, "First Title");
  EXPECT_EQ(meta.artist, "Someone: Else");
  EXPECT_EQ(meta.album, "Stream Album");
  EXPECT_EQ(meta.genre, "");
  EXPECT_DOUBLE_EQ(meta.duration, 205.5);
}

TEST(MetadataFromInfoText, WithoutDurationLineTheDurationIsZero) {
  EXPECT_EQ(metadata_from_info_text("/m/x.mp3: Invalid data found when processing input\n"), FileMetadata{});
}

}  // namespace
}  // namespace wc::library
