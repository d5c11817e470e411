// Playlists through the dispatcher: creation, copies into playlist folders, entries, order,
// and deletion that never reaches outside the playlist's own folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/app/harness.hpp"
#include "core/folders.hpp"
#include "core/sqlite.hpp"
#include "library/library.hpp"
#include "library/playlists.hpp"
#include "library_fixture.hpp"

namespace wc::library {
namespace {

namespace fs = std::filesystem;
using app::testing::Harness;
using nlohmann::json;
using wc::testing::write_file;

// Tests act through call, which sends a command to the dispatcher and gets back text starting with
// "ok:" or "err:". They check the outcome with the library's own functions and on disk. Where a
// state cannot be reached by a command, store, side_sql or a direct library call sets it up.
class PlaylistCommandsTest : public testing::LibraryTest {
 protected:
  // The answer is "ok:" followed by the new id, so the number starts at the fourth character.
  // After an error there is no number there and stoll throws, which ends the test.
  std::int64_t create(const std::string& name) {
    auto answer = h.call("create_playlist", {{"name", name}});
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    return std::stoll(answer.substr(3));
  }

  // Stores a row straight into the library, with no import and no real audio. The file is written
  // just when nothing is at that path, so one prepared by the test, or reached through a link,
  // keeps its contents. The text names the title, which lets a test recognise a copy by its bytes.
  // Without a path the row has no file.
  std::int64_t store(const std::string& title, std::optional<fs::path> file, std::string source = "library") {
    if (file && !fs::exists(*file)) write_file(*file, "audio of " + title);
    auto track = library_track_new(title, "Artist", "Album", 61.5, std::move(source), std::nullopt,
                                   file ? std::optional<std::string>(file->string()) : std::nullopt);
    track.genre = "Genre";
    return library_insert_track(track);
  }

  std::vector<PlaylistEntry> entries(std::int64_t playlist) { return library_playlist_entries(playlist); }

  std::string call(const std::string& command, json args) { return h.call(command, std::move(args)); }

