// Reading tags from FFmpeg's description of a file, pinned with text Debian's FFmpeg 5.1 printed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "library/input_listing.hpp"
#include "library/tag_set.hpp"

namespace wc::library {
namespace {

// An MP3 with two chapters and a cover, as "ffmpeg -i Capture.mp3 -hide_banner" described it.
constexpr std::string_view kMp3WithChapters = R"([mjpeg @ 0x561b51fca600] EOI missing, emulating
Input #0, mp3, from 'Capture.mp3':
  Metadata:
    title           : Real: Title
    artist          : Ar
    year            : 1999
    encoder         : Lavf59.27.100
    compilation     : False
    comment         : first
                    : second
    date            : 2019-05-01
  Duration: 00:00:01.04, start: 0.025056, bitrate: 70 kb/s
  Chapters:
    Chapter #0:0: start 0.000000, end 0.500000
      Metadata:
        title           : Chapter One
    Chapter #0:1: start 0.500000, end 1.000000
      Metadata:
        title           : Chapter Two
  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s
  Stream #0:1: Video: mjpeg (Baseline), yuvj420p(pc, bt470bg/unknown/unknown), 64x64 [SAR 1:1 DAR 1:1], 90k tbr, 90k tbn (attached pic)
    Metadata:
      title           : Album cover
      comment         : Cover (front)
At least one output file must be specified
)";

// An Opus file with a cover: Ogg files keep their comments on the audio stream.
constexpr std::string_view kOpusWithCover = "[ogg @ 0x555c68603840] 1033 bytes of comment header remain\r\n"
                                            "[mjpeg @ 0x555c68605c00] EOI missing, emulating\r\n"
                                            R"(Input #0, ogg, from 'Capture.opus':
  Duration: 00:00:01.01, start: 0.000000, bitrate: 86 kb/s
  Stream #0:0: Audio: opus, 48000 Hz, mono, fltp
    Metadata:
      encoder         : Lavc59.37.100 libopus
      artist          : Art
      title           : T opus
  Stream #0:1: Video: mjpeg (Baseline), yuvj420p(pc, bt470bg/unknown/unknown), 64x64 [SAR 1:1 DAR 1:1], 90k tbr, 90k tbn (attached pic)
    Metadata:
      comment         : Cover (front)
      title           : front
At least one output file must be specified
)";

// An M4A with every field the editor shows and an attached cover.
constexpr std::string_view kM4aAllFields = R"([mov,mp4,m4a,3gp,3g2,mj2 @ 0x55f3d2d4d840] stream 0, timescale not set
Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'f.m4a':
  Metadata:
    major_brand     : M4A 
    minor_version   : 512
    compatible_brands: M4A isomiso2
    title           : Tï: x
    artist          : Ar
    album_artist    : AA
    composer        : Co
    album           : Al
    date            : 2019-05-01
    encoder         : Lavf59.27.100
    comment         : multi
                    : line
    genre           : Ge
    compilation     : 1
    track           : 3/12
    disc            : 1/2
  Duration: 00:00:01.00, start: 0.000000, bitrate: 84 kb/s
  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 70 kb/s (default)
    Metadata:
      handler_name    : SoundHandler
      vendor_id       : [0][0][0][0]
  Stream #0:1[0x0]: Video: mjpeg (Baseline), yuvj420p(pc, bt470bg/unknown/unknown), 64x64 [SAR 1:1 DAR 1:1], 90k tbr, 90k tbn (attached pic)
At least one output file must be specified
)";

// FFmpeg prints a chapter's title in the same "title : value" form as the file's own, and the
// cover's stream carries a title too, so this text holds four titles. The one above the Duration
// line belongs to the file. A reader that took the last title it met would answer "Album cover",
// and one that merely skipped streams would answer "Chapter Two".
TEST(InputListing, ChaptersAndPictureTitlesNeverPassForTheFilesTags) {
  auto listing = parse_input_listing(kMp3WithChapters);
  // Stops the test here unless there are two streams, because the lines below index streams[1]
  // directly.
  ASSERT_EQ(listing.streams.size(), 2u);
  EXPECT_EQ(listing.streams[0].kind, "Audio");
  EXPECT_FALSE(listing.streams[0].attached_picture);
  EXPECT_EQ(listing.streams[1].kind, "Video");
  EXPECT_TRUE(listing.streams[1].attached_picture);
  // A stream keeps its tags in printed order, so index 0 is the title "Album cover" and index 1
  // the comment. They stay on the picture's stream and do not reach the tag set checked below.
  ASSERT_EQ(listing.streams[1].tags.size(), 2u);
  EXPECT_EQ(listing.streams[1].tags[1].value, "Cover (front)");

  auto tags = tag_set_from_listing(listing);
  EXPECT_EQ(tags.title, "Real: Title");  // whole after the first colon; not "Chapter Two"
  EXPECT_EQ(tags.artist, "Ar");
  EXPECT_EQ(tags.year, "1999");  // the first of year and date wins
  // FFmpeg prints the second line of a comment with an empty key before the colon. Such a line
  // continues the value above it and is joined with a newline, so "first" and "second" become one
  // comment.
  EXPECT_EQ(tags.comment, "first\nsecond");
  EXPECT_FALSE(tags.compilation);
}

