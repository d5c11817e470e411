// library.sqlite: the schema, the shared track operations and the row reading rules.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

#include "core/sqlite.hpp"
#include "library/database.hpp"
#include "library/library.hpp"
#include "library_fixture.hpp"
#include "shell/events.hpp"

namespace wc::library {
namespace {

namespace fs = std::filesystem;

// Whole seconds since the epoch, the unit of date_added. The fraction is cut off, so a reading
// taken before a store compares as less than or equal to the stored date, and the tests use
// EXPECT_GE rather than equality.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class LibraryDatabaseTest : public testing::LibraryTest {
 protected:
  // A second connection to the same file, for what the library itself never does.
  SqliteDb side() {
    library_list_tracks();  // the library opens (and lays out) the file first
    auto db = SqliteDb::open(data() / "library.sqlite");
    // Only EXPECT is possible here: the ASSERT macros return without a value, which a function
    // returning a SqliteDb cannot do.
    EXPECT_TRUE(db);
    return std::move(*db);
  }

  // Names come back sorted, so callers can compare them with a literal list. The sqlite_ filter
  // drops the engine's own objects, such as the sqlite_sequence table that AUTOINCREMENT brings.
  // `type` is pasted into the SQL, so it has to be a plain word like table or index. A statement
  // that fails ends the list early instead of reporting an error.
  static std::vector<std::string> names(SqliteDb& db, const char* type) {
    auto statement = db.prepare(std::string("SELECT name FROM sqlite_master WHERE type='") + type +
                                "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    std::vector<std::string> out;
    while (statement && statement->step().value_or(false)) out.push_back(statement->column_text(0));
    return out;
  }

  static std::string pragma(SqliteDb& db, const char* name) {
    auto statement = db.prepare(std::string("PRAGMA ") + name);
    if (!statement || !statement->step().value_or(false)) return "?";
    return statement->column_type(0) == SqliteType::text ? statement->column_text(0)
                                                         : std::to_string(statement->column_int64(0));
  }
};

TEST_F(LibraryDatabaseTest, CreatesTheTablesIndexesAndSettings) {
  auto db = side();
  EXPECT_EQ(names(db, "table"), (std::vector<std::string>{"playlist_entries", "playlists", "tracks"}));
  EXPECT_EQ(names(db, "index"),
            (std::vector<std::string>{"idx_entries_linked_track", "idx_entries_playlist", "idx_playlists_name",
                                      "idx_tracks_added", "idx_tracks_path"}));
  // WAL mode is recorded in the database file itself, which is why this second connection sees it
  // too.
  EXPECT_EQ(pragma(db, "journal_mode"), "wal");
  // Connection settings belong to a connection: read them through the library's own.
  auto hold = hold_library();
  ASSERT_TRUE(hold.db);
  EXPECT_EQ(pragma(*hold.db, "foreign_keys"), "1");
  EXPECT_EQ(pragma(*hold.db, "synchronous"), "1");  // NORMAL
}

TEST_F(LibraryDatabaseTest, AnExistingFileGetsWhatItLacksAndKeepsItsRows) {
  auto file = root_.path() / "old.sqlite";
  {
    // The inner scope destroys this connection before the library opens the same file.
    auto db = SqliteDb::open(file);
    ASSERT_TRUE(db);
    // Only the tracks table exists, with its twelve columns and one row. The playlist tables and
    // the indexes are what reopening has to add without touching that row.
    ASSERT_TRUE(db->exec(
        "CREATE TABLE tracks (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL DEFAULT '', artist TEXT NOT "
        "NULL DEFAULT '', album TEXT NOT NULL DEFAULT '', duration REAL NOT NULL DEFAULT 0, date_added INTEGER NOT "
        "NULL DEFAULT 0, is_favorite INTEGER NOT NULL DEFAULT 0, genre TEXT NOT NULL DEFAULT '', play_count INTEGER "
        "NOT NULL DEFAULT 0, source TEXT NOT NULL DEFAULT 'library', station TEXT, file_path TEXT);"
        "INSERT INTO tracks (title, date_added) VALUES ('Old', 5);"));
  }
  ASSERT_TRUE(library_reopen_at(file));
  auto tracks = library_list_tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].title, "Old");
  auto db = SqliteDb::open(file);
  ASSERT_TRUE(db);
  EXPECT_EQ(names(*db, "table"), (std::vector<std::string>{"playlist_entries", "playlists", "tracks"}));
  // The same five indexes that a newly created file gets.
  EXPECT_EQ(names(*db, "index").size(), 5u);
}