  // Runs SQL the library itself never would, on a connection of its own.
  void side_sql(const char* sql) {
    library_list_tracks();
    auto db = SqliteDb::open(data() / "library.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(sql));
  }

  // The temporary root is a member of the base class, so it exists before the harness is built and
  // outlives it.
  Harness h;
};

// The name is trimmed before it is looked up or stored, so "  Mix  " and "Mix" are one playlist:
// the second call answers the first one's id and adds no row.
TEST_F(PlaylistCommandsTest, CreateTrimsTheNameMakesTheFolderAndReusesTheRow) {
  auto id = create("  Mix  ");
  EXPECT_TRUE(fs::is_directory(music() / "Mix"));
  EXPECT_EQ(create("Mix"), id);
  auto listed = json::parse(call("library_playlists", json::object()).substr(3));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Mix");
  EXPECT_EQ(listed[0]["entries"], json::array());
}

// An empty name or "." would mean the music folder itself and ".." its parent; three dots are
// refused too. The error carries the name as it was given, so ".." answers
// "err:PLAYLIST_NAME_INVALID: ..".
TEST_F(PlaylistCommandsTest, CreateRefusesNamesThatMakeNoFolderOfTheirOwn) {
  for (const char* name : {"", "   ", ".", "..", "..."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call("create_playlist", {{"name", name}}), "err:" + (Error{"PLAYLIST_NAME_INVALID", name}).text());
  }
  EXPECT_TRUE(library_list_playlists().empty());
}

TEST_F(PlaylistCommandsTest, CreateAnswersAnErrorWhenNoRowCanBeStored) {
  create("Earlier");  // the connection's last inserted id must not be answered
  // The trigger is stored in the database file, so it also stops inserts made over the library's
  // own connection.
  side_sql("CREATE TRIGGER refuse BEFORE INSERT ON playlists BEGIN SELECT RAISE(ABORT, 'no'); END;");
  EXPECT_EQ(call("create_playlist", {{"name", "Later"}}), "err:PLAYLIST_SAVE_FAILED: Later");
}

// Song.mp3 and Song (2).mp3 are taken in the playlist's folder, so the copy becomes Song (3).mp3;
// numbering starts at 2. The entry links to a new row for the copy, not to the track that was
// added.
TEST_F(PlaylistCommandsTest, AddingATrackCopiesItsFileUnderTheFirstFreeName) {
  auto playlist = create("Mix");
  write_file(music() / "Mix" / "Song.mp3", "other");
  write_file(music() / "Mix" / "Song (2).mp3", "other");
  auto song = store("Song", music() / "elsewhere" / "Song.mp3");

  EXPECT_EQ(call("add_track_to_playlist", {{"playlistId", playlist}, {"trackId", song}}), "ok:null");
  auto list = entries(playlist);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(list[0].track);
  const auto& copy = *list[0].track;
  EXPECT_EQ(copy.file_path, (music() / "Mix" / "Song (3).mp3").string());
  // The copy's source marks it as belonging to a playlist, which later lets the removal of its
  // last entry delete it. Its album becomes the playlist's name, while title and genre are carried
  // over from the original.
  EXPECT_EQ(copy.source, "playlist-file");
  EXPECT_EQ(copy.album, "Mix");
  EXPECT_EQ(copy.genre, "Genre");
  EXPECT_EQ(copy.title, "Song");
  EXPECT_EQ(list[0].title, "Song");
  EXPECT_EQ(list[0].duration, 61.5);
  EXPECT_EQ(list[0].sort_order, 0);
  EXPECT_EQ(wc::testing::read_file(*copy.file_path), "audio of Song");
  EXPECT_TRUE(fs::exists(music() / "elsewhere" / "Song.mp3"));
}

// Three cases make no copy: the file already lies in the playlist's folder, the track has no file,
// or its file is gone. The entry then links to the given track itself.
TEST_F(PlaylistCommandsTest, TracksThatAreNotCopiedAreLinkedThemselves) {
  auto playlist = create("Mix");
  auto inside = store("Inside", music() / "Mix" / "Inside.mp3");
  auto loose = store("Loose", std::nullopt);
  auto missing = store("Missing", music() / "gone.mp3");
  // store has just created the file, so it is removed again to leave a row whose path leads
  // nowhere.
  fs::remove(music() / "gone.mp3");
  for (auto id : {inside, loose, missing, loose})
    EXPECT_EQ(call("add_track_to_playlist", {{"playlistId", playlist}, {"trackId", id}}), "ok:null");
  std::vector<std::int64_t> linked;
  for (const auto& e : entries(playlist)) linked.push_back(e.linked_track_id.value_or(0));
  EXPECT_EQ(linked, (std::vector<std::int64_t>{inside, loose, missing}));  // the second add of loose adds nothing
  EXPECT_EQ(library_list_tracks().size(), 3u);                                // and nothing was copied
  // Unknown track, unknown playlist: nothing is stored.
  EXPECT_EQ(call("add_track_to_playlist", {{"playlistId", playlist}, {"trackId", 999}}), "ok:null");
  // An unknown id is answered with ok like a successful add, so the stored entries have to be
  // checked to see that nothing happened.
  EXPECT_EQ(call("add_track_to_playlist", {{"playlistId", 999}, {"trackId", loose}}), "ok:null");
  EXPECT_EQ(entries(playlist).size(), 3u);
  EXPECT_TRUE(entries(999).empty());
}

TEST_F(PlaylistCommandsTest, WhenNoNameIsFreeTheTrackItselfIsLinked) {
  auto playlist = create("Mix");
  write_file(music() / "Mix" / "Song.mp3", "");
  // Together with Song.mp3 this takes 999 names, up to Song (999).mp3. The search for a free name
  // gives up there, and the track is linked without a copy instead of the add being lost.
  for (int n = 2; n <= 999; ++n) write_file(music() / "Mix" / ("Song (" + std::to_string(n) + ").mp3"), "");
  auto song = store("Song", music() / "Song.mp3");
  call("add_track_to_playlist", {{"playlistId", playlist}, {"trackId", song}});
  auto list = entries(playlist);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].linked_track_id, song);
  EXPECT_EQ(library_list_tracks().size(), 1u);
}

// A copy is deleted when three things hold: its source is a playlist file, the entry removed was
// the last one linked to it, and it lies in the folder of that entry's playlist. The steps below
// break the second condition, then the third, and finally meet them all.
TEST_F(PlaylistCommandsTest, RemovingTheLastEntryOfACopyDeletesTheCopy) {
  auto mix = create("Mix");
  auto song = store("Song", music() / "Song.mp3");
  call("add_track_to_playlist", {{"playlistId", mix}, {"trackId", song}});
  auto copy = *entries(mix)[0].linked_track_id;
  // A second entry of another playlist linked to the same copy keeps it alive once.
  auto other = create("Other");
  // Stored directly, because the command would make another copy: the file lies in Mix and not in
  // Other.
  library_add_playlist_entry(other, "Song", "", 1, std::nullopt, copy);
  auto copy_path = *library_track_by_id(copy)->file_path;

  EXPECT_EQ(call("remove_entry", {{"entryId", entries(mix)[0].id}}), "ok:null");
  EXPECT_TRUE(fs::exists(copy_path));
  EXPECT_TRUE(library_track_by_id(copy));

  // The last entry lies in another playlist, whose folder does not hold the copy: kept.
  call("remove_entry", {{"entryId", entries(other)[0].id}});
  EXPECT_TRUE(fs::exists(copy_path));

  // Mix holds the one remaining link again, so removing it deletes both the file and its row. The
  // original Song.mp3 was a separate file and stays.
  call("add_track_to_playlist", {{"playlistId", mix}, {"trackId", copy}});  // already in Mix: linked itself
  call("remove_entry", {{"entryId", entries(mix)[0].id}});
  EXPECT_FALSE(fs::exists(copy_path));
  EXPECT_FALSE(library_track_by_id(copy));
  EXPECT_TRUE(fs::exists(music() / "Song.mp3"));
}

// The file lies in the playlist's folder and loses its last entry, as a copy would, but its source
// is "library". The source decides here, so neither file nor row is deleted.
TEST_F(PlaylistCommandsTest, RemovingAnEntryOfALibraryTrackNeverDeletesAFile) {
  auto mix = create("Mix");
  auto own = store("Own", music() / "Mix" / "Own.mp3");  // a "library" track inside the folder
  call("add_track_to_playlist", {{"playlistId", mix}, {"trackId", own}});
  call("remove_entry", {{"entryId", entries(mix)[0].id}});
  EXPECT_TRUE(fs::exists(music() / "Mix" / "Own.mp3"));
  EXPECT_TRUE(library_track_by_id(own));
  EXPECT_EQ(call("remove_entry", {{"entryId", 12345}}), "ok:null");
}

// The entries start as a 0, b 1, c 2. Each listed id gets its position in the list, so c becomes
// 0, a 1 and b 3. Position 2 falls to the entry of the other playlist, which is skipped and leaves
// a gap.
TEST_F(PlaylistCommandsTest, ReorderSetsTheOrderOfTheListedEntriesOnly) {
  auto mix = create("Mix");
  auto other = create("Other");
  for (const char* title : {"a", "b", "c"})
    call("add_youtube_entry", {{"playlistId", mix},
                               {"videoId", std::string("v") + title},
                               {"title", title},
                               {"artist", "x"},
                               {"duration", 2.5}});
  call("add_youtube_entry", {{"playlistId", other}, {"videoId", "o"}, {"title", "o"}, {"artist", ""}, {"duration", 1}});
  auto e = entries(mix);
  auto foreign = entries(other)[0];
  EXPECT_EQ(call("reorder_entries", {{"playlistId", mix}, {"orderedIds", {e[2].id, e[0].id, foreign.id, e[1].id}}}),
            "ok:null");
  // A new entry goes behind the highest order and not behind the number of entries: with 0, 1 and
  // 3 in use it gets 4. Counting the three entries would give 3, which b already has.
  call("add_youtube_entry", {{"playlistId", mix}, {"videoId", "vd"}, {"title", "d"}, {"artist", ""}, {"duration", 0}});
  std::vector<std::pair<std::string, std::int64_t>> order;
  for (const auto& entry : entries(mix)) order.emplace_back(entry.title, entry.sort_order);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::int64_t>>{{"c", 0}, {"a", 1}, {"b", 3}, {"d", 4}}));
  EXPECT_EQ(entries(other)[0].sort_order, 0);  // another playlist's entry is not touched
  // One element of the wrong type refuses the whole command, and the message counts positions from
  // 0, so the "2" is at index 1.
  EXPECT_EQ(call("reorder_entries", {{"playlistId", mix}, {"orderedIds", {1, "2"}}}),
            "err:invalid args `orderedIds` for command `reorder_entries`: "
            "invalid type: string \"2\", expected int64 at index 1");
}