// This listing has no Metadata block directly under the Input line, so the tag set has to be
// filled from stream 0:0. The cover's stream comes later and carries a title and a comment of its
// own, which must neither replace the audio's title nor fill the missing comment. The text also
// mixes line ends: the two log lines end in CR LF, the rest in LF.
TEST(InputListing, OggCommentsComeFromTheAudioStream) {
  auto tags = tag_set_from_listing(parse_input_listing(kOpusWithCover));
  EXPECT_EQ(tags.title, "T opus");  // not the picture's "front"
  EXPECT_EQ(tags.artist, "Art");
  EXPECT_EQ(tags.comment, "");  // the picture's comment is not the file's
}

TEST(InputListing, EveryFieldOfAnM4a) {
  // The values are given by position: title, artist, album, album artist, composer, genre, year,
  // track, disc, comment, compilation. A new field in the middle of TagSet would shift them. The
  // date 2019-05-01 is cut to "2019", while the track "3/12" and the disc "1/2" keep their totals,
  // and compilation "1" reads as true.
  TagSet expected{"Tï: x", "Ar", "Al", "AA", "Co", "Ge", "2019", "3/12", "1/2", "multi\nline", true};
  EXPECT_EQ(tag_set_from_listing(parse_input_listing(kM4aAllFields)), expected);
}

// The two sources are merged field by field, not as whole blocks. Title stands in both, so the
// file's "Upper" wins; album stands on the stream alone and is taken from there. The upper-case
// TITLE and DATE must match as the lower-case names do, or the stream's values would slip in.
TEST(InputListing, FileTagsWinOverTheAudioStreams) {
  constexpr std::string_view text = R"(Input #0, flac, from 'x.flac':
  Metadata:
    TITLE           : Upper
    DATE            : 2001
  Duration: 00:00:01.00, start: 0.000000, bitrate: 166 kb/s
  Stream #0:0: Audio: flac, 44100 Hz, mono, s16
    Metadata:
      title           : From stream
      album           : Stream album
      year            : 1990
)";
  auto tags = tag_set_from_listing(parse_input_listing(text));
  EXPECT_EQ(tags.title, "Upper");
  // The file's DATE beats the stream's year although the keys differ: where the tag stands is
  // weighed before which of the two names it has, so 2001 wins over 1990.
  EXPECT_EQ(tags.year, "2001");
  EXPECT_EQ(tags.album, "Stream album");
}

// The flag is read as "set unless it says no", and of these values "0" and "false" in either
// spelling count as no. Other text is a yes, even the word "no".
TEST(InputListing, CompilationValues) {
  struct Case {
    std::string value;
    bool expected;
  };
  for (const auto& [value, expected] :
       {Case{"1", true}, Case{"0", false}, Case{"False", false}, Case{"FALSE", false}, Case{"no", true},
        Case{"x", true}, Case{"true", true}}) {
    // The smallest listing that still yields a tag: the Input line, the Metadata heading indented
    // by two spaces and the tag by four.
    std::string text = "Input #0, mp3, from 'a':\n  Metadata:\n    compilation     : " + value + "\n";
    EXPECT_EQ(tag_set_from_listing(parse_input_listing(text)).compilation, expected) << value;
  }
}

// The digits are full-width ones of three UTF-8 bytes each, so the expected year is twelve bytes
// long. A cut after four bytes would leave one digit and a broken piece of the next. The empty
// tyer line must not win with an empty year, and the date stands before the year 1990, so the date
// decides.
TEST(InputListing, YearIsTheFirstFourCharactersOfTheFirstDate) {
  constexpr std::string_view text =
      "Input #0, mp3, from 'a':\n  Metadata:\n    tyer : \n    date : ２０１９-05-01\n    year : 1990\n";
  EXPECT_EQ(tag_set_from_listing(parse_input_listing(text)).year, "２０１９");
}

// The third text has a Metadata heading and a title but no Input line before them, so the title
// belongs to no file and is dropped. Empty text and FFmpeg's error message give the same default
// set instead of a failure.
TEST(InputListing, NothingReadableGivesTheEmptySet) {
  for (std::string_view text : {std::string_view(""), std::string_view("/music/x: No such file or directory\n"),
                                std::string_view("Metadata:\n  title : loose\n")})
    EXPECT_EQ(tag_set_from_listing(parse_input_listing(text)), TagSet{}) << text;
}

TEST(TagSetJson, WrittenInOrderAndReadWithDefaults) {
  // ordered_json keeps the order in which keys are inserted. The plain json type sorts them by
  // name, which would put "album" first and hide the order that this test pins.
  nlohmann::ordered_json json;
  to_json(json, TagSet{"T", "A", "Al", "AA", "C", "G", "2019", "3", "1", "c", true});
  EXPECT_EQ(json.dump(),
            R"({"title":"T","artist":"A","album":"Al","albumArtist":"AA","composer":"C","genre":"G",)"
            R"("year":"2019","track":"3","disc":"1","comment":"c","compilation":true})");

  // Reading is lenient about which keys are there: absent ones keep their defaults, and the
  // unknown "other" is passed over even though it holds a number.
  auto read = read_tag_set(nlohmann::json::parse(R"({"title":"T","albumArtist":"AA","other":5})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->title, "T");
  EXPECT_EQ(read->album_artist, "AA");
  EXPECT_FALSE(read->compilation);

  // Reading is strict about types. One known key of the wrong type refuses the whole object
  // instead of falling back to a default, and so does a value that is not an object.
  EXPECT_FALSE(read_tag_set(nlohmann::json::parse(R"({"title":5})")));
  EXPECT_FALSE(read_tag_set(nlohmann::json::parse(R"({"compilation":"yes"})")));
  EXPECT_FALSE(read_tag_set(nlohmann::json::parse(R"([])")));
}

}  // namespace
}  // namespace wc::library
