// The favourites: the exact file, what loading keeps and what it moves aside, the move
// rule, and the change sequence (written and announced only on a change).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "fixtures.hpp"
#include "stations/codes.hpp"
#include "stations/favorites.hpp"
#include "testing/temp_root.hpp"

namespace wc::stations {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;
using testing::ids_of;
using testing::station;
using wc::testing::read_file;
using wc::testing::TempRoot;
using wc::testing::write_file;

// Checks favourite stations at three levels: the file text and what loading makes of it, the
// reordering of a plain list, and the store that ties both to change events. Toggle, remove and
// move act on the store's in-memory list; a real change is written out as the whole list and
// announced on the hub, and a call that changes nothing does neither. The store reads its file
// once, at first use, so a file prepared for a test must exist before that. Most store tests
// reload the file from disk to compare it with memory.
std::vector<Station> golden_list() {
  auto a = station("9617a958-0601-11e8-ae97-52543be04c81", "FM4 \"Live\"", "https://stream.example/fm4.mp3");
  a.country = "\xC3\x96sterreich";
  a.bitrate = 128;
  a.codec = "MP3";
  a.favicon = "https://logo.example/fm4.png";
  a.geoLat = 48.2082;
  a.geoLong = 16.3738;
  auto b = station("b", " Padded ", "http://b.example/");
  b.favicon = std::nullopt;
  b.geoLong = -0.5;
  auto c = station("c", "C", "http://c.example/");
  c.country = "DE";
  c.bitrate = 64;
  c.codec = "AAC+";
  c.favicon = "";
  c.geoLat = std::numeric_limits<double>::quiet_NaN();
  return {a, b, c};
}

TEST(FavoritesFile, IsWrittenByteForByteAndReadsBack) {
  TempRoot root;
  const char* source = std::getenv("WAVECASK_SOURCE_DIR");
  // Stops here when the variable is unset, because building a path from a null pointer is
  // undefined.
  ASSERT_NE(source, nullptr);
  const auto golden = read_file(fs::path(source) / "tests/stations/golden/favorites.json");
  ASSERT_FALSE(golden.empty());

  const auto file = root.path() / "favorites.json";
  save_favorite_stations(file, golden_list());
  EXPECT_EQ(read_file(file), golden);
  // The text goes through a ".tmp" sibling first, and a successful save must not leave it behind.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  // Pins the layout for an empty list: two-space indent, "stations" before "version", and no
  // newline at the end.
  EXPECT_EQ(favorites_file_text({}), "{\n  \"stations\": [],\n  \"version\": 1\n}");

  // Names come back trimmed and a latitude that was not a number comes back absent.
  auto expected = golden_list();
  expected[1].name = "Padded";
  // An empty favicon is written as it is but read back as absent, so "" and no value are the same
  // after a reload.
  expected[2].favicon.reset();
  // JSON has no NaN, so the value cannot survive the file. Resetting it also keeps the comparison
  // possible, as NaN is not equal to itself.
  expected[2].geoLat.reset();
  auto loaded = load_favorite_stations(file);
  // Has to be an ASSERT, since the loop below indexes three elements.
  ASSERT_EQ(loaded.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(station_eq(loaded[i], expected[i])) << i;
}

TEST(FavoritesFile, LoadingKeepsUsableEntriesAndMovesUnusableFilesAside) {
  struct Case {
    std::string content;
    std::vector<std::string> ids;  // what loads
    bool set_aside;
  };
  // x has just "url" and y just "url_resolved", so either field alone is enough for an address.
  const std::string two = R"([{"stationuuid":"x","name":"X","url":"u"},{"stationuuid":"y","name":"Y","url_resolved":"v"}])";
  // Whether a file is moved aside depends on the text as a whole: it must be valid UTF-8 and JSON,
  // and be an array or an object with a "stations" array. Bad entries inside a good list are
  // dropped and the file stays. So "[]" is kept while an empty file goes aside, and a single \xFF
  // byte costs the whole file.
  const std::vector<Case> cases = {
      {two, {"x", "y"}, false},
      {R"({"version":7,"stations":[{"stationuuid":"x","name":"X","url_resolved":"u"}],"more":1})", {"x"}, false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + two, {"x", "y"}, false},
      {"[]", {}, false},
      // Entries without a usable id, name or address are dropped; so are later duplicates.
      {R"([{"stationuuid":"x","name":"X","url":"u"},{"stationuuid":"x","name":"Again","url":"u"},
           {"stationuuid":"","name":"N","url":"u"},{"name":"N","url":"u"},{"stationuuid":"b","name":" \t ","url":"u"},
           {"stationuuid":"c","name":"C","url_resolved":"","url":""},{"stationuuid":"d","name":"D"},7,"s",
           {"stationuuid":"e","name":"E","url_resolved":"","url":"fallback"}])",
       {"x", "e"}, false},
      {R"("just text")", {}, true},
      {R"({"other":[]})", {}, true},
      {R"({"stations":{}})", {}, true},
      {"[] trailing", {}, true},
      {"[{\"stationuuid\":\"x\",\"name\":\"\xFF\",\"url\":\"u\"}]", {}, true},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    // A new root for each row, with an older aside copy in place, so a move must also replace what
    // is already there.
    testing::StoreFileCase files("favorites", c.content);
    // Loading does the moving, so it has to run before the outcome is read.
    EXPECT_EQ(ids_of(load_favorite_stations(files.file())), c.ids) << c.content;
    EXPECT_EQ(files.outcome(), c.set_aside ? "aside" : "kept") << c.content;
  }
}

