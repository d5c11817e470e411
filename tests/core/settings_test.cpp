/*
 * Pins how the settings record is read from JSON, written back, limited and kept on disk. The
 * SettingsJson tests work on text and values alone, while the SettingsFile tests go through the
 * process-wide record, which is loaded from settings.json under a temporary root, changed by
 * settings_update and written by save_settings. Reading keeps out-of-range numbers as they stand;
 * limits apply when options are normalized or asked for by station.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <latch>
#include <thread>

#include "core/codes.hpp"
#include "core/folders.hpp"
#include "core/settings.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
using wc::testing::read_file;
using wc::testing::TempRoot;
using wc::testing::write_file;

namespace {

// Each test loads the record from its own data folder.
struct SettingsFile : ::testing::Test {
  // The root is built before the constructor body and destroyed after the destructor body, so both
  // resets run while the temporary folder is in place.
  TempRoot root;
  SettingsFile() { wc::settings_reset_for_tests(); }
  ~SettingsFile() override { wc::settings_reset_for_tests(); }
  fs::path file() const { return root.path() / "AppData" / "Wavecask" / "settings.json"; }
};

// The sample carries quotes to escape, numbers outside the normal limits and a station with plain
// defaults, which must survive as an entry of its own.
wc::Settings sample() {
  wc::Settings s;
  s.radioSaveDir = "/m/Radio \"x\"";
  s.folderPattern = "%station%/%date%";
  s.engine.leadInSec = -5;
  s.engine.minDurationSec = 1000;
  s.engine.ignoreTitles = {"News", "Werbung*"};
  s.engine.lossless = true;
  wc::EngineSettings own;
  own.bbcTitles = true;
  own.skipJingles = false;
  s.engineStations["b-station"] = own;
  s.engineStations["a-station"] = {};
  s.trayShow = false;
  s.lidOffered = true;
  s.telemetryEnabled = false;
  return s;
}

TEST(SettingsJson, DefaultsAndRoundTrip) {
  const wc::Settings defaults;
  // These are optionals, so the check is whether a value is held; a telemetryEnabled holding false
  // would fail it as well.
  EXPECT_FALSE(defaults.radioSaveDir || defaults.namePattern || defaults.folderPattern || defaults.telemetryEnabled);
  EXPECT_EQ(defaults.engine.minDurationSec, 45);
  EXPECT_TRUE(defaults.engine.skipJingles);
  EXPECT_TRUE(defaults.trayShow);

  const auto s = sample();
  EXPECT_EQ(wc::settings_from_text(wc::settings_pretty(s)), s);
  EXPECT_EQ(wc::settings_from_text(wc::settings_compact(s)), s);
  EXPECT_EQ(wc::settings_from_json(nlohmann::json::parse(wc::settings_compact(s))), s);
  EXPECT_EQ(wc::settings_from_text("{}"), defaults);
  EXPECT_EQ(wc::settings_from_text(" [ ] \r\n\t"), defaults);
}

TEST(SettingsJson, PrettyTextIsExact) {
  wc::Settings s;
  s.namePattern = "%artist% - %title%\t\x01/\xC3\xA4";
  s.engine.ignoreTitles = {"Jingle"};
  s.engineStations["st1"].leadOutSec = -3;
  s.telemetryEnabled = true;
  EXPECT_EQ(wc::settings_pretty(s),
            R"({
  "radioSaveDir": null,
  "namePattern": "%artist% - %title%\t\u0001/)" "\xC3\xA4" R"(",
  "folderPattern": null,
  "engine": {
    "leadInSec": 0,
    "leadOutSec": 0,
    "minDurationSec": 45,
    "skipJingles": true,
    "lossless": false,
    "continuous": false,
    "songsNeedSeparator": false,
    "ignoreTitles": [
      "Jingle"
    ],
    "allowInvalidCerts": false,
    "bbcTitles": false
  },
  "engineStations": {
    "st1": {
      "leadInSec": 0,
      "leadOutSec": -3,
      "minDurationSec": 45,
      "skipJingles": true,
      "lossless": false,
      "continuous": false,
      "songsNeedSeparator": false,
      "ignoreTitles": [],
      "allowInvalidCerts": false,
      "bbcTitles": false
    }
  },
  "trayShow": true,
  "keepRunning": false,
  "lidEnabled": false,
  "lidOffered": false,
  "telemetryEnabled": true
})");
  EXPECT_EQ(wc::settings_compact(wc::Settings{}),
            R"({"radioSaveDir":null,"namePattern":null,"folderPattern":null,"engine":{"leadInSec":0,)"
            R"("leadOutSec":0,"minDurationSec":45,"skipJingles":true,"lossless":false,"continuous":false,)"
            R"("songsNeedSeparator":false,"ignoreTitles":[],"allowInvalidCerts":false,"bbcTitles":false},)"
            R"("engineStations":{},"trayShow":true,"keepRunning":false,"lidEnabled":false,"lidOffered":false,)"
            R"("telemetryEnabled":null})");
}

TEST(SettingsJson, AcceptedForms) {
  struct Case {
    const char* text;
    std::function<void(wc::Settings&)> expect;  // applied to the defaults
  };
  // Aliases, positional arrays and partial objects all land on the same fields. Unknown keys are
  // skipped with their values, even when repeated, whereas a repeated station name replaces the
  // earlier entry whole: the second x is [1,2], so the lossless of the first is gone.
  const Case cases[] = {
      {R"({"radio_save_dir":"/r","name_pattern":"%title%","folder_pattern":"%station%",
           "engine_stations":{"x":{"lead_in_sec":3,"lead_out_sec":4,"min_duration_sec":5,"skip_jingles":false}}})",
       [](wc::Settings& s) {
         s.radioSaveDir = "/r";
         s.namePattern = "%title%";
         s.folderPattern = "%station%";
         s.engineStations["x"] = {.leadInSec = 3, .leadOutSec = 4, .minDurationSec = 5, .skipJingles = false};
       }},
      // Only the listed aliases exist; other snake_case spellings are unknown keys.
      {R"({"tray_show":false,"ignore_titles":5,"telemetry_enabled":"x","TrayShow":false})", [](wc::Settings&) {}},
      {R"({"engine":{"minDurationSec":-5},"unknown":{"a":1,"a":[2]},"unknown":null})",
       [](wc::Settings& s) { s.engine.minDurationSec = -5; }},
      {R"({"engine":{"leadInSec":-9223372036854775808,"leadOutSec":9223372036854775807}})",
       [](wc::Settings& s) {
         // Both ends of the signed 64-bit range are taken as they are; reading applies no limits.
         s.engine.leadInSec = std::numeric_limits<std::int64_t>::min();
         s.engine.leadOutSec = std::numeric_limits<std::int64_t>::max();
       }},
      {R"({"engineStations":{"x":{"lossless":true},"x":[1,2]}})",
       [](wc::Settings& s) { s.engineStations["x"] = {.leadInSec = 1, .leadOutSec = 2}; }},
      {R"(["/r", null, null, [7], {}, false])",
       [](wc::Settings& s) {
         // Array values fill the fields in written order: "/r" the save folder, two nulls the
         // patterns, [7] the first field of the engine, {} the stations, false trayShow. The
         // fields after the last value keep their defaults.
         s.radioSaveDir = "/r";
         s.engine.leadInSec = 7;
         s.trayShow = false;
       }},
      {R"({"telemetryEnabled":null,"radioSaveDir":null})", [](wc::Settings&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    wc::Settings expected;
    c.expect(expected);
    auto read = wc::settings_from_text(c.text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, expected);
  }
}

TEST(SettingsJson, RefusedTexts) {
  struct Case {
    std::string text;
    const char* place;  // what the message names
  };
  // Null is refused where a field must hold a value, as in trayShow or engine. An alias counts as
  // its main key when repeats are looked for, and 2.0 or 1e3 is no integer here although its value
  // is whole. 9223372036854775808 is one more than the largest signed 64-bit number, and the two
  // long arrays hold eleven values where ten fit.
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {R"({} x)", "syntax error"},
      {"", "syntax error"},
      {"{\"namePattern\":\"\xFF\"}", "syntax error"},
      {R"({"trayShow":null})", "trayShow"},
      {R"({"radioSaveDir":"/a","radio_save_dir":"/b"})", "radioSaveDir: given twice"},
      {R"({"keepRunning":true,"keepRunning":true})", "keepRunning: given twice"},
      {R"({"engine":{"skipJingles":true,"skip_jingles":true}})", "engine.skipJingles: given twice"},
      {R"({"engine":{"leadInSec":2.0}})", "engine.leadInSec"},
      {R"({"engine":{"leadInSec":1e3}})", "engine.leadInSec"},
      {R"({"engine":{"minDurationSec":9223372036854775808}})", "out of the signed 64-bit range"},
      {R"({"engine":{"ignoreTitles":["a",1]}})", "engine.ignoreTitles[1]"},
      {R"({"engine":null})", "engine"},
      {R"({"engineStations":null})", "engineStations"},
      {R"({"engineStations":[]})", "engineStations"},
      {R"({"engineStations":{"x":{"lossless":"yes"}}})", "engineStations.x.lossless"},
      {R"({"telemetryEnabled":"on"})", "telemetryEnabled"},
      {R"([null,null,null,{},{},true,false,false,false,null,1])", "at most 10 values"},
      {R"({"engine":[0,0,45,true,false,false,false,[],false,false,true]})", "engine: expected at most 10"},
      {R"("settings")", "an object or an array"},
      {R"(true)", "an object or an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = wc::settings_from_text(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, wc::codes::kInvalidValue);
    // The detail is searched for a fragment, which fixes the dotted path with its array index, as
    // in engine.ignoreTitles[1], and leaves the other wording free.
    EXPECT_NE(read.error().detail.find(c.place), std::string::npos) << read.error().detail;
  }
}

TEST(SettingsJson, ParsedValueReaders) {
  auto refused = wc::settings_from_json(nlohmann::json{{"telemetryEnabled", "yes"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail, "telemetryEnabled: expected a boolean or null, found a string");
  EXPECT_FALSE(wc::settings_from_json(nlohmann::json(nullptr)));

  auto engine = wc::engine_settings_from_json(nlohmann::ordered_json{{"minDurationSec", 1000}, {"lossless", true}});
  ASSERT_TRUE(engine);
  EXPECT_EQ(*engine, (wc::EngineSettings{.minDurationSec = 1000, .lossless = true}));
  EXPECT_FALSE(wc::engine_settings_from_json(nlohmann::json{{"leadInSec", 1.5}}));
  nlohmann::ordered_json written = wc::EngineSettings{};
  // Writing puts out each field, defaults included, hence ten keys.
  EXPECT_EQ(written.size(), 10u);
}

TEST(SettingsJson, NormalizeAppliesLimits) {
  struct Case {
    std::int64_t in, out;
    std::int64_t bound;
  };
  // One input goes into all three numeric fields, and bound picks which of them the row checks: 30
  // for the two lead times, 600 for the minimum duration. So 99 becomes 30 in the first group and
  // 601 becomes 600 in the second.
  for (auto [in, out, bound] : {Case{-5, 0, 30}, Case{0, 0, 30}, Case{17, 17, 30}, Case{99, 30, 30},
                                Case{std::numeric_limits<std::int64_t>::min(), 0, 600}, Case{601, 600, 600},
                                Case{std::numeric_limits<std::int64_t>::max(), 600, 600}}) {
    wc::EngineSettings e{.leadInSec = in, .leadOutSec = in, .minDurationSec = in};
    auto n = wc::normalize_engine_settings(e);
    if (bound == 30) {
      EXPECT_EQ(n.leadInSec, out);
      EXPECT_EQ(n.leadOutSec, out);
    } else {
      EXPECT_EQ(n.minDurationSec, out);
    }
  }

  wc::EngineSettings e{.skipJingles = false, .lossless = true, .bbcTitles = true};
  std::vector<std::string> expected;
  for (int i = 0; i < 150; ++i) {
    // Every third title is preceded by a blank one, so three titles take four entries. Blanks must
    // be dropped before the limit of 100 is applied: cutting first would keep 75 titles instead of
    // 100.
    if (i % 3 == 0) e.ignoreTitles.push_back(i % 2 ? "   " : "\xE3\x80\x80\xC2\xA0");  // blank, Unicode blanks too
    e.ignoreTitles.push_back("  title " + std::to_string(i) + "\xC2\xA0\t");
    if (expected.size() < 100) expected.push_back("title " + std::to_string(i));
  }
  const auto n = wc::normalize_engine_settings(e);
  EXPECT_EQ(n.ignoreTitles, expected);
  EXPECT_FALSE(n.skipJingles);
  EXPECT_TRUE(n.lossless && n.bbcTitles);
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndIsNotCreated) {
  EXPECT_EQ(wc::settings_read(), wc::Settings{});
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(wc::settings_path(), file());
}

TEST_F(SettingsFile, LoadSaveAndEffectiveOptions) {
  write_file(file(), R"({"engine":{"minDurationSec":-5,"lead_in_sec":99},
    "engineStations":{"abc":{"minDurationSec":1000,"ignoreTitles":[" x "]}},"keepRunning":true})");
  auto s = wc::settings_read();
  // The record keeps the number from the file, so the save below writes -5 back rather than the
  // limited 0.
  EXPECT_EQ(s.engine.minDurationSec, -5);
  EXPECT_TRUE(s.keepRunning);

  // A station's own options replace the global ones whole: abc has leadInSec 0, not the global 99
  // limited to 30. Limits and title trimming are applied to what is returned.
  EXPECT_EQ(wc::engine_settings_for_station("abc"),
            (wc::EngineSettings{.minDurationSec = 600, .ignoreTitles = {"x"}}));
  const auto global = wc::EngineSettings{.leadInSec = 30, .minDurationSec = 0};
  // Station names match by exact case, and a name without an entry falls back to the global
  // options.
  EXPECT_EQ(wc::engine_settings_for_station("ABC"), global);
  EXPECT_EQ(wc::engine_settings_for_station(""), global);

  ASSERT_TRUE(wc::save_settings());
  const auto first = read_file(file());
  EXPECT_EQ(first, wc::settings_pretty(s));
  EXPECT_NE(first.find("\"allowInvalidCerts\": false"), std::string::npos);  // all ten engine keys written
  // A second save gives the same bytes and, as the loaded file was readable, no copy is set aside.
  ASSERT_TRUE(wc::save_settings());
  EXPECT_EQ(read_file(file()), first);
  EXPECT_FALSE(fs::exists(file().parent_path() / "settings.corrupt.json"));
}

TEST_F(SettingsFile, UnreadableFileIsKeptAsideOnFirstSave) {
  const std::string broken = "\xEF\xBB\xBF{\"trayShow\": false}";
  write_file(file(), broken);
  EXPECT_EQ(wc::settings_read(), wc::Settings{});
  EXPECT_EQ(read_file(file()), broken);  // loading leaves it untouched

  // The change is made to the defaults, since nothing of the broken text was taken over.
  wc::settings_update([](wc::Settings& s) { s.keepRunning = true; });
  ASSERT_TRUE(wc::save_settings());
  const auto aside = file().parent_path() / "settings.corrupt.json";
  EXPECT_EQ(read_file(aside), broken);
  EXPECT_TRUE(wc::settings_from_text(read_file(file())).value().keepRunning);

  // Only the file found at load is kept; later saves do not touch the copy.
  write_file(aside, "older");
  ASSERT_TRUE(wc::save_settings());
  EXPECT_EQ(read_file(aside), "older");
}

TEST_F(SettingsFile, FailedSaveReportsAndKeepsRecord) {
  fs::create_directories(file() / "blocker");  // a folder where the file should be
  wc::settings_update([](wc::Settings& s) { s.lidEnabled = true; });
  // The folder counts as an unreadable settings file and is moved aside, so the save works.
  ASSERT_TRUE(wc::save_settings());
  EXPECT_TRUE(fs::is_directory(file().parent_path() / "settings.corrupt.json" / "blocker"));

  // A folder at the name of the temporary file makes the next save fail. The record in memory and
  // the last saved file must both keep lidEnabled.
  fs::create_directories(file().parent_path() / "settings.json.tmp");
  auto saved = wc::save_settings();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, wc::codes::kFileSaveFailed);
  EXPECT_TRUE(wc::settings_read().lidEnabled);
  EXPECT_TRUE(wc::settings_from_text(read_file(file())).value().lidEnabled);
}

TEST_F(SettingsFile, ConcurrentSavesEndWithLatestState) {
  // Large records and a common start make saves overlap, so an older copy written last
  // would show.
  wc::settings_update([](wc::Settings& s) { s.engine.ignoreTitles.assign(5000, std::string(40, 'x')); });
  constexpr int kThreads = 16, kRounds = 10;
  std::latch start(kThreads);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t, &start] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        wc::settings_update([&](wc::Settings& s) {
          // The count goes up inside settings_update, so reading and writing the number belong to
          // one change; an update lost between threads would leave the total below 16 * 10 = 160.
          ++s.engine.leadInSec;
          s.engineStations["station-" + std::to_string(t)].leadOutSec = i;
        });
        EXPECT_TRUE(wc::save_settings());
      }
    });
  for (auto& w : writers) w.join();
  auto on_disk = wc::settings_from_text(read_file(file()));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->engine.leadInSec, kThreads * kRounds);
  // Each save follows its thread's own update, so after the joins no change is left unsaved and
  // file and record must match.
  EXPECT_EQ(*on_disk, wc::settings_read());
  EXPECT_FALSE(fs::exists(file().parent_path() / "settings.json.tmp"));
}

}  // namespace
