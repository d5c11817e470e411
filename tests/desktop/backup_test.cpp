// The configuration backup: the reader's verdicts, the writer's bytes, and what an import
// takes over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "desktop/backup.hpp"
#include "shell/events.hpp"
#include "stations/favorites.hpp"
#include "stations/station_meta.hpp"
#include "testing/temp_root.hpp"

namespace wc::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives the tests a fixed clock, a fixed time zone and stores wired to a local event hub, so that
// the created time and the announced events can be compared exactly.
class BackupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_reset_for_tests();
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    if (const char* zone = std::getenv("TZ")) previous_zone_ = zone;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    stores_.favorites = std::make_shared<stations::FavoriteStationStore>(stations::favorites_path());
    stores_.meta = std::make_shared<stations::StationMetaStore>(stations::station_meta_path());
    // A plain pointer: hub_ is declared before stores_, so it is destroyed after it.
    stores_.events = &hub_;
    // 2025-03-04 20:05:09.120 UTC
    stores_.now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1741118709120)); };
    // Only the names are recorded, which is enough to count how often an import announces a
    // change.
    for (const char* name : {stations::kFavoriteStationsChanged, stations::kStationMetaChanged})
      hub_.listen(name, [this](const shell::EventMessage& m) { events_.push_back(m.name); });
  }
  void TearDown() override {
    settings_reset_for_tests();
    // An unset TZ and an empty one mean different zones, so the two cases are restored
    // differently. The tzset call then makes the C library take up the change.
    if (previous_zone_)
      ::setenv("TZ", previous_zone_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

  fs::path file(const std::string& name, std::string_view content) {
    auto path = root_.path() / name;
    wc::testing::write_file(path, content);
    return path;
  }

  // Leaves the favicon and the longitude empty but sets the latitude, so one station shows how
  // both present and absent optional values are written.
  static Station station(const std::string& id) {
    return Station{id, "Radio " + id, "http://radio.example/" + id, "DE", 128, "MP3", std::nullopt, 52.5, std::nullopt};
  }

  wc::testing::TempRoot root_;
  shell::EventHub hub_;
  BackupStores stores_;
  std::vector<std::string> events_;
  std::optional<std::string> previous_zone_;
};

// The head may be an object or an array in the order app, format, created, parts, with parts
// optional in both forms. The created text is required but not checked as a time: "x" and "" pass.
// Formats 0 and 1 are read. 4294967296 is 2^32, which cut to 32 bits would become the accepted 0,
// so the range has to be checked before narrowing.
TEST_F(BackupFixture, ReaderVerdicts) {
  const std::string ok = R"({"app":"Wavecask Studio","format":1,"created":"x","parts":{}})";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"plain", ok, true},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + ok, true},
      {"format 0", R"({"app":"Wavecask Studio","format":0,"created":""})", true},
      {"array of three", R"(["Wavecask Studio",1,"c"])", true},
      {"array of four", R"(["Wavecask Studio",1,"c",{"settings":{}}])", true},
      {"extra member", R"({"comment":[1,2],"app":"Wavecask Studio","format":1,"created":"c"})", true},
      {"format 2", R"({"app":"Wavecask Studio","format":2,"created":"c"})", false},
      {"format 1.5", R"({"app":"Wavecask Studio","format":1.5,"created":"c"})", false},
      {"format -1", R"({"app":"Wavecask Studio","format":-1,"created":"c"})", false},
      {"format too big", R"({"app":"Wavecask Studio","format":4294967296,"created":"c"})", false},
      {"other case", R"({"app":"wavecask studio","format":1,"created":"c"})", false},
      {"array of five", R"(["Wavecask Studio",1,"c",{},1])", false},
      {"trailing text", ok + " x", false},
      {"empty", "", false},
      {"parts as array", R"({"app":"Wavecask Studio","format":1,"created":"c","parts":[]})", false},
      {"no created", R"({"app":"Wavecask Studio","format":1})", false},
      {"duplicate key", R"({"app":"Wavecask Studio","app":"Wavecask Studio","format":1,"created":"c"})", false},
      {"nested beyond 64", R"({"app":"Wavecask Studio","format":1,"created":"c","parts":{"x":)" +
                               std::string(70, '[') + std::string(70, ']') + "}}", false},
  };
  for (const auto& c : cases) {
    auto read = read_bundle(file("b.json", c.text));
    EXPECT_EQ(read.has_value(), c.accepted) << c.name;
    // error() may be asked only when there is no value, so a case wrongly accepted fails above and
    // is skipped here.
    if (!c.accepted && !read) {
      EXPECT_EQ(read.error().code, kNotABackup) << c.name;
    }
  }
  // A file that cannot be opened reports the system's own text, which keeps it apart from a file
  // that was read and rejected.
  auto missing = read_bundle(root_.path() / "none.wcbackup");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "No such file or directory");
}