TEST(FavoritesFile, EntriesAreMappedLikeDirectoryAnswers) {
  TempRoot root;
  const auto file = root.path() / "favorites.json";
  write_file(file, R"([
    {"stationuuid":"a","name":" \n Rock FM \u00a0","url_resolved":"","url":" http://u ","favicon":"",
     "bitrate":1.5,"geo_lat":"48.1","geo_long":" 48.1"},
    {"stationuuid":"b","name":"B","url":"u","bitrate":"128","geo_lat":48.1,"geo_long":"","country":7,"codec":null},
    {"stationuuid":"c","name":"C","url":"u","bitrate":96,"geo_lat":"+1e2","geo_long":"-inf","favicon":"http://f"}
  ])");
  auto list = load_favorite_stations(file);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Rock FM");
  EXPECT_EQ(list[0].streamUrl, " http://u ");  // addresses are not trimmed
  // An empty favicon string counts as none.
  EXPECT_FALSE(list[0].favicon);
  // 1.5 is not a whole number, so the bitrate falls back to 0; the string "128" in the next entry
  // does too.
  EXPECT_EQ(list[0].bitrate, 0);
  // Coordinates, unlike bitrates, may be strings: "48.1" parses, but " 48.1" with its leading
  // space does not and leaves geoLong empty.
  EXPECT_EQ(list[0].geoLat, 48.1);
  EXPECT_FALSE(list[0].geoLong);
  EXPECT_EQ(list[1].bitrate, 0);
  EXPECT_EQ(list[1].geoLat, 48.1);
  EXPECT_FALSE(list[1].geoLong);
  EXPECT_EQ(list[1].country, "");
  EXPECT_EQ(list[1].codec, "");
  EXPECT_EQ(list[2].bitrate, 96);
  EXPECT_EQ(list[2].geoLat, 100.0);
  // "-inf" is accepted as a number, so a loaded coordinate need not be finite.
  EXPECT_EQ(list[2].geoLong, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(list[2].favicon, "http://f");
}

