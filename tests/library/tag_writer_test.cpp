// Tag rewrites through real FFmpeg, checked with mutagen: every format keeps its pictures as
// pictures, and a file is only ever replaced whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "audio_fixtures.hpp"
#include "core/codes.hpp"
#include "core/tools.hpp"
#include "library/ffmpeg_run.hpp"
#include "library/input_listing.hpp"
#include "library/tag_set.hpp"
#include "library/tag_writer.hpp"
#include "testing/ffmpeg_counter.hpp"
#include "testing/temp_root.hpp"

namespace wc::library {
namespace {
namespace fs = std::filesystem;
using testing::embed_picture;
using testing::inspect;
using testing::make_picture;
using testing::make_tone;
using testing::sha256_hex;

// Rewrites tags in real audio files and reads them back twice: with an independent inspector,
// which shows what is stored, and with read_tags, which shows what the library makes of it.
// write_all_tags sets every field, trimmed, and removes the empty ones; write_tags_with_cover sets
// title, artist and album as given and swaps the picture only for usable image bytes. The
// parameterised tests repeat this for each format, and the single tests cover failures, odd files
// and missing tools. Pictures are compared by digest, so a re-encoded one would fail, and
// directory listings reveal temporaries left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The digests keep the order of the report, so comparing with a one-element list also fails on an
// extra or a missing picture.
std::vector<std::string> picture_digests(const nlohmann::json& report) {
  std::vector<std::string> digests;
  for (const auto& picture : report["pictures"]) digests.push_back(picture["sha256"]);
  return digests;
}

// Every picture stream FFmpeg sees in the file is marked as an attached picture.
void expect_only_attached_pictures(const fs::path& file) {
  auto text = ffmpeg_describe_input(file);
  ASSERT_TRUE(text);
  for (const auto& stream : parse_input_listing(*text).streams) {
    // Every kind other than audio is checked, so a cover stored as a plain video stream fails
    // here.
    if (stream.kind != "Audio") {
      EXPECT_TRUE(stream.attached_picture) << *text;
    }
  }
}

// The parameter is the file extension without its dot; it selects the format and also names the
// test.
class TagRewrite : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { fs::create_directories(dir_); }

  // The starting state has one cover and a genre, so a test can see whether a rewrite drops what
  // it was not asked to change.
  fs::path make_song() {
    auto file = make_tone(dir_ / ("song." + GetParam()), {{"title", "Old"}, {"genre", "Old genre"}});
    embed_picture(file, old_cover_);
    return file;
  }

