// Refreshing a track from the online search: the file gets the match's texts and picture, the
// row follows only when the file was rewritten.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_fixtures.hpp"
#include "core/codes.hpp"
#include "fake_track_store.hpp"
#include "library/codes.hpp"
#include "library/metadata_refresh.hpp"
#include "search_service.hpp"
#include "testing/temp_root.hpp"

namespace wc::library {
namespace {
namespace fs = std::filesystem;
using testing::search_result;
using testing::stored_track;

// Gives each test a tagged file with a picture in it, a local search service with one fitting
// answer, and a fake track store. The embedded picture and the served cover_ are made with
// different numbers, 0 and 1, so a hash of cover_ in the file shows that the picture was
// exchanged. Tests put their own rows into tracks_.
class MetadataRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "music");
    // The genre is not among the values given to the search result, so a "Rock" that is still
    // there after a refresh did not come from the match.
    file_ = testing::make_tone(root_.path() / "music" / "song.m4a", {{"title", "song"}, {"genre", "Rock"}});
    testing::embed_picture(file_, testing::make_picture("jpg", 0));
    service_.answer({search_result("Song", "The Artist", "Album", service_.picture_url("song"))});
    service_.serve_picture("song", 600, testing::picture_response(cover_));
  }

  wc::testing::TempRoot root_;
  testing::SearchService service_;
  testing::FakeTracks tracks_;
  fs::path file_;
  const std::string cover_ = testing::make_picture("jpg", 1);
};

TEST_F(MetadataRefresh, TheMatchGoesIntoFileAndRow) {
  tracks_.put(stored_track(7, "song", "artist", "Old album", file_.string()));
  auto answer = refresh_metadata(tracks_.store(), 7);
  ASSERT_TRUE(answer) << answer.error().text();
  // The whole text is compared, so the order of the keys and the absence of others are pinned as
  // well.
  EXPECT_EQ(answer->dump(), R"({"id":7,"title":"Song","artist":"The Artist","album":"Album","genre":"Rock",)"
                            R"("source":"library","filePath":")" +
                                file_.string() + R"("})");
  // The order matters: the file is released before the row is updated, and the store logs nothing
  // else for a successful refresh.
  EXPECT_EQ(tracks_.log(), (std::vector<std::string>{"release " + file_.string(), "update 7"}));

  auto report = testing::inspect(file_);
  EXPECT_EQ(report["tags"].value("title", ""), "Song");
  EXPECT_EQ(report["tags"].value("artist", ""), "The Artist");
  EXPECT_EQ(report["tags"].value("albumartist", ""), "The Artist");
  EXPECT_EQ(report["tags"].value("album", ""), "Album");
  // Exactly one picture: the new cover replaces the embedded one and is not added beside it.
  ASSERT_EQ(report["pictures"].size(), 1u);
  EXPECT_EQ(report["pictures"][0]["sha256"], testing::sha256_hex(cover_));
}

// The first row comes from a playlist file. The match does offer "Album", but such a row keeps its
// own album while the title still changes from "song" to "Song". The second row has the ordinary
// source and keeps its album because the match's is empty.
TEST_F(MetadataRefresh, AlbumAndTitleAreKeptWhereTheMatchHasNone) {
  tracks_.put(stored_track(1, "song", "artist", "Playlist album", file_.string(), "playlist-file"));
  ASSERT_TRUE(refresh_metadata(tracks_.store(), 1));
  EXPECT_EQ(tracks_.row(1)->album, "Playlist album");
  EXPECT_EQ(tracks_.row(1)->title, "Song");

  // No title words ("a"): any result of the artist fits, even one with a blank name.
  service_.answer({search_result(" ", "Artist", "", service_.picture_url("song"))});
  tracks_.put(stored_track(2, "a", "artist", "Kept", file_.string()));
  ASSERT_TRUE(refresh_metadata(tracks_.store(), 2));
  // The blank name does not overwrite the title, yet the artist of the same match is taken over:
  // the fields are decided one by one.
  EXPECT_EQ(tracks_.row(2)->title, "a");
  EXPECT_EQ(tracks_.row(2)->artist, "Artist");
  EXPECT_EQ(tracks_.row(2)->album, "Kept");
}

// One row for each way to fail: id 99 does not exist, 2 has no file, 3 has a blank title, and 4
// points to a file that holds no audio. Row 1 is sound and fails later through what the service
// answers.
TEST_F(MetadataRefresh, FailuresLeaveFileAndRowAlone) {
  const auto before = testing::read_bytes(file_);
  tracks_.put(stored_track(1, "song", "artist", "Old", file_.string()));
  tracks_.put(stored_track(2, "song", "artist", "Old", std::nullopt));
  tracks_.put(stored_track(3, " ", "artist", "Old", file_.string()));
  const auto broken = root_.path() / "music" / "broken.mp3";
  wc::testing::write_file(broken, "no audio");
  tracks_.put(stored_track(4, "song", "artist", "Old", broken.string()));

  EXPECT_EQ(refresh_metadata(tracks_.store(), 99).error().code, codes::kTrackNotFound);
  EXPECT_EQ(refresh_metadata(tracks_.store(), 2).error().code, codes::kTrackNoFile);
  EXPECT_EQ(refresh_metadata(tracks_.store(), 3).error().code, codes::kNoMatch);
  // This count has to be read before row 4 is refreshed, since that call gets as far as the search
  // and would raise it.
  EXPECT_EQ(service_.server.request_count(), 0u);  // a blank title asks nothing
  EXPECT_EQ(refresh_metadata(tracks_.store(), 4).error().code, wc::codes::kFileSaveFailed);

  // The search still finds the song, but its picture address now answers with a web page. That
  // counts as no match, so the texts are not written without a cover.
  service_.serve_picture("song", 600, wc::testing::FakeResponse::text("<html>gone</html>", "text/html"));
  EXPECT_EQ(refresh_metadata(tracks_.store(), 1).error().code, codes::kNoMatch);
  service_.answer(nlohmann::json::array());
  EXPECT_EQ(refresh_metadata(tracks_.store(), 1).error().code, codes::kNoMatch);

  EXPECT_EQ(testing::read_bytes(file_), before);
  for (std::int64_t id : {1, 3, 4}) EXPECT_EQ(tracks_.row(id)->album, "Old");
  // A release may be logged, as a failure can come after it; an update may not.
  for (const auto& entry : tracks_.log()) EXPECT_FALSE(entry.starts_with("update")) << entry;
}

}  // namespace
}  // namespace wc::library