// Each path would hurt a reader that simply opens and reads: the FIFO has no writer and would
// block, /dev/zero has no end, and the last file is one byte over the limit. All three get the
// same code as a malformed backup.
TEST_F(BackupFixture, NoRegularFileIsRead) {
  const auto fifo = root_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = root_.path() / "zero";
  fs::create_symlink("/dev/zero", zero);
  const auto big = root_.path() / "big";
  { std::ofstream(big).close(); }
  // Sets the length without writing the content, so the test needs no buffer of that size.
  fs::resize_file(big, kMaxBundleBytes + 1);
  for (const auto& path : {fifo, zero, big}) {
    auto read = read_bundle(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().code, kNotABackup) << path;
  }
  EXPECT_EQ(read_bundle(root_.path()).error().code, "Is a directory");
}

// The fraction takes 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing: 120 ms
// gives .120, 1 µs gives .000001 and 5 ns gives .000000005. The hour is 21 because Berlin is one
// hour ahead of UTC in early March.
TEST_F(BackupFixture, CreatedTimeForms) {
  using namespace std::chrono;
  const auto base = system_clock::time_point(seconds(1741118709));
  EXPECT_EQ(backup_created_text(base), "2025-03-04T21:05:09+01:00");
  EXPECT_EQ(backup_created_text(base + milliseconds(120)), "2025-03-04T21:05:09.120+01:00");
  EXPECT_EQ(backup_created_text(base + microseconds(1)), "2025-03-04T21:05:09.000001+01:00");
  EXPECT_EQ(backup_created_text(base + nanoseconds(5)), "2025-03-04T21:05:09.000000005+01:00");
}

TEST_F(BackupFixture, WriterBytes) {
  stores_.favorites->change(nullptr, [](auto& list) {
    list.push_back(station("a"));
    return true;
  });
  settings_update([](Settings& s) {
    s.namePattern = "%title%";
    s.engineStations["a"].leadInSec = 5;
    // Set on purpose, as is lidOffered below: their absence from the backup then shows that they
    // are left out, not merely that they were empty.
    s.telemetryEnabled = false;
    s.lidOffered = true;
  });
  const json frontend = {{"recentStations", json::array()}, {"prefs", {{"wc.theme", "light"}}}};
  const auto text = backup_text(stores_, {"settings", "stations", "Settings", "stationSettings"}, frontend);
  // Compared as text because parsing into json sorts the keys and drops the layout. The head keeps
  // its own order, with created after format, and is indented by two spaces.
  const std::string head =
      "{\n  \"app\": \"Wavecask Studio\",\n  \"format\": 1,\n  \"created\": \"2025-03-04T21:05:09.120+01:00\",\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.back(), '\n');
  const auto parsed = json::parse(text);
  EXPECT_EQ(parsed["parts"]["stations"]["favorites"][0],
            json::parse(R"({"bitrate":128,"codec":"MP3","country":"DE","favicon":null,"geoLat":52.5,"geoLong":null,
                            "id":"a","name":"Radio a","streamUrl":"http://radio.example/a"})"));
  EXPECT_EQ(parsed["parts"]["stations"]["meta"], json::parse(R"({"groups":[],"logos":{}})"));
  // The per-station settings live inside Settings but travel as a part of their own, so they can
  // be chosen separately from the app's settings.
  EXPECT_EQ(parsed["parts"]["stationSettings"]["a"]["leadInSec"], 5);
  const auto& app = parsed["parts"]["settings"]["app"];
  EXPECT_EQ(app.size(), 7u);
  EXPECT_FALSE(app.contains("engineStations") || app.contains("telemetryEnabled") || app.contains("lidOffered"));
  EXPECT_EQ(parsed["parts"]["settings"]["prefs"]["wc.theme"], "light");
  // Keys under "parts" in byte order: the parts, then a station's own keys.
  EXPECT_LT(text.find("\"settings\""), text.find("\"stationSettings\""));
  // Both names begin with "station", and then 'S' (0x53) sorts before 's' (0x73). The parts were
  // asked for in another order, so the order of the request does not show in the text.
  EXPECT_LT(text.find("\"stationSettings\""), text.find("\"stations\""));
  EXPECT_LT(text.find("\"bitrate\""), text.find("\"streamUrl\""));

  // With nothing chosen, "parts" is still written, as an empty object.
  const auto empty = json::parse(backup_text(stores_, {}, nullptr));
  EXPECT_EQ(empty["parts"], json::object());
}