TEST_F(LibraryDatabaseTest, AFileThatCannotBeOpenedLeavesTheLibraryEmptyAndSilent) {
  // SQLite cannot open a directory as a database file, so this fails whatever rights the test runs
  // with.
  auto folder = root_.path() / "a-folder";
  fs::create_directories(folder);
  auto opened = library_reopen_at(folder);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().detail.starts_with("Mediathek-Datenbank konnte nicht geöffnet werden"))
      << opened.error().detail;
  // The failure handed back by the reopen stays readable afterwards, for callers that come later.
  EXPECT_EQ(library_open_failure(), opened.error());
  EXPECT_TRUE(library_list_tracks().empty());
  // Without a database the calls still answer: lists are empty, a store gives id 0 and a lookup
  // gives no value.
  EXPECT_EQ(library_add_or_update_track(library_track_new("t", "", "", 1, "library", {}, "/m/a.mp3")), 0);
  EXPECT_FALSE(library_track_by_id(1));
}

TEST_F(LibraryDatabaseTest, StoringAKnownPathUpdatesTheRowAndKeepsWhatTheUserMade) {
  auto first = library_track_new("Song", "Artist", "Album", 100, "radio", std::string("Station"), "/m/Song.mp3");
  // A date far from the present, so that the checks below can tell the kept date from the second
  // record's creation time.
  first.date_added = 1000;
  first.genre = "Jazz";
  auto id = library_add_or_update_track(first);
  ASSERT_NE(id, 0);
  // Favourite and play count are set through their own calls after the row exists. The second
  // record carries false and 0 for them, which would show if the update copied every field.
  library_set_favorite(id, true);
  library_bump_play_count(id);
  library_bump_play_count(id);

  auto second = library_track_new("New", "Other", "Best of", 200, "library", std::nullopt, "/m/Song.mp3");
  second.genre = "Pop";
  // The path decides which row is meant: the same path gives the same id, although all the other
  // text differs.
  EXPECT_EQ(library_add_or_update_track(second), id);

  auto stored = library_track_by_id(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->title, "New");
  EXPECT_EQ(stored->artist, "Other");
  EXPECT_EQ(stored->album, "Best of");
  EXPECT_EQ(stored->duration, 200);
  EXPECT_EQ(stored->source, "library");
  EXPECT_EQ(stored->station, std::nullopt);  // an absent station clears the stored one
  // From here on the first record's values count: 1000 instead of now, Jazz instead of Pop, two
  // plays instead of 0. The fields checked above follow the second record.
  EXPECT_EQ(stored->date_added, 1000);
  EXPECT_EQ(stored->genre, "Jazz");
  EXPECT_EQ(stored->play_count, 2);
  EXPECT_TRUE(stored->is_favorite);
  EXPECT_EQ(library_list_tracks().size(), 1u);
}

TEST_F(LibraryDatabaseTest, RecordsWithoutPathAndPathsDifferingInCaseAreRowsOfTheirOwn) {
  auto loose = library_track_new("Same", "", "", 1, "library", std::nullopt, std::nullopt);
  // A unique index in SQLite treats NULLs as different from each other, so the same record without
  // a path can be stored twice and gets two ids.
  auto a = library_add_or_update_track(loose);
  auto b = library_add_or_update_track(loose);
  // These paths differ in one letter's case only. They must stay two files, as they are on a
  // case-sensitive file system.
  auto upper = library_add_or_update_track(library_track_new("U", "", "", 1, "library", {}, "/m/Song.mp3"));
  auto lower = library_add_or_update_track(library_track_new("L", "", "", 1, "library", {}, "/m/song.mp3"));
  EXPECT_NE(a, b);
  EXPECT_NE(upper, lower);
  // Two rows without a path plus the two spellings.
  EXPECT_EQ(library_list_tracks().size(), 4u);
  EXPECT_EQ(library_track_by_path("/m/song.mp3")->title, "L");
  EXPECT_EQ(library_track_by_path("/m/Song.mp3")->title, "U");
}