  wc::testing::TempRoot root_;
  // Members are initialised in the order they are declared, so root_ has to stay above this line.
  const fs::path dir_ = root_.path() / "music";
  const std::string old_cover_ = make_picture("jpg", 0);
  const std::string new_cover_ = make_picture("png", 1);
};

TEST_P(TagRewrite, AllFieldsAreWrittenTrimmedAndThePictureStays) {
  auto file = make_song();
  // The title has blanks at both ends and a colon inside: the blanks must go, the colon must
  // arrive unchanged.
  TagSet tags{" New: Title ", "Artist", "Album", "Album Artist", "Composer", "Genre",
              "2019",         "3/12",   "1/2",   "Note",         true};
  ASSERT_TRUE(write_all_tags(file, tags));

  auto report = inspect(file);
  const auto& t = report["tags"];
  EXPECT_EQ(t.value("title", ""), "New: Title");
  EXPECT_EQ(t.value("artist", ""), "Artist");
  EXPECT_EQ(t.value("album", ""), "Album");
  EXPECT_EQ(t.value("albumartist", ""), "Album Artist");
  EXPECT_EQ(t.value("composer", ""), "Composer");
  EXPECT_EQ(t.value("genre", ""), "Genre");
  // Only the year is compared, so a longer date that starts with 2019 passes as well.
  EXPECT_EQ(t.value("date", "").substr(0, 4), "2019");
  EXPECT_EQ(t.value("track", ""), "3/12");
  EXPECT_EQ(t.value("disc", ""), "1/2");
  EXPECT_EQ(t.value("comment", ""), "Note");
  EXPECT_EQ(t.value("compilation", ""), "1");
  EXPECT_EQ(picture_digests(report), std::vector<std::string>{sha256_hex(old_cover_)});
  expect_only_attached_pictures(file);

  TagSet expected = tags;
  expected.title = "New: Title";
  EXPECT_EQ(read_tags(file), expected);
  // The song is the only file left in the folder, so the rewrite cleaned up its temporary.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{file.filename().string()});

  // Empty fields remove their tags; compilation false clears it.
  ASSERT_TRUE(write_all_tags(file, TagSet{"Only title"}));
  EXPECT_EQ(read_tags(file), TagSet{"Only title"});
  // read_tags gives an empty text for a missing tag, so the inspector is asked whether the keys
  // are really gone and not just empty.
  auto cleared = inspect(file)["tags"];
  EXPECT_FALSE(cleared.contains("album")) << cleared;
  EXPECT_FALSE(cleared.contains("genre")) << cleared;
  EXPECT_FALSE(cleared.contains("compilation")) << cleared;
  EXPECT_EQ(picture_digests(inspect(file)), std::vector<std::string>{sha256_hex(old_cover_)});
}

TEST_P(TagRewrite, ACoverReplacesThePicturesAsTheFrontCover) {
  auto file = make_song();
  ASSERT_TRUE(write_tags_with_cover(file, "Title", "Artist", "Album", new_cover_));

  auto report = inspect(file);
  EXPECT_EQ(report["tags"].value("title", ""), "Title");
  // The album artist is filled from the artist, although the call has no argument for it.
  EXPECT_EQ(report["tags"].value("albumartist", ""), "Artist");
  EXPECT_EQ(report["tags"].value("genre", ""), "Old genre");  // untouched fields stay
  ASSERT_EQ(report["pictures"].size(), 1u) << report;
  EXPECT_EQ(report["pictures"][0]["sha256"], sha256_hex(new_cover_));
  // Picture type 3 is the front cover in the ID3 and FLAC numbering.
  EXPECT_EQ(report["pictures"][0]["type"], 3);
  // The old cover was a JPEG; the type must follow the new bytes and not the picture it replaces.
  EXPECT_EQ(report["pictures"][0]["mime"], "image/png");
  expect_only_attached_pictures(file);
}

TEST_P(TagRewrite, WithoutAUsableCoverThePictureStays) {
  auto file = make_song();
  // Texts are written as given, blanks included.
  ASSERT_TRUE(write_tags_with_cover(file, " Padded ", "Artist", "Album"));
  EXPECT_EQ(inspect(file)["tags"].value("title", ""), " Padded ");
  EXPECT_EQ(picture_digests(inspect(file)), std::vector<std::string>{sha256_hex(old_cover_)});

  // The bytes are a web page, not an image. They are ignored, the texts are still written, and the
  // call succeeds.
  ASSERT_TRUE(write_tags_with_cover(file, "Title", "Artist", "Album", std::string("<html>Not found</html>")));
  EXPECT_EQ(picture_digests(inspect(file)), std::vector<std::string>{sha256_hex(old_cover_)});
  expect_only_attached_pictures(file);
}

TEST_P(TagRewrite, AFileWithoutPictureGetsOne) {
  auto file = make_tone(dir_ / ("bare." + GetParam()));
  ASSERT_TRUE(write_tags_with_cover(file, "Title", "Artist", "Album", old_cover_));
  EXPECT_EQ(picture_digests(inspect(file)), std::vector<std::string>{sha256_hex(old_cover_)});
  // The cover added a moment ago has to survive a rewrite that knows nothing of it.
  ASSERT_TRUE(write_all_tags(file, TagSet{"Again"}));
  EXPECT_EQ(picture_digests(inspect(file)), std::vector<std::string>{sha256_hex(old_cover_)});
}

// The extension becomes the end of the test name, such as ".../mp3". GoogleTest takes only
// letters, digits and underscores there, so the values must stay without a dot.
INSTANTIATE_TEST_SUITE_P(Formats, TagRewrite, ::testing::Values("mp3", "flac", "m4a", "ogg", "opus"),
                         [](const auto& info) { return info.param; });

TEST(TagWriter, AnOggFileWithTwoPicturesIsNotRewrittenWithOne) {
  wc::testing::TempRoot root;
  auto file = make_tone(root.path() / "two.ogg", {{"title", "Old"}});
  // The two pictures differ in content and in type, 3 for the front and 4 for the back, so neither
  // can pass for a duplicate.
  embed_picture(file, make_picture("jpg", 0), 3);
  embed_picture(file, make_picture("jpg", 1), 4, "back");
  const auto before = testing::read_bytes(file);

  auto saved = write_all_tags(file, TagSet{"New"});
  // The rewrite is refused because it would lose one of the pictures; the comparison of bytes
  // below shows that the file was not touched.
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, wc::codes::kFileSaveFailed);
  EXPECT_EQ(testing::read_bytes(file), before);

  // A new cover replaces both, as it does for every format.
  const auto cover = make_picture("jpg", 2);
  ASSERT_TRUE(write_tags_with_cover(file, "New", "A", "B", cover));
  EXPECT_EQ(picture_digests(inspect(file)), std::vector<std::string>{sha256_hex(cover)});
}