TEST_F(PlaylistCommandsTest, PlaylistsAnswerTheirEntriesWithTheLinkedTracks) {
  auto mix = create("Mix");
  auto inside = store("Inside", music() / "Mix" / "Inside.mp3");
  call("add_track_to_playlist", {{"playlistId", mix}, {"trackId", inside}});
  call("add_youtube_entry",
       {{"playlistId", mix}, {"videoId", "abc"}, {"title", "Video"}, {"artist", "V"}, {"duration", 3}});
  auto playlist = library_list_playlists().at(0);
  // Both sides are parsed before they are compared, so this checks the values and not the order of
  // the keys.
  auto expected = json::array({json::parse(playlist_json(playlist).dump())});
  EXPECT_EQ(json::parse(call("library_playlists", json::object()).substr(3)), expected);
  auto first = expected[0]["entries"][0];
  EXPECT_EQ(first["track"]["id"], inside);
  EXPECT_EQ(expected[0]["entries"][1]["youtubeVideoId"], "abc");
  EXPECT_TRUE(expected[0]["entries"][1]["track"].is_null());
  EXPECT_TRUE(expected[0]["entries"][1]["linkedTrackId"].is_null());

  // A deleted track leaves its entry, unlinked.
  library_delete_track_row(inside);
  auto after = entries(mix);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_FALSE(after[0].linked_track_id);
  EXPECT_FALSE(after[0].track);
}

