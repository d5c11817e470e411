// Station logos and groups: the logo and group-name rules, what loading keeps, drops or
// moves aside, and each change (written and announced once, or not at all).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>

#include "fixtures.hpp"
#include "stations/station_meta.hpp"
#include "testing/temp_root.hpp"

namespace wc::stations {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;
using testing::station;
using wc::testing::read_file;
using wc::testing::TempRoot;

// Checks the logo and group-name rules as tables, the loader against complete file contents, and
// the store functions through a fixture. Loaded data is compared as compact JSON in fixed key
// order, so one string covers logos, groups, stations and defaults at once. The fixture tests call
// the station_logo_set and station_group functions and then look at the store's snapshot, the file
// and the event log. To show that a step did nothing, they delete the file and drain the log
// first, then ask whether both are still empty.
std::string compact(const StationMeta& meta) { return nlohmann::ordered_json(meta).dump(); }

TEST(StationLogoRule, Table) {
  const std::string png = "data:image/png;base64,";
  const std::string host = "https://logo.example/";
  struct Case {
    std::string logo;
    bool valid;
  };
  // The scheme and the data prefix are matched without regard to case, and blanks inside a web
  // address are refused, including the Unicode ones. Length limits cover the whole text with its
  // prefix: host has 21 characters, so 2027 more reach the accepted 2048 and one further is
  // refused. For data addresses the prefix has 22 characters and the limit is 1,500,000 in total.
  const Case cases[] = {
      {"https://logo.example/a.png", true},
      {"http://logo.example/a.png", true},
      {"HTTPS://Logo.Example/A.PNG", true},
      {"https://logo.example/a b.png", false},
      {"https://logo.example/a\tb.png", false},
      {"https://logo.example/a\u00a0b.png", false},
      {"https://logo.example/a\u3000b.png", false},
      {host + std::string(2048 - host.size(), 'x'), true},
      {host + std::string(2049 - host.size(), 'x'), false},
      {"ftp://logo.example/a.png", false},
      {"logo.example/a.png", false},
      {"", false},
      {png + std::string(1'500'000 - png.size(), 'A'), true},
      {png + std::string(1'500'001 - png.size(), 'A'), false},
      {"DATA:IMAGE/JPEG;BASE64,/9j/", true},
      {"data:image/webp;base64,UklG", true},
      {"data:image/gif;base64,R0lG", true},
      {"data:image/svg+xml;base64,PHN2Zz4=", false},
      {"data:image/png,raw", false},
      // Data addresses are not examined beyond their prefix and length.
      {"data:image/png;base64, not base64 at all", true},
  };
  // The message shows only the first 60 characters, because some rows are up to 1.5 million
  // characters long.
  for (const auto& c : cases) EXPECT_EQ(station_logo_is_valid(c.logo), c.valid) << c.logo.substr(0, 60);
}

TEST(GroupNameRule, Table) {
  const std::string seventy(70, 'g');
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  // Runs of blanks become one space and the ends are trimmed before the name is cut to 60
  // characters. That order explains the row with 59 letters, a blank and b: the blank is inside
  // the name when trimming happens and becomes the last character only through the cut. The limit
  // counts characters, not bytes: 58 letters and three umlauts are 61 characters, so two umlauts
  // stay and the result has 62 bytes.
  const Case cases[] = {
      {"Jazz", "Jazz"},
      {"  Late \t\t night   jazz \n", "Late night jazz"},
      {"\u3000Tokyo\u00a0FM\u2003", "Tokyo FM"},
      {" \t \t ", std::nullopt},
      {"", std::nullopt},
      {seventy, std::string(60, 'g')},
      {std::string(59, 'a') + " b", std::string(59, 'a') + " "},  // a blank on the 60th place stays
      {std::string(58, 'a') + "\xC3\xA4\xC3\xB6\xC3\xBC", std::string(58, 'a') + "\xC3\xA4\xC3\xB6"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_group_name(c.name), c.expected) << c.name;
}

TEST(StationMetaFile, LoadingCleansUpOrMovesAside) {
  // The group is an object while its station uses the array form, so this one row shows that the
  // forms can be mixed.
  const std::string group = R"({"id":"g1","name":"Rock","stationIds":["a"],"stations":[["a","A","http://a/"]]})";
  struct Case {
    std::string content;
    std::string loaded;  // compact meta
    bool set_aside;
  };
  // Two kinds of fault are told apart. A well-formed entry with an unusable value, such as an ftp
  // logo or a group with a blank name, is dropped and the rest is kept. A wrong type, a key given
  // twice, a missing station field or text after the end makes the whole file unreadable, and it
  // is moved aside. Missing top-level keys count as empty, but an explicit null does not. Leading
  // byte order marks are skipped, and the array form is accepted at each level.
  const std::vector<Case> cases = {
      {R"({"groups":[)" + group + "]}",
       R"({"logos":{},"groups":[{"id":"g1","name":"Rock","stationIds":["a"],"stations":[{"id":"a","name":"A","streamUrl":"http://a/","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":null,"geoLong":null}]}]})",
       false},
      {R"({"logos":{"a":"https://l/a.png"},"extra":{"x":1}})", R"({"logos":{"a":"https://l/a.png"},"groups":[]})", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[{\"a\":\"https://l/a.png\"}]", R"({"logos":{"a":"https://l/a.png"},"groups":[]})", false},
      // Invalid logos and groups without id or name are dropped; names stay as written.
      {R"({"logos":{"a":"ftp://l/a.png","b":"http://l/b.png"},"groups":[{"id":"","name":"N"},{"id":"g","name":" \t"},
          {"id":"k","name":"  Keep  me "},["l","L",["x"]]]})",
       R"({"logos":{"b":"http://l/b.png"},"groups":[{"id":"k","name":"  Keep  me ","stationIds":[],"stations":[]},{"id":"l","name":"L","stationIds":["x"],"stations":[]}]})",
       false},
      {R"({"logos":{},"logos":{}})", "", true},
      {R"({"groups":[{"id":"g","id":"h","name":"N"}]})", "", true},
      {R"({"groups":[{"id":"g","name":"N","stations":[{"id":"a","name":"A"}]}]})", "", true},
      {R"({"groups":[{"id":"g","name":"N","stations":[{"id":"a","id":"a","name":"A","streamUrl":"u"}]}]})", "", true},
      {R"({"logos":{"a":5}})", "", true},
      {R"({"logos":null})", "", true},
      {R"([{},[],3])", "", true},
      {R"({"groups":[["g","N",[],[],5]]})", "", true},
      {R"("meta")", "", true},
      {"{} {}", "", true},
      // Not UTF-8: moved aside as well, so the next save cannot overwrite the user's file.
      {"{\"logos\":{\"a\":\"https://l/\xFF\"}}", "", true},
  };
  for (const auto& c : cases) {
    testing::StoreFileCase files("station-meta", c.content);
    // Rows that are set aside leave their loaded text empty, because the expected result is then
    // the empty meta data.
    EXPECT_EQ(compact(load_station_meta(files.file())), c.set_aside ? R"({"logos":{},"groups":[]})" : c.loaded)
        << c.content;
    // Must follow the load, since loading is what moves the file aside.
    EXPECT_EQ(files.outcome(), c.set_aside ? "aside" : "kept") << c.content;
  }
}

