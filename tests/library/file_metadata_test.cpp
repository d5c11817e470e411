// The in-process reading of a file's information gives what one run of the ffmpeg program
// gives, and the text rules read tags and durations from it.
#include <gtest/gtest.h>

#include <regex>

#include "audio_fixtures.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "library/container_signature.hpp"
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
  // Turns "[mp3 @ 0x55d0c8]" into "[mp3 @ ?]", so that two outputs can be compared as whole
  // strings. Static, because compiling a regex on every call is slow.
  static const std::regex address(" @ 0x[0-9a-f]+\\]");
  return std::regex_replace(text, address, " @ ?]");
}

TEST_F(FileMetadataTest, InProcessTextAndMetadataMatchTheProgramForEveryFormat) {
  // The values hold a colon, an ampersand, a slash and umlauts. The colon matters most, since it
  // also separates key and value in the text being parsed.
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
    // Comparing whole records also covers the duration, which both routes must read as the same
    // number.
    EXPECT_EQ(*meta, read_file_metadata(file, ProbeRoute::external));
    EXPECT_EQ(meta->title, "Grüße: aus Köln");
    EXPECT_EQ(meta->artist, "Ärzte & Co");
    EXPECT_EQ(meta->album, "Live / 2024");
    EXPECT_EQ(meta->genre, "Rock");
    // Encoders may pad the sound to whole frames, so the length is only close to 2.5 seconds.
    EXPECT_NEAR(meta->duration, 2.5, 0.1);
  }
}

// Files whose first bytes name their demuxer are opened without asking every demuxer; those
// whose bytes only look alike, or are cut short, are probed as the program probes them.
TEST_F(FileMetadataTest, FilesOpenedByTheirSignatureOrProbedGiveTheProgramsText) {
  // Makes a four-second tone. The caller's arguments come after the input and before the file
  // name, because ffmpeg applies options to the file that follows them.
  auto encode = [&](const std::string& name, std::vector<std::string> arguments) {
    auto command = ffmpeg_command();
    EXPECT_TRUE(command);
    command->arg("-hide_banner").arg("-loglevel").arg("error").arg("-y");
    command->arg("-f").arg("lavfi").arg("-i").arg("sine=frequency=330:duration=4");
    for (auto& argument : arguments) command->arg(argument);
    command->arg((root_.path() / name).string());
    auto run = run_to_completion(*command);
    EXPECT_TRUE(run && run->succeeded()) << name;
    return root_.path() / name;
  };
  // Keeps only the first bytes of a finished file, so the header promises more than is there.
  auto cut = [&](const fs::path& from, const std::string& name, std::size_t bytes) {
    wc::testing::write_file(root_.path() / name, testing::read_bytes(from).substr(0, bytes));
    return root_.path() / name;
  };
  auto covered = encode("cover.mp3", {"-metadata", "title=Cover", "-c:a", "libmp3lame", "-b:a", "128k"});
  testing::embed_picture(covered, testing::make_large_picture());  // a tag larger than the first bytes read
  auto covered_m4a = encode("cover.m4a", {"-metadata", "title=Cover", "-c:a", "aac"});
  testing::embed_picture(covered_m4a, testing::make_picture("jpg"));
  const std::vector<fs::path> files = {
      covered,
      covered_m4a,
      encode("untagged.mp3", {"-id3v2_version", "0", "-c:a", "libmp3lame", "-b:a", "128k"}),
      encode("no header.mp3", {"-metadata", "title=T", "-write_xing", "0", "-c:a", "libmp3lame"}),
      encode("mpeg 2.5.mp3", {"-ar", "8000", "-metadata", "title=T", "-c:a", "libmp3lame", "-b:a", "16k"}),
      encode("variable.mp3", {"-metadata", "title=T", "-c:a", "libmp3lame", "-q:a", "2"}),
      encode("adts.mp3", {"-c:a", "aac", "-write_id3v2", "1", "-metadata", "title=Adts", "-f", "adts"}),
      encode("flac inside.mp3", {"-c:a", "flac", "-f", "flac"}),
      encode("vorbis inside.opus", {"-c:a", "libvorbis", "-f", "ogg"}),
      encode("flac inside.oga", {"-c:a", "flac", "-f", "ogg"}),
      cut(covered, "tag cut.mp3", 3000),
      cut(covered_m4a, "box cut.m4a", 2000),
  };
  // No fixed text is expected here: the program's output is the measure for damaged files as well,
  // and both routes have to agree on it.
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto in_process = ffmpeg_info_text(file, ProbeRoute::in_process);
    auto external = ffmpeg_info_text(file, ProbeRoute::external);
    ASSERT_TRUE(in_process && external);
    EXPECT_EQ(without_addresses(*in_process), without_addresses(*external));
    EXPECT_EQ(read_file_metadata(file, ProbeRoute::in_process), read_file_metadata(file, ProbeRoute::external));
  }
  // The shortcut was taken where it should be, and only there.
  EXPECT_EQ(container_by_signature(covered), "mp3");
  EXPECT_EQ(container_by_signature(covered_m4a), "mov");
  // The name and the ID3 tag suggest MP3, but AAC frames follow the tag, so the signature must not
  // decide.
  EXPECT_EQ(container_by_signature(root_.path() / "adts.mp3"), std::nullopt);
  EXPECT_EQ(container_by_signature(root_.path() / "flac inside.mp3"), std::nullopt);
  // The first 3000 bytes end inside the large picture's tag, so there is no audio left to confirm
  // the format.
  EXPECT_EQ(container_by_signature(root_.path() / "tag cut.mp3"), std::nullopt);
}

