// The tag, refresh and cover commands through the dispatcher, with an in-memory track store.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/app/harness.hpp"
#include "audio_fixtures.hpp"
#include "fake_track_store.hpp"
#include "library/tag_set.hpp"
#include "search_service.hpp"
#include "testing/temp_root.hpp"

namespace wc::library {
namespace {
namespace fs = std::filesystem;
using app::testing::Harness;
using testing::stored_track;

// Sends the tag, refresh and artwork commands as a caller would and checks three things: the
// answer text, the row in the in-memory store and the audio file on disk. SetUp gives each test of
// the fixture a real FLAC file and row 5 pointing to it. The saving commands find the row by id
// and compare its stored path with the one sent before they change anything. They differ on
// failure: save_tags keeps the new texts in the row when the file cannot be written, save_all_tags
// leaves the row alone.
class TagCommands : public ::testing::Test {
 protected:
  // services() reads tracks_ while harness_ is being built, so tracks_ has to stay declared before
  // harness_.
  TagCommands() : harness_(services()) {}

  app::Services services() {
    auto services = app::testing::fake_services();
    services.library.tracks = tracks_.store();
    return services;
  }

  // The row has the album "Old album" while the file has no album tag, so a test can tell which of
  // the two an answer came from.
  void SetUp() override {
    fs::create_directories(root_.path() / "music");
    file_ = testing::make_tone(root_.path() / "music" / "song.flac", {{"title", "Old"}, {"artist", "Old artist"}});
    tracks_.put(stored_track(5, "Old", "Old artist", "Old album", file_.string()));
  }