TEST(StationMetaFile, AFileThatCannotBeReadIsMovedAsideBeforeTheNextSave) {
  TempRoot root;
  const auto file = root.path() / "station-meta.json";
  fs::create_directories(file / "inside");  // exists, but reading it fails
  StationMetaStore store(file);
  EXPECT_EQ(compact(store.snapshot()), R"({"logos":{},"groups":[]})");
  // The directory is moved as a whole, with its contents, to the name with .corrupt in it. This
  // frees the original path for the regular file that the next save writes.
  EXPECT_TRUE(fs::is_directory(root.path() / "station-meta.corrupt.json" / "inside"));

  ASSERT_TRUE(station_logo_set(store, nullptr, "a", "https://l/a.png"));
  // The saved file is indented by two spaces and ends without a newline, unlike the compact form
  // carried by the events.
  EXPECT_EQ(read_file(file), "{\n  \"logos\": {\n    \"a\": \"https://l/a.png\"\n  },\n  \"groups\": []\n}");
}

class MetaStore : public ::testing::Test {
 protected:
  fs::path file() const { return root_.path() / "station-meta.json"; }
  shell::EventHub* hub() { return events_.hub(); }
  // Forgets the file, so that a test can see whether the next step writes it.
  void forget_file() {
    // Removing a file that does not exist returns false, so this also demands that the preceding
    // steps have written one. A failure here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(fs::remove(file()));
    events_.take();
  }
  // Taking the events empties the log, so each check starts a new period. If the file exists, the
  // second half is not evaluated and the events stay in the log.
  bool untouched() { return !fs::exists(file()) && events_.take().empty(); }