TEST(FavoritesMove, Table) {
  const std::vector<Station> list = {station("a"), station("b"), station("c"), station("d")};
  struct Case {
    std::vector<std::string> ids;
    std::int64_t to;
    std::vector<std::string> expected;
  };
  // The target is a gap in the list as it was before the move. Moving a to 3 leaves b and c ahead
  // of that gap, so a lands after c. Moving a and d to 2 has just b ahead once a is taken out,
  // giving b, a, d, c. Moved stations keep their list order whatever the order of the ids,
  // repeated and unknown ids have no effect, and targets outside 0 to 4 are clamped.
  const Case cases[] = {
      {{"a"}, 3, {"b", "c", "a", "d"}},
      {{"a"}, 4, {"b", "c", "d", "a"}},
      {{"a"}, 99, {"b", "c", "d", "a"}},
      {{"d", "b"}, 0, {"b", "d", "a", "c"}},
      {{"b", "b", "d"}, 0, {"b", "d", "a", "c"}},
      {{"b"}, 1, {"a", "b", "c", "d"}},
      {{"b"}, 2, {"a", "b", "c", "d"}},
      {{"x"}, 0, {"a", "b", "c", "d"}},
      {{"d"}, -5, {"d", "a", "b", "c"}},
      {{"a", "c"}, 4, {"b", "d", "a", "c"}},
      {{"a", "d"}, 2, {"b", "a", "d", "c"}},
      {{}, 0, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(moved_stations(list, c.ids, c.to)), c.expected) << c.to;
}

// Gives each test an empty root, a log on a hub of its own and a store whose file does not exist
// yet. root_ comes first because store_ takes its path from it.
class FavoriteStore : public ::testing::Test {
 protected:
  fs::path file() const { return root_.path() / "favorites.json"; }

  TempRoot root_;
  EventLog events_{std::make_shared<shell::EventHub>()};
  FavoriteStationStore store_{root_.path() / "favorites.json"};
};

TEST_F(FavoriteStore, NothingIsCreatedUntilTheFirstChange) {
  EXPECT_TRUE(store_.snapshot().empty());
  // Neither the removal nor the move finds "a" in the empty list, so there is nothing to write or
  // announce.
  favorites_remove_station(store_, events_.hub(), "a");
  favorite_stations_move(store_, events_.hub(), {"a"}, 0);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(events_.take().empty());
}

TEST_F(FavoriteStore, ToggleAddsThenRemovesAndAnnouncesEveryTime) {
  auto a = station("a", "A", "http://a/");
  // The result is the state after the call: true means the station is now a favourite, false that
  // it was taken out.
  EXPECT_EQ(favorite_stations_toggle(store_, events_.hub(), a), true);
  EXPECT_EQ(ids_of(load_favorite_stations(file())), std::vector<std::string>{"a"});
  EXPECT_EQ(events_.take(), std::vector<std::string>{
                                R"(favorite-stations-changed [{"id":"a","name":"A","streamUrl":"http://a/","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":null,"geoLong":null}])"});
  EXPECT_EQ(favorite_stations_toggle(store_, events_.hub(), a), false);
  EXPECT_TRUE(load_favorite_stations(file()).empty());
  EXPECT_EQ(events_.take(), std::vector<std::string>{"favorite-stations-changed []"});
}

TEST_F(FavoriteStore, IncompleteStationsAreRefusedInsteadOfLostAtTheNextStart) {
  // One station each with a blank name, an empty id and an empty address, the three things loading
  // drops an entry for. The blank name includes U+3000, so trimming has to cover more than ASCII.
  for (const auto& incomplete : {station("a", " \t\u3000"), station("", "A"), station("a", "A", "")}) {
    auto answer = favorite_stations_toggle(store_, events_.hub(), incomplete);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, codes::kStationIncomplete);
  }
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(events_.take().empty());

  // A stored favourite can still be toggled off by its id, whatever the name sent with it.
  ASSERT_TRUE(favorite_stations_toggle(store_, events_.hub(), station("a", "A")));
  EXPECT_EQ(favorite_stations_toggle(store_, events_.hub(), station("a", "")), false);
  EXPECT_TRUE(store_.snapshot().empty());
}

TEST_F(FavoriteStore, RemoveAndMoveWriteOnlyWhenTheListChanged) {
  for (auto id : {"a", "b", "c"}) ASSERT_TRUE(favorite_stations_toggle(store_, events_.hub(), station(id)));
  events_.take();
  // With the file gone and the log drained, any write shows up as the file's return.
  fs::remove(file());

  favorites_remove_station(store_, events_.hub(), "x");
  // Gap 2 lies directly behind b in a, b, c, so this move leaves the order as it was.
  favorite_stations_move(store_, events_.hub(), {"b"}, 2);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(events_.take().empty());

  favorite_stations_move(store_, events_.hub(), {"c"}, -5);
  // The file was deleted above, so the full list here shows that a save writes everything from
  // memory and not a difference.
  EXPECT_EQ(ids_of(load_favorite_stations(file())), (std::vector<std::string>{"c", "a", "b"}));
  favorites_remove_station(store_, events_.hub(), "a");
  EXPECT_EQ(ids_of(load_favorite_stations(file())), (std::vector<std::string>{"c", "b"}));
  // Two names for two real changes; the calls that changed nothing add none.
  EXPECT_EQ(events_.names(), (std::vector<std::string>{"favorite-stations-changed", "favorite-stations-changed"}));
}

TEST_F(FavoriteStore, AFailedWriteKeepsTheOldFileAndStillAnnounces) {
  ASSERT_TRUE(favorite_stations_toggle(store_, events_.hub(), station("a")));
  const auto before = read_file(file());
  events_.take();
  // A directory under the temporary file's name makes the next save fail without touching
  // favorites.json.
  fs::create_directory(root_.path() / "favorites.json.tmp");  // the temporary file cannot be made

  ASSERT_TRUE(favorite_stations_toggle(store_, events_.hub(), station("b")));
  EXPECT_EQ(read_file(file()), before);
  // Memory moves ahead of the disk: b is in the list and announced although the file still holds a
  // alone.
  EXPECT_EQ(ids_of(store_.snapshot()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(events_.names(), std::vector<std::string>{"favorite-stations-changed"});

  fs::remove(root_.path() / "favorites.json.tmp");
  // The next successful save catches up. Removing a from a, b writes b, whose own write had
  // failed.
  favorites_remove_station(store_, events_.hub(), "a");
  EXPECT_EQ(ids_of(load_favorite_stations(file())), std::vector<std::string>{"b"});
}

TEST_F(FavoriteStore, TheFileIsReadOnceOnFirstUse) {
  write_file(file(), R"([{"stationuuid":"x","name":"X","url":"u"}])");
  // A separate store from the fixture's, with its file in place before the first snapshot.
  FavoriteStationStore store(file());
  EXPECT_EQ(ids_of(store.snapshot()), std::vector<std::string>{"x"});
  // Changes made to the file from outside after the first read are not noticed, so x is still
  // listed.
  write_file(file(), "[]");
  EXPECT_EQ(ids_of(store.snapshot()), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace wc::stations