TEST(ContainerBySignature, NamesTheDemuxerOnlyForAClearSignatureUnderItsOwnExtension) {
  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
  auto frames = [](int n, std::string header = "\xff\xfb\x90\x64", std::string payload = std::string(413, '\x55')) {
    // A frame is 4 header bytes plus 413 payload bytes. The length follows from the header: 144 *
    // 128000 / 44100 is 417.96, cut to 417 as the padding bit is clear. Each next header therefore
    // lies exactly where the one before it says.
    std::string out;
    for (int i = 0; i < n; ++i) out += header + payload;
    return out;
  };
  // 401 filler bytes and three 4-byte headers make 413, the normal payload size. The real frames
  // still line up, and the only thing different is that extra headers lie inside them.
  auto look_alikes = std::string(401, '\x55') + "\xff\xfb\x90\x64\xff\xfb\x90\x64\xff\xfb\x90\x64";
  // A big-endian box size of 32, the box type and the brand. The length is given because the
  // literal starts with zero bytes, which would otherwise end the string. The literal is split
  // because the f of ftyp is a hex digit and would be drawn into the \x20 escape.
  const std::string ftyp("\0\0\0\x20" "ftypM4A ", 12);
  const std::string ogg("OggS\0\x02", 6);
  // STREAMINFO: blocks of 4096 samples, 44.1 kHz.
  const std::string streaminfo = std::string("fLaC\0\0\0\x22\x10\x00\x10\x00", 12) + std::string(6, '\0') +
                                 std::string("\x0a\xc4\x42", 3) + std::string(13, '\0');
  // `head` is the start of the file and `mp3_audio` the sound that is checked for frames. No
  // expected value means that the signature decides nothing and the file is left to probing.
  struct Case {
    const char* extension;
    std::string head;
    std::string mp3_audio;
    std::optional<std::string_view> expected;
  };
  // Seven frames in a row are enough and six are not. The rows also show that the extension has to
  // fit: Ogg bytes under flac, an M4A brand under mp4 and MP3 frames under aac all give no answer.
  const std::vector<Case> cases = {
      {"mp3", "", frames(7), "mp3"},
      {"mp3", "", frames(6) + "junk", std::nullopt},              // too few frames in a row
      {"mp3", "", frames(7, "\xff\xfd\x90\x64"), std::nullopt},    // Layer II
      {"mp3", "", frames(7, "\xff\xfb\x00\x64"), std::nullopt},    // free bit rate: no fixed length
      {"mp3", "", "OggS" + frames(7), std::nullopt},
      {"mp3", "", frames(7, "\xff\xfb\x90\x64", look_alikes), std::nullopt},  // headers inside the frames
      {"ogg", ogg, "", "ogg"},
      {"opus", ogg, "", "ogg"},
      {"oga", ogg, "", "ogg"},
      {"ogg", std::string("OggS\x01\x02", 6), "", std::nullopt},  // an unknown version
      {"flac", ogg, "", std::nullopt},
      {"flac", streaminfo, "", "flac"},
      {"flac", std::string("fLaC") + std::string(30, '\0'), "", std::nullopt},  // no plausible STREAMINFO
      {"m4a", ftyp, "", "mov"},
      {"m4a", std::string("\0\0\0\x20" "ftypjp2 ", 12), "", std::nullopt},  // a JPEG 2000 picture
      {"mp4", ftyp, "", std::nullopt},
      {"m4a", "ftyp", "", std::nullopt},
      {"aac", frames(7), "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The start of the data tells rows with the same extension apart. For the mp3 rows `head` is
    // empty, so their trace shows the extension alone.
    SCOPED_TRACE(std::string(c.extension) + " " + c.head.substr(0, 8));
    EXPECT_EQ(container_by_signature(c.extension, c.head, c.mp3_audio), c.expected);
  }
}

TEST_F(FileMetadataTest, AFileTheLibrariesCannotOpenGivesTheProgramsText) {
  auto file = root_.path() / "noise.mp3";
  // A run of one letter has no frame header or container mark in it, so the mp3 extension is the
  // only hint.
  wc::testing::write_file(file, std::string(6000, 'x'));
  auto in_process = ffmpeg_info_text(file, ProbeRoute::in_process);
  ASSERT_TRUE(in_process);
  auto external = ffmpeg_info_text(file, ProbeRoute::external);
  ASSERT_TRUE(external);
  EXPECT_EQ(without_addresses(*in_process), without_addresses(*external));
  EXPECT_EQ(in_process->find("Duration:"), std::string::npos);
  auto meta = read_file_metadata(file);
  ASSERT_TRUE(meta);
  // The read counts as successful, with empty text and a duration of 0. An unreadable file thus
  // differs from a path that is not probed at all, which gives no value.
  EXPECT_EQ(*meta, FileMetadata{});
}

TEST_F(FileMetadataTest, RelativePathsAreNotProbed) {
  // A relative path gives no value by either function, rather than empty text or empty metadata.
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
  // The first TITLE is blank and does not count, so the second wins, and the stream's later
  // lower-case title is ignored. The album appears only in the stream's tags and is taken from
  // there. The artist keeps its own colon, as only the first one separates key and value.
  auto meta = metadata_from_info_text(text);
  EXPECT_EQ(meta.title, "First Title");
  EXPECT_EQ(meta.artist, "Someone: Else");
  EXPECT_EQ(meta.album, "Stream Album");
  EXPECT_EQ(meta.genre, "");
  // 3 * 60 + 25.5 seconds.
  EXPECT_DOUBLE_EQ(meta.duration, 205.5);
}

TEST(MetadataFromInfoText, WithoutDurationLineTheDurationIsZero) {
  // The message has a colon in it but no known key, so every field keeps its default.
  EXPECT_EQ(metadata_from_info_text("/m/x.mp3: Invalid data found when processing input\n"), FileMetadata{});
}

}  // namespace
}  // namespace wc::library