TEST_F(BackupFixture, ExportSparesAPlantedTemporaryAndInspectCounts) {
  const auto target = root_.path() / "out.wcbackup";
  const auto victim = root_.path() / "victim";
  wc::testing::write_file(victim, "keep");
  // Occupies an obvious temporary name with a link. A writer that opened this name would follow
  // the link and overwrite the victim, yet the export must still succeed.
  fs::create_symlink(victim, root_.path() / "out.wcbackup.tmp");
  stores_.favorites->change(nullptr, [](auto& list) {
    list.push_back(station("a"));
    list.push_back(station("b"));
    return true;
  });
  ASSERT_TRUE(export_backup(stores_, target, {"stations", "settings"}, nullptr));
  EXPECT_EQ(wc::testing::read_file(victim), "keep");
  auto summary = inspect_backup(target);
  ASSERT_TRUE(summary);
  // Comparing the dump also fixes the key order. Parts that are not in the file count as 0 and are
  // absent from the "parts" list.
  EXPECT_EQ(summary->dump(),
            R"({"created":"2025-03-04T21:05:09.120+01:00","parts":["stations","settings"],"stations":2,"groups":0,"stationSettings":0,"schedules":0})");
  // Missing parent folders are not created; the export reports failure instead.
  EXPECT_FALSE(export_backup(stores_, root_.path() / "no" / "such" / "x", {}, nullptr));
}