// Deleting goes by where a file lies. In.mp3 and Deep.mp3 both go although one is a playlist file
// and the other a library track, unlike the removal of a single entry, which looks at the source.
// "Mix 2" and "Mixtape.mp3" merely begin with the same letters and must stay.
TEST_F(PlaylistCommandsTest, DeletingAPlaylistRemovesItsFolderAndTheRowsOfItsFiles) {
  auto mix = create("Mix");
  auto other = create("Other");
  auto in_mix = store("In", music() / "Mix" / "In.mp3", "playlist-file");
  auto deeper = store("Deep", music() / "Mix" / "Live" / "Deep.mp3");
  auto in_mix2 = store("Two", music() / "Mix 2" / "Two.mp3");
  auto beside = store("Tape", music() / "Mixtape.mp3");
  // An entry of another playlist that links to a file about to be deleted; it has to remain there,
  // without its link.
  library_add_playlist_entry(other, "In", "", 1, std::nullopt, in_mix);

  EXPECT_EQ(call("delete_playlist", {{"id", mix}, {"name", "Mix"}}), "ok:null");
  EXPECT_FALSE(fs::exists(music() / "Mix"));
  EXPECT_FALSE(library_track_by_id(in_mix));
  EXPECT_FALSE(library_track_by_id(deeper));
  EXPECT_TRUE(library_track_by_id(in_mix2));
  EXPECT_TRUE(library_track_by_id(beside));
  EXPECT_TRUE(fs::exists(music() / "Mix 2" / "Two.mp3"));
  EXPECT_EQ(library_list_playlists().size(), 1u);
  auto left = entries(other);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(left[0].linked_track_id);
}

