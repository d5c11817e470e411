// The track commands through the dispatcher: listing, reading, favourites, play counts,
// deleting and renaming with the file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <mutex>

#include "testing/app/harness.hpp"
#include "library/database.hpp"
#include "library/library.hpp"
#include "library_fixture.hpp"

namespace wc::library {
namespace {

namespace fs = std::filesystem;
using app::testing::Harness;
using nlohmann::json;

// Each test sends JSON arguments through the harness's dispatcher and checks the text that comes
// back, "ok:" plus JSON or "err:" plus a message. Rows are seeded by store(), which writes to the
// library directly, so a command is tested against data it did not create itself. Effects are then
// read back from three places: the library functions, the files under music(), and the list of
// paths the playback engine was asked to release. Where a test parses an answer, substr(3) cuts
// off the "ok:", and an "err:" answer would make the parse throw and fail the test.
class TrackCommandsTest : public testing::LibraryTest {
 protected:
  // Harness whose playback engine records the files it was asked to let go of.
  std::unique_ptr<Harness> harness() {
    auto services = app::testing::fake_services();
    // The callback captures this fixture, so the harness must not outlive the test. Each test
    // keeps it as a local, which is destroyed before the fixture.
    services.library.release_source = [this](const std::string& path) {
      std::lock_guard lock(mutex_);
      released_.push_back(path);
    };
    return std::make_unique<Harness>(std::move(services));
  }

  // Returns the id of the new row. A nullopt path makes a row with no file behind it, and the
  // shared default date leaves the order to the ids unless a test passes its own.
  std::int64_t store(const std::string& title, std::optional<std::string> path, std::int64_t date_added = 100) {
    auto track = library_track_new(title, "Artist", "Album", 60, "library", std::nullopt, std::move(path));
    // Set after construction so that the sort order rests on a fixed number.
    track.date_added = date_added;
    return library_insert_track(track);
  }

  // Hands out a copy made under the lock, so the caller can compare it while the callback may
  // still append.
  std::vector<std::string> released() {
    std::lock_guard lock(mutex_);
    return released_;
  }