TEST(TagWriter, ALargeCoverTravelsIntoOggComments) {
  wc::testing::TempRoot root;
  auto file = make_tone(root.path() / "large.opus");
  const auto cover = testing::make_large_picture();
  // Ogg comments hold pictures as Base64, which makes four characters of three bytes: 200000 bytes
  // become more than 266000 characters. That is beyond what Linux usually accepts as a single
  // program argument.
  ASSERT_GT(cover.size(), 200'000u);
  ASSERT_TRUE(write_tags_with_cover(file, "Title", "Artist", "Album", cover));
  // This call brings no cover, so the large picture has to be read from the file and written
  // again, description included.
  ASSERT_TRUE(write_all_tags(file, TagSet{"Again"}));
  auto report = inspect(file);
  EXPECT_EQ(report["tags"].value("title", ""), "Again");
  ASSERT_EQ(report["pictures"].size(), 1u);
  EXPECT_EQ(report["pictures"][0]["sha256"], sha256_hex(cover));
  EXPECT_EQ(report["pictures"][0]["desc"], "Album cover");
}

TEST(TagWriter, AFailedRewriteLeavesTheFileAsItWas) {
  wc::testing::TempRoot root;
  const auto file = root.path() / "broken.mp3";
  wc::testing::write_file(file, "this is no audio");
  // Both writers run before the loop body does, so the checks after the loop see the file after
  // two failed attempts.
  for (auto saved : {write_all_tags(file, TagSet{"New"}), write_tags_with_cover(file, "a", "b", "c")}) {
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, wc::codes::kFileSaveFailed);
  }
  EXPECT_EQ(wc::testing::read_file(file), "this is no audio");
  EXPECT_EQ(names_in(root.path()), std::vector<std::string>{"broken.mp3"});  // no temporary left
  // A relative path is refused with the same code.
  EXPECT_EQ(write_all_tags("broken.mp3", TagSet{"New"}).error().code, wc::codes::kFileSaveFailed);
}

TEST(TagWriter, AFileWithoutExtensionIsRewrittenAsMp3) {
  wc::testing::TempRoot root;
  auto made = make_tone(root.path() / "tone.mp3");
  const auto file = root.path() / "tone";
  fs::rename(made, file);
  // FFmpeg picks the output format by the extension, so the temporary needs one even when the file
  // has none. Its leading dot also makes a library scan pass over it.
  EXPECT_EQ(tag_rewrite_target(file).extension(), ".mp3");
  EXPECT_TRUE(tag_rewrite_target(file).filename().string().starts_with(".tag_"));
  ASSERT_TRUE(write_tags_with_cover(file, "Title", "Artist", "Album"));
  EXPECT_EQ(read_tags(file)->title, "Title");
}

TEST(TagWriter, WithoutFfmpegNothingIsReadOrWritten) {
  wc::testing::TempRoot root;
  auto file = make_tone(root.path() / "song.mp3", {{"title", "Kept"}});
  // Restores the tool search when the test ends, also after an early return from a failed
  // assertion. Without it, later tests in the same process would find no FFmpeg.
  struct FindToolsAgain {
    ~FindToolsAgain() { set_tool_search(default_tool_search()); }
  } again;
  ToolSearch nowhere;
  nowhere.path_value = "";
  set_tool_search(nowhere);
  // Reading without FFmpeg succeeds with an empty set, while both writers below report the missing
  // program.
  EXPECT_EQ(read_tags(file), TagSet{});
  EXPECT_EQ(write_all_tags(file, TagSet{"New"}).error().code, wc::codes::kFfmpegMissing);
  EXPECT_EQ(write_tags_with_cover(file, "a", "b", "c").error().code, wc::codes::kFfmpegMissing);
  // The inspector still works here, which lets the test confirm that the title in the file was
  // kept.
  EXPECT_EQ(testing::inspect(file)["tags"].value("title", ""), "Kept");
}

TEST(TagReader, OnlyReadableRegularFilesReachFfmpeg) {
  wc::testing::TempRoot root;
  wc::testing::FfmpegRunCounter counter(root.path() / "counter");
  wc::testing::write_file(root.path() / "text.mp3", "no audio");
  wc::testing::write_file(root.path() / "locked.mp3", "no audio");
  fs::permissions(root.path() / "locked.mp3", fs::perms::none);
  const auto pipe = root.path() / "pipe.mp3";
  // Opening a pipe for reading blocks until someone writes to it, so it has to be refused by its
  // type before anything opens it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string code;  // empty: read
  };
  // The two /proc files report themselves as regular files, so a check of the file type alone
  // would let them through.
  std::vector<Case> cases{
      {root.path() / "missing.mp3", wc::codes::kFileNotFound},
      {root.path() / "missing" / "x.mp3", wc::codes::kFileNotFound},
      {"relative.mp3", wc::codes::kInvalidPath},
      {root.path(), wc::codes::kInvalidPath},
      {pipe, wc::codes::kInvalidPath},
      {"/dev/zero", wc::codes::kInvalidPath},
      {"/proc/self/mem", wc::codes::kInvalidPath},
      {"/proc/self/status", wc::codes::kInvalidPath},
  };
  // Root can read a file whatever its permission bits say, so this case holds only for other
  // users.
  if (::geteuid() != 0) cases.push_back({root.path() / "locked.mp3", wc::codes::kIoFailed});
  for (const auto& c : cases) {
    auto tags = read_tags(c.path);
    ASSERT_FALSE(tags) << c.path;
    EXPECT_EQ(tags.error().code, c.code) << c.path;
  }
  // Each refusal came before any program was started.
  EXPECT_EQ(counter.runs(), 0u);
  // A readable file that holds no audio is read, and has no tags.
  EXPECT_EQ(read_tags(root.path() / "text.mp3"), TagSet{});
  // The counter is cumulative, so 1 means that reading the text file took a single run.
  EXPECT_EQ(counter.runs(), 1u);
}

}  // namespace
}  // namespace wc::library