// Files are removed because the library has a row for them, not because they are in the folder.
// cover.jpg has no row, so it stays and the folder with it. The playlist's own row goes all the
// same.
TEST_F(PlaylistCommandsTest, DeletingKeepsFilesThatAreNotLibraryRowsAndNeverFollowsLinks) {
  auto mix = create("Mix");
  store("In", music() / "Mix" / "In.mp3");
  write_file(music() / "Mix" / "cover.jpg", "picture");
  // A subfolder that is a link to a folder outside, with a library file behind it.
  write_file(root_.path() / "outside" / "Far.mp3", "far");
  fs::create_directory_symlink(root_.path() / "outside", music() / "Mix" / "linked");
  // The path seems to lie inside Mix, but the link leads out of it. Comparing path text alone
  // would delete Far.mp3 in the outside folder; both the file and its row must stay.
  auto far = store("Far", music() / "Mix" / "linked" / "Far.mp3");

  call("delete_playlist", {{"id", mix}, {"name", "Mix"}});
  EXPECT_FALSE(fs::exists(music() / "Mix" / "In.mp3"));
  EXPECT_TRUE(fs::exists(music() / "Mix" / "cover.jpg"));
  EXPECT_TRUE(fs::exists(root_.path() / "outside" / "Far.mp3"));
  EXPECT_TRUE(library_track_by_id(far));
  EXPECT_TRUE(library_list_playlists().empty());
}

// Here the playlist's folder is itself a link, set up before the playlist is created. Deleting
// removes the playlist's row but neither the link nor what lies behind it, and the track's row
// stays since its file does.
TEST_F(PlaylistCommandsTest, APlaylistFolderThatIsALinkIsNotEntered) {
  write_file(root_.path() / "elsewhere" / "Keep.mp3", "keep");
  fs::create_directories(music());
  fs::create_directory_symlink(root_.path() / "elsewhere", music() / "Linked");
  auto linked = create("Linked");
  auto keep = store("Keep", music() / "Linked" / "Keep.mp3");
  call("delete_playlist", {{"id", linked}, {"name", "Linked"}});
  EXPECT_TRUE(fs::exists(root_.path() / "elsewhere" / "Keep.mp3"));
  EXPECT_TRUE(fs::is_symlink(music() / "Linked"));
  EXPECT_TRUE(library_track_by_id(keep));
  EXPECT_TRUE(library_list_playlists().empty());
}