  // Guards released_, which the engine callback writes and the test body reads.
  std::mutex mutex_;
  std::vector<std::string> released_;
};

TEST_F(TrackCommandsTest, ListsAndReadsTracks) {
  auto h = harness();
  // An empty library answers with an empty array, not null.
  EXPECT_EQ(h->call("library_tracks"), "ok:[]");
  auto a = store("A", std::nullopt, 100);
  auto b = store("B", std::nullopt, 100);
  auto c = store("C", std::nullopt, 50);
  auto listed = json::parse(h->call("library_tracks").substr(3));
  // Stops the test here on a wrong count, because the next lines index three elements.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], b);  // same date: the higher id first
  EXPECT_EQ(listed[1]["id"], a);
  // The row c has the highest id but the oldest date, 50 against 100, so the date decides first
  // and the id only breaks ties.
  EXPECT_EQ(listed[2]["id"], c);
  // Written as text, the list is the records' own JSON in the same order.
  auto records = nlohmann::ordered_json::array();
  // ordered_json keeps the keys in the order they were written. Plain json would sort them, and
  // the comparison of the dumped text would fail.
  for (const auto& track : library_list_tracks()) records.push_back(write_library_track_json(track));
  EXPECT_EQ(h->call("library_tracks"), "ok:" + records.dump());
  EXPECT_EQ(h->call("track_by_id", {{"id", a}}),
            "ok:" + write_library_track_json(*library_track_by_id(a)).dump());
  // An unknown id is a successful call with a null result, not an error.
  EXPECT_EQ(h->call("track_by_id", {{"id", 999}}), "ok:null");
  // Arguments are not converted: the string "1" is refused where an integer is expected.
  EXPECT_EQ(h->call("track_by_id", {{"id", "1"}}),
            "err:invalid args `id` for command `track_by_id`: invalid type: string \"1\", expected int64");
}

// append_library_track_json writes text straight into a string, so it must match the dump of the
// JSON object byte for byte. The first record brings a newline, quotes, a control character,
// non-ASCII letters and a fractional duration. The second brings a backslash in the path and a NaN
// duration, which nlohmann's dump writes as null.
TEST_F(TrackCommandsTest, TheTextFormIsTheRecordsJson) {
  auto radio = library_track_new("Line\nbreak \"quoted\"", "Ärtist", "", 181.25, "radio", "Station \x01",
                                 std::nullopt);
  radio.id = 7;
  radio.is_favorite = true;
  radio.play_count = 3;
  radio.genre = "Jazz";
  auto odd = library_track_new("T", "A", "B", std::numeric_limits<double>::quiet_NaN(), "library", std::nullopt,
                               "/music/a\\b.mp3");
  for (const auto& track : {radio, odd}) {
    std::string text;
    append_library_track_json(text, track);
    EXPECT_EQ(text, write_library_track_json(track).dump());
  }
}

TEST_F(TrackCommandsTest, FavouritesAndPlayCounts) {
  auto h = harness();
  auto id = store("A", std::nullopt);
  EXPECT_EQ(h->call("set_favorite", {{"id", id}, {"favorite", true}}), "ok:null");
  EXPECT_TRUE(library_track_by_id(id)->is_favorite);
  EXPECT_EQ(h->call("set_favorite", {{"id", id}, {"favorite", false}}), "ok:null");
  // Read through the command this time, so the "isFavorite" key of the answer is checked as well
  // as the stored value.
  EXPECT_EQ(json::parse(h->call("track_by_id", {{"id", id}}).substr(3))["isFavorite"], false);
  EXPECT_EQ(h->call("bump_play_count", {{"id", id}}), "ok:null");
  EXPECT_EQ(h->call("bump_play_count", {{"id", id}}), "ok:null");
  // Two bumps from a fresh row give 2, so each call adds one to the stored count.
  EXPECT_EQ(library_track_by_id(id)->play_count, 2);
  // Unknown ids change nothing and answer null.
  EXPECT_EQ(h->call("set_favorite", {{"id", 999}, {"favorite", true}}), "ok:null");
  EXPECT_EQ(h->call("bump_play_count", {{"id", 999}}), "ok:null");
  // A number does not pass for a boolean, so 1 is refused and not read as true.
  EXPECT_EQ(h->call("set_favorite", {{"id", id}, {"favorite", 1}}),
            "err:invalid args `favorite` for command `set_favorite`: invalid type: integer `1`, expected a boolean");
}

TEST_F(TrackCommandsTest, DeleteTrackRemovesTheRowAndOnRequestTheFile) {
  auto h = harness();
  auto keep_file = music() / "keep.mp3";
  auto drop_file = music() / "drop.mp3";
  wc::testing::write_file(keep_file, "a");
  wc::testing::write_file(drop_file, "b");
  auto keep = store("keep", keep_file.string());
  auto drop = store("drop", drop_file.string());
  // A row without a path: asking for its file to be deleted too must still succeed and remove the
  // row.
  auto loose = store("loose", std::nullopt);

  EXPECT_EQ(h->call("delete_track", {{"id", keep}, {"withFile", false}}), "ok:null");
  EXPECT_EQ(h->call("delete_track", {{"id", drop}, {"withFile", true}}), "ok:null");
  EXPECT_EQ(h->call("delete_track", {{"id", loose}, {"withFile", true}}), "ok:null");
  // Deleting an id that does not exist answers null like the others.
  EXPECT_EQ(h->call("delete_track", {{"id", 999}, {"withFile", true}}), "ok:null");
  EXPECT_TRUE(library_list_tracks().empty());
  EXPECT_TRUE(fs::exists(keep_file));
  EXPECT_FALSE(fs::exists(drop_file));
  // Only the file that was really deleted had to be released. The kept file, the row without a
  // path and the unknown id must not disturb playback.
  EXPECT_EQ(released(), std::vector<std::string>{drop_file.string()});
}

TEST_F(TrackCommandsTest, RenameTrackRenamesTheFileAfterTheCleanedTitle) {
  auto h = harness();
  auto file = music() / "Old Song.MP3";
  wc::testing::write_file(file, "a");
  auto id = store("Old Song", file.string());

  // The title is trimmed to "AC/DC: Live" and stored like that. For the file name the slash and
  // the colon each become a hyphen, giving "AC-DC- Live", and the old extension is kept with its
  // capitals.
  auto answer = json::parse(h->call("rename_track", {{"id", id}, {"newTitle", "  AC/DC: Live  "}}).substr(3));
  auto renamed = music() / "AC-DC- Live.MP3";
  EXPECT_EQ(answer["title"], "AC/DC: Live");
  EXPECT_EQ(answer["filePath"], renamed.string());
  EXPECT_TRUE(fs::exists(renamed));
  EXPECT_FALSE(fs::exists(file));
  // The path released is the old one, the name under which playback may hold the file.
  EXPECT_EQ(released(), std::vector<std::string>{file.string()});
}

TEST_F(TrackCommandsTest, RenameTrackEdgeCases) {
  auto h = harness();
  // With no extension to carry over, the renamed file gets ".mp3".
  auto bare = music() / "noext";
  wc::testing::write_file(bare, "a");
  auto bare_id = store("noext", bare.string());
  EXPECT_EQ(json::parse(h->call("rename_track", {{"id", bare_id}, {"newTitle", "Named"}}).substr(3))["filePath"],
            (music() / "Named.mp3").string());

  // Without a file the rename changes only the title.
  auto loose = store("loose", std::nullopt);
  EXPECT_EQ(json::parse(h->call("rename_track", {{"id", loose}, {"newTitle", "Only title"}}).substr(3))["title"],
            "Only title");

  auto before = h->call("track_by_id", {{"id", loose}});
  // A title of blanks is empty once trimmed. The call then changes nothing and answers with the
  // record as it was, so its text equals the earlier track_by_id answer.
  EXPECT_EQ(h->call("rename_track", {{"id", loose}, {"newTitle", "   "}}), before);
  EXPECT_EQ(h->call("rename_track", {{"id", 999}, {"newTitle", "x"}}), "ok:null");
}

TEST_F(TrackCommandsTest, ALongTitleRenamesTheFileWithinTheNameLimit) {
  auto h = harness();
  auto file = music() / "Short.mp3";
  wc::testing::write_file(file, "a");
  auto id = store("Short", file.string());
  // 300 characters is more than the 255 bytes that common Linux file systems allow for one name.
  const std::string title(300, 'x');

  auto answer = json::parse(h->call("rename_track", {{"id", id}, {"newTitle", title}}).substr(3));
  EXPECT_EQ(answer["title"], title);
  const fs::path renamed(answer["filePath"].get<std::string>());
  // 251 letters and the four characters of ".mp3" make exactly 255. The name is cut before the
  // extension, while the title in the row keeps all 300 letters.
  EXPECT_EQ(renamed, music() / (std::string(251, 'x') + ".mp3"));
  EXPECT_TRUE(fs::exists(renamed));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(TrackCommandsTest, EveryLibraryCommandRefusesWhileTheDatabaseCannotBeOpened) {
  auto h = harness();
  auto file = root_.path() / "garbage.sqlite";
  // Filler without the header an SQLite file starts with, so opening it as a database has to fail.
  const std::string garbage(4096, '\x5a');
  wc::testing::write_file(file, garbage);
  ASSERT_FALSE(library_reopen_at(file));
  // The arguments are well formed for every command, so the refusal can only come from the closed
  // database and not from argument checking.
  const std::vector<std::pair<std::string, json>> calls = {
      {"library_tracks", json::object()},
      {"library_scan", json::object()},
      {"track_by_id", {{"id", 1}}},
      {"rename_track", {{"id", 1}, {"newTitle", "x"}}},
      {"delete_track", {{"id", 1}, {"withFile", false}}},
      {"set_favorite", {{"id", 1}, {"favorite", true}}},
      {"library_playlists", json::object()},
      {"create_playlist", {{"name", "P"}}},
      {"reorder_entries", {{"playlistId", 1}, {"orderedIds", {1, 2}}}},
  };
  // Only the prefix is compared, as the rest of the message may vary. The command name is printed
  // to show which one failed.
  for (const auto& [command, args] : calls)
    EXPECT_TRUE(h->call(command, args).starts_with("err:LIBRARY_UNAVAILABLE: ")) << command;
  std::ifstream in(file, std::ios::binary);
  // The unreadable file must stay byte for byte as it was, neither recreated nor overwritten by
  // the failed open or the refused commands.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

TEST_F(TrackCommandsTest, RenameNeverReplacesAnotherFile) {
  auto h = harness();
  auto mine = music() / "mine.mp3";
  auto theirs = music() / "Taken.mp3";
  wc::testing::write_file(mine, "mine");
  wc::testing::write_file(theirs, "theirs");
  auto id = store("mine", mine.string());
  // The wanted name "Taken.mp3" already exists on disk. The title still changes, but the row keeps
  // its old path and both files keep their contents.
  auto answer = json::parse(h->call("rename_track", {{"id", id}, {"newTitle", "Taken"}}).substr(3));
  EXPECT_EQ(answer["title"], "Taken");
  EXPECT_EQ(answer["filePath"], mine.string());
  EXPECT_EQ(wc::testing::read_file(mine), "mine");
  EXPECT_EQ(wc::testing::read_file(theirs), "theirs");
}

TEST_F(TrackCommandsTest, ARenameTheRowCannotTakeIsUndoneOnDisk) {
  // A stale row holds the new path while no file is there: the row could not follow the
  // renamed file, so the file goes back to the path its row names.
  auto h = harness();
  auto mine = music() / "mine.mp3";
  wc::testing::write_file(mine, "mine");
  auto id = store("mine", mine.string());
  // Only a row is stored and no file is written, so nothing on disk stands in the way of the new
  // name and the conflict appears when the row is updated.
  store("stale", (music() / "New.mp3").string());
  auto answer = json::parse(h->call("rename_track", {{"id", id}, {"newTitle", "New"}}).substr(3));
  EXPECT_EQ(answer["filePath"], mine.string());
  // Undoing the file rename does not undo the title, which is kept as in the case of a taken file
  // name.
  EXPECT_EQ(answer["title"], "New");
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_FALSE(fs::exists(music() / "New.mp3"));
}

}  // namespace
}  // namespace wc::library