// Imports one bundle that mixes good entries with ones that must be dropped, then imports it again
// to show that nothing is added twice.
TEST_F(BackupFixture, ImportTakesOverWhatIsSafe) {
  const auto hidden = root_.path() / ".ssh";
  const auto music = root_.path() / "Music";
  fs::create_directories(hidden);
  fs::create_directories(music);
  settings_update([&](Settings& s) {
    s.radioSaveDir = music.string();
    s.lidOffered = true;
  });
  // The seed changes pass nullptr for the events. The counts of one further down hold only because
  // these changes announce nothing.
  stores_.favorites->change(nullptr, [](auto& list) {
    list.push_back(station("a"));
    return true;
  });
  stores_.meta->change(nullptr, [](stations::StationMeta& m) {
    m.groups.push_back({"g1", "Jazz", {"a"}, {station("a")}});
    return true;
  });
  // Going through ordered_json into json sorts the keys, so the dump matches the sorted form
  // expected in the import's answer.
  auto station_json = [](const std::string& id) { return json(nlohmann::ordered_json(station(id))); };
  // Station "a" is already known, so two of three are new. "  jazz " equals "Jazz" once trimmed
  // and compared without case, and joins that group. "Rock" is a new group whose id is taken, and
  // the blank name is dropped. The javascript logo and the broken recent station go too. Of the
  // prefs only wc.theme stays: one key lacks the wc. prefix, one value is a number, and
  // wc.recentStations is not accepted as a pref.
  json bundle = {
      {"app", "Wavecask Studio"},
      {"format", 1},
      {"created", "c"},
      {"parts",
       {{"stations",
         {{"favorites", {station_json("a"), station_json("b"), station_json("c")}},
          {"meta",
           {{"logos", {{"b", "https://logo.example/b.png"}, {"c", "javascript:1"}}},
            {"groups",
             {{{"id", "g1"}, {"name", "  jazz "}, {"stationIds", {"b"}}, {"stations", {station_json("b")}}},
              {{"id", "g1"}, {"name", "Rock"}, {"stationIds", json::array()}, {"stations", json::array()}},
              {{"id", "g3"}, {"name", "   "}, {"stationIds", json::array()}, {"stations", json::array()}}}}}},
          {"recent", {station_json("x"), {{"id", "broken"}}}}}},
        {"stationSettings", {{"b", {{"leadInSec", 7}}}, {"c", json::object()}}},
        {"settings",
         {{"app", {{"radioSaveDir", hidden.string()}, {"namePattern", "%artist%"}, {"lidOffered", false},
                   {"telemetryEnabled", true}, {"keepRunning", true}}},
          {"prefs", {{"wc.theme", "light"}, {"wc.recentStations", "[]"}, {"other", "x"}, {"wc.n", 5}}}}}}}};
  const auto path = file("in.wcbackup", bundle.dump());
  const std::vector<std::string> all = {"stations", "stationSettings", "schedules", "settings"};

  auto first = import_backup(stores_, path, all);
  ASSERT_TRUE(first);
  // One group is counted, not two, because joining an existing group adds none. Schedules were
  // asked for, but the bundle has none, which gives 0 and no error.
  EXPECT_EQ(first->dump(),
            R"({"stations":2,"groups":1,"stationSettings":2,"schedules":0,"settings":true,)"
            R"("frontend":{"recentStations":[)" + station_json("x").dump() + R"(],"prefs":{"wc.theme":"light"}}})");
  // Favourites and meta saved and announced once each.
  EXPECT_EQ(std::ranges::count(events_, std::string(stations::kFavoriteStationsChanged)), 1);
  EXPECT_EQ(std::ranges::count(events_, std::string(stations::kStationMetaChanged)), 1);
  auto meta = stores_.meta->snapshot();
  ASSERT_EQ(meta.groups.size(), 2u);
  // The joined group keeps its own station and gains the imported one after it.
  EXPECT_EQ(meta.groups[0].stationIds, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(meta.groups[1].name, "Rock");
  EXPECT_NE(meta.groups[1].id, "g1");  // the imported id was taken
  EXPECT_EQ(meta.logos.size(), 1u);
  const auto s = settings_read();
  EXPECT_EQ(s.radioSaveDir, music.string());  // a hidden folder is not taken
  EXPECT_EQ(s.namePattern, "%artist%");
  EXPECT_TRUE(s.keepRunning);
  EXPECT_TRUE(s.lidOffered);
  // The bundle says true, but this choice is not imported and stays unset. lidOffered likewise
  // keeps the local true against the bundle's false.
  EXPECT_FALSE(s.telemetryEnabled.has_value());
  EXPECT_EQ(s.engineStations.at("b").leadInSec, 7);

  // Stations and groups now match what is there, the groups by name, so both counts are 0. Station
  // settings and app settings are written over rather than added, so they report the same as the
  // first time.
  auto second = import_backup(stores_, path, all);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["stations"], 0);
  EXPECT_EQ((*second)["groups"], 0);
  EXPECT_EQ((*second)["stationSettings"], 2);
  EXPECT_EQ((*second)["settings"], true);

  // The chosen parts decide, not the file's content: with none chosen the same bundle changes
  // nothing, and "frontend" is an empty object.
  auto none = import_backup(stores_, path, {});
  EXPECT_EQ(none->dump(), R"({"stations":0,"groups":0,"stationSettings":0,"schedules":0,"settings":false,"frontend":{}})");
}

// A folder is taken when it is absolute, exists and has no dot-named folder on its way, judged
// after links are resolved. The ".." in the accepted case is therefore no hidden name.
TEST_F(BackupFixture, RadioFolderRule) {
  const auto plain = root_.path() / "Recordings";
  fs::create_directories(plain);
  fs::create_directories(root_.path() / ".config" / "autostart");
  // Gives the hidden folder a harmless-looking second name: visible/autostart shows no dot until
  // the link is resolved.
  fs::create_symlink(root_.path() / ".config", root_.path() / "visible");
  struct Case {
    std::string folder;
    bool taken;
  } cases[] = {
      {plain.string(), true},
      {"Recordings", false},
      {(root_.path() / ".config" / "autostart").string(), false},
      {(root_.path() / "visible" / "autostart").string(), false},
      {(root_.path() / "missing").string(), false},
      {(root_.path() / "Recordings" / ".." / "Recordings").string(), true},
      // Cut at the NUL the path would name an existing folder.
      {plain.string() + std::string(1, '\0') + "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(radio_folder_importable(c.folder), c.taken) << c.folder;
}

}  // namespace
}  // namespace wc::desktop