  wc::testing::TempRoot root_;
  testing::FakeTracks tracks_;
  Harness harness_;
  fs::path file_;
};

TEST_F(TagCommands, ReadTags) {
  EXPECT_EQ(harness_.call("read_tags", {{"filePath", file_.string()}}),
            R"(ok:{"title":"Old","artist":"Old artist","album":"","albumArtist":"","composer":"","genre":"",)"
            R"("year":"","track":"","disc":"","comment":"","compilation":false})");
  // A file that is not there is a failure, not a file without tags: the editor keeps its fields.
  EXPECT_EQ(harness_.call("read_tags", {{"filePath", "/nowhere.mp3"}}), "err:FILE_NOT_FOUND: /nowhere.mp3");
  // This path exists, so it is refused as a path instead of being reported as missing.
  EXPECT_EQ(harness_.call("read_tags", {{"filePath", "/proc/self/mem"}}), "err:INVALID_PATH: /proc/self/mem");
}

TEST_F(TagCommands, SaveTagsWritesTheStoredFileOfTheRow) {
  const auto other = testing::make_tone(root_.path() / "music" / "other.flac", {{"title", "Other"}});
  const auto before = testing::read_bytes(other);
  // Row 5 is stored with song.flac but the call names other.flac. The refusal must come before any
  // write, so both the other file and the row are checked for changes.
  nlohmann::json args{{"id", 5}, {"filePath", other.string()}, {"title", "T"}, {"artist", "A"}, {"album", "B"}};
  EXPECT_EQ(harness_.call("save_tags", args), "err:TRACK_PATH_MISMATCH");
  EXPECT_EQ(testing::read_bytes(other), before);
  EXPECT_EQ(tracks_.row(5)->title, "Old");

  // There is no row 6. The path still belongs to another file, so this also shows that a missing
  // row is reported ahead of a path mismatch.
  args["id"] = 6;
  EXPECT_EQ(harness_.call("save_tags", args), "err:TRACK_NOT_FOUND");

  args["id"] = 5;
  args["filePath"] = file_.string();
  args["title"] = " Spaced ";
  EXPECT_EQ(harness_.call("save_tags", args), "ok:null");
  EXPECT_EQ(tracks_.row(5)->title, " Spaced ");
  EXPECT_EQ(read_tags(file_)->title, "Spaced");  // the reader trims what it shows
  // Read with the separate inspector, which does not trim: the blanks really are in the file, just
  // as they are in the row.
  EXPECT_EQ(testing::inspect(file_)["tags"].value("title", ""), " Spaced ");
  // No album artist was sent; save_tags fills it from the artist.
  EXPECT_EQ(read_tags(file_)->album_artist, "A");
  // The log is compared whole: the two refused calls left no entry, and the row is updated before
  // the release.
  EXPECT_EQ(tracks_.log(), (std::vector<std::string>{"update 5", "release " + file_.string()}));
}

TEST_F(TagCommands, SaveTagsStoresTheTextsEvenWhenTheFileFails) {
  const auto broken = root_.path() / "music" / "broken.mp3";
  wc::testing::write_file(broken, "no audio");
  tracks_.put(stored_track(8, "Old", "Old", "Old", broken.string()));
  EXPECT_EQ(harness_.call("save_tags", {{"id", 8}, {"filePath", broken.string()}, {"title", "T"}, {"artist", "A"},
                                        {"album", "B"}}),
            "err:FILE_SAVE_FAILED");
  // The call reports an error, yet the row already has the new title: the store is updated whether
  // or not the file can be rewritten.
  EXPECT_EQ(tracks_.row(8)->title, "T");
}

TEST_F(TagCommands, SaveAllTags) {
  nlohmann::json args{{"id", 5}, {"filePath", file_.string()}, {"tags", {{"title", 3}}}};
  EXPECT_EQ(harness_.call("save_all_tags", args),
            "err:invalid args `tags` for command `save_all_tags`: `title` must be a string, found number");

  // Unlike save_tags, this command trims the texts before storing them. Album is not sent, which
  // means empty: the row's "Old album" is cleared below.
  args["tags"] = {{"title", " New "}, {"artist", "Artist "}, {"genre", " Jazz"}, {"year", "2001"}, {"compilation", true}};
  EXPECT_EQ(harness_.call("save_all_tags", args), "ok:null");
  auto row = tracks_.row(5);
  EXPECT_EQ(row->title, "New");
  EXPECT_EQ(row->artist, "Artist");
  EXPECT_EQ(row->album, "");
  EXPECT_EQ(row->genre, "Jazz");
  TagSet expected;
  expected.title = "New";
  expected.artist = "Artist";
  expected.genre = "Jazz";
  expected.year = "2001";
  expected.compilation = true;
  // All fields are compared, so those left unset in the expected value must be empty in the file.
  EXPECT_EQ(read_tags(file_), expected);

  // A failed rewrite leaves the row as it was.
  args["filePath"] = "/elsewhere.flac";
  EXPECT_EQ(harness_.call("save_all_tags", args), "err:TRACK_PATH_MISMATCH");
  // Here the path sent equals the stored one, so the mismatch check passes and the failure comes
  // from rewriting a file that does not exist.
  tracks_.put(stored_track(9, "Old", "Old", "Old", (root_.path() / "music" / "missing.flac").string()));
  args["id"] = 9;
  args["filePath"] = (root_.path() / "music" / "missing.flac").string();
  EXPECT_EQ(harness_.call("save_all_tags", args), "err:FILE_SAVE_FAILED");
  EXPECT_EQ(tracks_.row(9)->title, "Old");
}

TEST_F(TagCommands, RefreshAndArtworkFor) {
  testing::SearchService service;
  const auto cover = testing::make_picture("png");
  // The result spells the artist "Old Artist", the row "Old artist". The two still match, and the
  // refreshed track takes the spelling of the result.
  service.answer({testing::search_result("Old", "Old Artist", "Found", service.picture_url("p"))});
  service.serve_picture("p", 600, testing::picture_response(cover));
  service.serve_picture("p", 400, testing::picture_response(cover));

  auto refreshed = harness_.call("refresh_metadata", {{"id", 5}});
  EXPECT_TRUE(refreshed.starts_with(R"(ok:{"id":5,"title":"Old","artist":"Old Artist","album":"Found")"))
      << refreshed;
  EXPECT_EQ(harness_.call("refresh_metadata", {{"id", 6}}), "err:TRACK_NOT_FOUND");

  // The answer is a local path worked out from title and artist, not the address of the picture.
  auto path = artwork_cache_image_path(artwork_cache_key("Old", "Old Artist"));
  EXPECT_EQ(harness_.call("artwork_for", {{"title", "Old"}, {"artist", "Old Artist"}, {"filePath", nullptr}}),
            "ok:" + nlohmann::json(path.string()).dump());
  service.answer(nlohmann::json::array());
  // A search without results is an ordinary answer, null, and not an error. The new title and
  // artist keep the picture cached above out of play.
  EXPECT_EQ(harness_.call("artwork_for", {{"title", "Nothing"}, {"artist", "Nobody"}}), "ok:null");
}

TEST(TagCommandsUnwired, AnswerNotImplemented) {
  Harness harness;  // no track store
  EXPECT_EQ(harness.call("save_tags", {{"id", 1}, {"filePath", "/a.mp3"}, {"title", ""}, {"artist", ""}, {"album", ""}}),
            "err:NOT_IMPLEMENTED: save_tags");
  EXPECT_EQ(harness.call("refresh_metadata", {{"id", 1}}), "err:NOT_IMPLEMENTED: refresh_metadata");
}

}  // namespace
}  // namespace wc::library