TEST_F(LibraryDatabaseTest, InsertKeepsAGivenDateAndAnswersTheRowThatHoldsThePath) {
  auto dated = library_track_new("a", "", "", 1, "library", {}, "/m/a.mp3");
  dated.date_added = 42;
  auto undated = library_track_new("b", "", "", 1, "library", {}, "/m/b.mp3");
  // library_track_new fills in the current time, so the date is set to 0 by hand to reach the case
  // where the insert stamps the row itself.
  undated.date_added = 0;
  auto before = now_seconds();
  auto a = library_insert_track(dated);
  auto b = library_insert_track(undated);
  EXPECT_EQ(library_track_by_id(a)->date_added, 42);
  EXPECT_GE(library_track_by_id(b)->date_added, before);
  // The unique path index refuses the second row; the first one answers.
  EXPECT_EQ(library_insert_track(library_track_new("again", "", "", 1, "library", {}, "/m/a.mp3")), a);
  // The refused insert changed nothing: the title is still "a". This is the difference from
  // library_add_or_update_track, which would have overwritten it.
  EXPECT_EQ(library_track_by_id(a)->title, "a");
}

TEST_F(LibraryDatabaseTest, AnInsertTheDatabaseRefusesAnswersZero) {
  auto db = side();
  // A trigger is part of the file's schema, so one created on this connection also stops inserts
  // made on the library's connection.
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON tracks BEGIN SELECT RAISE(ABORT, 'no'); END;"));
  // Unlike a path that is already taken, there is no existing row to answer with here, so both
  // ways of storing give 0.
  EXPECT_EQ(library_insert_track(library_track_new("x", "", "", 1, "library", {}, std::nullopt)), 0);
  EXPECT_EQ(library_add_or_update_track(library_track_new("x", "", "", 1, "library", {}, "/m/x.mp3")), 0);
}

TEST_F(LibraryDatabaseTest, ABatchReachesTheFileWhenItEndsAndAFailedOneLeavesNoTransactionOpen) {
  // A separate connection sees committed rows only. Counting through it shows when a batch really
  // commits; the library's own connection would see its pending rows at once.
  auto db = side();
  auto stored = [&] {
    // Prepared anew for each count, so that every call reads the current state. A failed query
    // gives -1, which no real count can equal.
    auto count = db.prepare("SELECT COUNT(*) FROM tracks");
    return count && count->step().value_or(false) ? count->column_int64(0) : -1;
  };
  {
    LibraryBatch batch;
    library_insert_track(library_track_new("a", "", "", 1, "library", {}, "/m/a.mp3"));
    {
      LibraryBatch inner;  // inside another batch: the outer one commits
      library_insert_track(library_track_new("b", "", "", 1, "library", {}, "/m/b.mp3"));
    }
    // The inner batch has ended but the outer one is still open, so neither row is visible from
    // outside yet.
    EXPECT_EQ(stored(), 0);
  }
  // Ending the outer batch commits both rows together.
  EXPECT_EQ(stored(), 2);

  // A deferred rule broken inside the batch makes its commit fail: the batch is dropped, and
  // what is written afterwards commits as it runs instead of joining a transaction left open.
  ASSERT_TRUE(db.exec("CREATE TABLE refs (track INTEGER REFERENCES tracks(id) DEFERRABLE INITIALLY DEFERRED);"
                      "CREATE TRIGGER broken AFTER INSERT ON tracks WHEN NEW.title = 'broken' "
                      "BEGIN INSERT INTO refs VALUES (-1); END;"));
  {
    LibraryBatch batch;
    // The trigger adds a reference to track -1, which does not exist. Because the rule is
    // deferred, the insert itself succeeds and returns a real id; the violation only counts when
    // the batch commits.
    EXPECT_NE(library_insert_track(library_track_new("broken", "", "", 1, "library", {}, "/m/c.mp3")), 0);
  }
  // The id returned above no longer leads to a row, since the whole batch was dropped. An id
  // obtained inside a batch is therefore only final once the batch has committed.
  EXPECT_FALSE(library_track_by_path("/m/c.mp3"));
  library_insert_track(library_track_new("d", "", "", 1, "library", {}, "/m/d.mp3"));
  // Two rows from the first batch plus "d". The other connection sees "d" at once, which proves
  // that no transaction was left open.
  EXPECT_EQ(stored(), 3);
}