  // Declared before the store, which builds its path from it; on destruction the store goes first
  // and the directory after it.
  TempRoot root_;
  EventLog events_{std::make_shared<shell::EventHub>()};
  StationMetaStore store_{root_.path() / "station-meta.json"};
};

TEST_F(MetaStore, LogosAreTrimmedRefusedReplacedAndRemoved) {
  EXPECT_EQ(compact(store_.snapshot()), R"({"logos":{},"groups":[]})");
  EXPECT_FALSE(station_logo_set(store_, hub(), "a", "https://l/a b.png"));
  EXPECT_FALSE(station_logo_set(store_, hub(), "a", "data:image/svg+xml;base64,PHN2Zz4="));
  EXPECT_TRUE(untouched());

  EXPECT_TRUE(station_logo_set(store_, hub(), " a ", "  HTTPS://L/A.png\n"));
  EXPECT_EQ(store_.snapshot().logos.at(" a "), "HTTPS://L/A.png");  // id as given, logo trimmed
  // The log line is the event name, a space and the complete meta data in compact form, so
  // listeners receive the whole state and not just the change.
  EXPECT_EQ(events_.take(), std::vector<std::string>{R"(station-meta-changed {"logos":{" a ":"HTTPS://L/A.png"},"groups":[]})"});

  forget_file();
  // Setting the same logo again and removing one that was never there both return true without
  // writing or announcing. The result says that the request was acceptable, not that something
  // changed.
  EXPECT_TRUE(station_logo_set(store_, hub(), " a ", "HTTPS://L/A.png"));
  EXPECT_TRUE(station_logo_set(store_, hub(), "b", std::nullopt));
  EXPECT_TRUE(untouched());

  // A logo that is blank after trimming removes the entry, just as nullopt does, although
  // station_logo_is_valid refuses an empty text.
  EXPECT_TRUE(station_logo_set(store_, hub(), " a ", " \t "));
  EXPECT_TRUE(store_.snapshot().logos.empty());
  EXPECT_EQ(events_.names(), std::vector<std::string>{"station-meta-changed"});
}

TEST_F(MetaStore, GroupsAreCreatedWithNormalisedNamesUpToTheLimit) {
  EXPECT_EQ(station_group_create(store_, hub(), "\t  \t", std::nullopt), std::nullopt);
  EXPECT_TRUE(untouched());

  auto id = station_group_create(store_, hub(), std::string(70, 'x'), station("a", "A"));
  ASSERT_TRUE(id);
  // The form of a random UUID in lower case: the third block starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *id;
  auto meta = store_.snapshot();
  ASSERT_EQ(meta.groups.size(), 1u);
  EXPECT_EQ(meta.groups[0].name, std::string(60, 'x'));
  EXPECT_EQ(meta.groups[0].stationIds, std::vector<std::string>{"a"});
  EXPECT_EQ(load_station_meta(file()).groups.at(0).stations.at(0).name, "A");
  EXPECT_EQ(events_.names(), std::vector<std::string>{"station-meta-changed"});

  // Starts at 1 because one group exists already; 199 more bring the total to the limit of 200.
  for (int i = 1; i < 200; ++i) ASSERT_TRUE(station_group_create(store_, hub(), "g" + std::to_string(i), std::nullopt));
  forget_file();
  // Reaching the limit gives the same nullopt as a blank name, so callers cannot tell the two
  // apart by the result.
  EXPECT_EQ(station_group_create(store_, hub(), "one more", std::nullopt), std::nullopt);
  EXPECT_EQ(store_.snapshot().groups.size(), 200u);
  EXPECT_TRUE(untouched());
}

TEST_F(MetaStore, RenameDeleteToggleAndMoveChangeOnlyWhatTheySay) {
  auto g1 = *station_group_create(store_, hub(), "One", std::nullopt);
  auto g2 = *station_group_create(store_, hub(), "Two", std::nullopt);
  auto g3 = *station_group_create(store_, hub(), "Three", std::nullopt);
  forget_file();

  // This and the following calls must all be without effect: a name equal after normalising, a
  // blank name, unknown group ids and a move by 0.
  station_group_rename(store_, hub(), g1, "  One ");  // the same name once normalised
  station_group_rename(store_, hub(), g1, " \t");
  station_group_rename(store_, hub(), "nope", "Other");
  station_group_delete(store_, hub(), "nope");
  station_group_move(store_, hub(), g2, 0);
  station_group_move(store_, hub(), "nope", 1);
  // False has two meanings here: the group does not exist, or, as further below, the station was
  // taken out.
  EXPECT_FALSE(station_group_toggle(store_, hub(), "nope", station("a")));
  EXPECT_TRUE(untouched());

  station_group_rename(store_, hub(), g1, " Uno  Uno ");
  EXPECT_EQ(store_.snapshot().groups[0].name, "Uno Uno");

  auto order = [&] {
    std::vector<std::string> ids;
    for (const auto& g : store_.snapshot().groups) ids.push_back(g.id);
    return ids;
  };
  // The number is an offset from the current place, and the target is held within the list. g3
  // stands at index 2, so -10 would lead to -8 and becomes 0.
  station_group_move(store_, hub(), g3, -10);
  EXPECT_EQ(order(), (std::vector<std::string>{g3, g1, g2}));
  // The extreme values check that a huge offset ends at the last or first place; g1 already stands
  // first when it is given the smallest one.
  station_group_move(store_, hub(), g3, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(order(), (std::vector<std::string>{g1, g2, g3}));
  station_group_move(store_, hub(), g1, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(order(), (std::vector<std::string>{g1, g2, g3}));
  station_group_move(store_, hub(), g1, 1);
  EXPECT_EQ(order(), (std::vector<std::string>{g2, g1, g3}));

  // Drops the events of the rename and the moves, so that the count below covers the three toggles
  // alone.
  events_.take();
  EXPECT_TRUE(station_group_toggle(store_, hub(), g2, station("a", "A")));
  EXPECT_TRUE(station_group_toggle(store_, hub(), g2, station("b", "B")));
  // Stations are matched by id only, so a different name still finds a and removes it.
  EXPECT_FALSE(station_group_toggle(store_, hub(), g2, station("a", "Other name")));
  // The moves above put g2 first, so index 0 is the group that was toggled.
  auto group = load_station_meta(file()).groups.at(0);
  EXPECT_EQ(group.stationIds, std::vector<std::string>{"b"});
  ASSERT_EQ(group.stations.size(), 1u);
  EXPECT_EQ(group.stations[0].id, "b");
  EXPECT_EQ(events_.names().size(), 3u);

  station_group_delete(store_, hub(), g2);
  EXPECT_EQ(order(), (std::vector<std::string>{g1, g3}));
  EXPECT_EQ(load_station_meta(file()).groups.size(), 2u);
}

}  // namespace
}  // namespace wc::stations