TEST_F(PlaylistCommandsTest, DotNamesNeverReachTheMusicFolderOrItsParent) {
  // Joined to the music folder, the name ".." would give the folder that holds this file.
  auto sibling = root_.path() / "Music" / "Sibling.mp3";  // beside the music folder
  store("Sibling", sibling);
  auto top = store("Top", music() / "Top.mp3");
  auto mix = create("Mix");
  auto in_mix = store("In", music() / "Mix" / "In.mp3");
  // Legacy rows whose names make no folder of their own.
  side_sql("INSERT INTO playlists (name, date_created) VALUES ('..', 1), ('.', 1), ('', 1);");
  for (const auto& playlist : library_list_playlists()) {
    if (playlist.name == "Mix") continue;
    EXPECT_EQ(call("delete_playlist", {{"id", playlist.id}, {"name", playlist.name}}), "ok:null");
  }
  // The caller's name is not used: Mix stays whole when asked with "..".
  for (const char* name : {"..", ".", ""}) {
    // No playlist has the id 999, so the command does nothing and still answers ok. If it built a
    // folder from the name sent along, the files checked below would be lost.
    EXPECT_EQ(call("delete_playlist", {{"id", 999}, {"name", name}}), "ok:null");
  }
  EXPECT_TRUE(fs::exists(sibling));
  EXPECT_TRUE(fs::exists(music() / "Top.mp3"));
  EXPECT_TRUE(fs::exists(music() / "Mix" / "In.mp3"));
  EXPECT_TRUE(library_track_by_id(top));
  EXPECT_TRUE(library_track_by_id(in_mix));
  EXPECT_EQ(library_list_tracks().size(), 3u);
  ASSERT_EQ(library_list_playlists().size(), 1u);
  // The id picks the row and the row's stored name picks the folder, so Mix is deleted although
  // the caller says "..".
  call("delete_playlist", {{"id", mix}, {"name", ".."}});
  EXPECT_FALSE(fs::exists(music() / "Mix"));  // the stored name decides
  EXPECT_TRUE(fs::exists(music() / "Top.mp3"));
  EXPECT_TRUE(fs::exists(sibling));
}

// Playlists may bear names that lead to folders the application uses for itself. RADIO and
// aufnahmen are there to show that a different case does not get round the protection. The
// playlist rows are deleted, while the files and their track rows stay.
TEST_F(PlaylistCommandsTest, TheRadioRecordingsAndConvertedFoldersAreNeverRemoved) {
  auto radio = store("R", default_radio_dir() / "r.mp3");
  auto recorded = store("A", recordings_dir() / "a.mp3");
  auto converted = store("K", converted_dir() / "k.mp3");
  side_sql("INSERT INTO playlists (name, date_created) VALUES ('Radio', 1), ('RADIO', 2), ('aufnahmen', 3), "
           "('Konvertiert', 4);");
  for (const auto& playlist : library_list_playlists())
    call("delete_playlist", {{"id", playlist.id}, {"name", playlist.name}});
  EXPECT_TRUE(library_list_playlists().empty());
  for (auto id : {radio, recorded, converted}) EXPECT_TRUE(library_track_by_id(id));
  EXPECT_TRUE(fs::exists(default_radio_dir() / "r.mp3"));
  EXPECT_TRUE(fs::exists(recordings_dir() / "a.mp3"));
  EXPECT_TRUE(fs::exists(converted_dir() / "k.mp3"));
}

// The entries are stored directly, since the add command does not link the same track twice.
// Cleanup keeps the first of two entries with the same linked track. Entries without a linked
// track are not compared, so v1 and v2 both stay although they share a video id.
TEST_F(PlaylistCommandsTest, CleanupDropsRepeatedLinksButKeepsVideoEntries) {
  auto mix = create("Mix");
  auto song = store("Song", std::nullopt);
  auto first = library_add_playlist_entry(mix, "s", "", 1, std::nullopt, song);
  auto repeated = library_add_playlist_entry(mix, "s", "", 1, std::nullopt, song);
  auto v1 = library_add_playlist_entry(mix, "v", "", 1, std::string("same"), std::nullopt);
  auto v2 = library_add_playlist_entry(mix, "v", "", 1, std::string("same"), std::nullopt);
  // Each id is optional and empty when the insert was refused, so they are checked before being
  // dereferenced below.
  ASSERT_TRUE(first && repeated && v1 && v2);
  library_cleanup_playlist_entries();
  std::vector<std::int64_t> ids;
  for (const auto& e : entries(mix)) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{*first, *v1, *v2}));
  // An entry for a playlist that does not exist is refused and answers no id.
  EXPECT_FALSE(library_add_playlist_entry(999, "x", "", 1, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace wc::library