TEST_F(LibraryDatabaseTest, ListsNewestFirstAndSkipsRowsItCannotRead) {
  // Equal dates leave the order to the tie rule. The rows get the ids 1, 2 and 3 in this order,
  // which the lookups at the end rely on.
  for (const char* title : {"one", "two", "three"}) {
    auto track = library_track_new(title, "", "", 1, "library", {}, std::nullopt);
    track.date_added = 500;
    library_insert_track(track);
  }
  auto newest = library_track_new("newest", "", "", 1, "library", {}, std::nullopt);
  newest.date_added = 900;
  library_insert_track(newest);
  auto db = side();
  // The side connection writes what the library would not: a favourite flag of 2, and a title
  // whose single byte FF is not valid UTF-8.
  ASSERT_TRUE(db.exec("UPDATE tracks SET is_favorite = 2 WHERE title = 'one';"
                      "UPDATE tracks SET title = CAST(X'FF' AS TEXT) WHERE title = 'two';"));
  std::vector<std::string> titles;
  for (const auto& t : library_list_tracks()) titles.push_back(t.title);
  // 900 comes before 500, and among equal dates the later row comes first, so "three" precedes
  // "one". The row "two" is left out and does not spoil the rest of the list.
  EXPECT_EQ(titles, (std::vector<std::string>{"newest", "three", "one"}));
  // A flag of 2 reads as true. The unreadable title makes row 2 absent for the lookup by id as
  // well, though it is still in the table.
  EXPECT_TRUE(library_track_by_id(1)->is_favorite);
  EXPECT_FALSE(library_track_by_id(2));
}

TEST_F(LibraryDatabaseTest, TextUpdatesAndDurationsChangeOnlyWhatTheyName) {
  auto id = library_insert_track(library_track_new("t", "a", "b", 1, "library", {}, "/m/t.mp3"));
  // An absent argument means leave as it is: the artist stays "a", while title and album are
  // replaced.
  library_update_track_text(id, "T2", std::nullopt, std::string("B2"));
  // 12.5 has an exact binary form, so it can be compared with plain equality after the round trip
  // through the database.
  library_set_track_duration(id, 12.5);
  auto track = library_track_by_id(id);
  EXPECT_EQ(track->title, "T2");
  EXPECT_EQ(track->artist, "a");
  EXPECT_EQ(track->album, "B2");
  EXPECT_EQ(track->duration, 12.5);
  // Another row's path is refused; the row keeps its own.
  library_insert_track(library_track_new("u", "", "", 1, "library", {}, "/m/u.mp3"));
  EXPECT_FALSE(update_track_file_path(id, "/m/u.mp3"));
  EXPECT_EQ(library_track_by_id(id)->file_path, "/m/t.mp3");
}

TEST(LibraryTrackJson, WritesTheTwelveKeysInOrderWithNullsForAbsentValues) {
  LibraryTrack track;
  track.id = 7;
  track.title = "Tïtle \"q\"";
  track.duration = 1.5;
  track.date_added = 99;
  // Comparing the dumped text checks the order of the keys too, which comparing parsed values
  // would not.
  EXPECT_EQ(write_library_track_json(track).dump(),
            R"({"id":7,"title":"Tïtle \"q\"","artist":"","album":"","duration":1.5,"dateAdded":99,)"
            R"("isFavorite":false,"genre":"","playCount":0,"source":"library","station":null,"filePath":null})");
  // JSON has no NaN, so a duration that is not a number is written as null.
  track.duration = std::nan("");
  EXPECT_TRUE(write_library_track_json(track)["duration"].is_null());
  EXPECT_EQ(optional_track_to_json(std::nullopt).dump(), "null");
}

TEST(LibraryTrackNew, IsANewRecordOfNow) {
  auto before = now_seconds();
  auto track = library_track_new("t", "a", "b", 3, "radio", std::string("S"), std::string("/x.mp3"));
  EXPECT_EQ(track.id, 0);
  // The clock may tick between the two readings, so the date is only required not to be earlier.
  EXPECT_GE(track.date_added, before);
  EXPECT_EQ(track.genre, "");
  EXPECT_EQ(track.play_count, 0);
  EXPECT_FALSE(track.is_favorite);
  EXPECT_EQ(track.station, "S");
}

TEST(EmitLibraryChanged, SendsNullToEveryWindow) {
  shell::EventHub events;
  std::vector<shell::EventMessage> seen;
  events.subscribe_window("main", [&](const shell::EventMessage& m) { seen.push_back(m); });
  emit_library_changed(events);
  // The count is read straight after the emit, so this relies on the hub calling its subscribers
  // before emit_library_changed returns.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "library-changed");
  EXPECT_TRUE(seen[0].payload.is_null());
  // An event without a target is not limited to one window.
  EXPECT_FALSE(seen[0].target);
}

}  // namespace
}  // namespace wc::library
