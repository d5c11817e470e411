// The settings commands: whole-record replacement, the kept telemetry choice, per-station
// options normalised on the way in, and a failed save answered instead of hidden.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "core/folders.hpp"
#include "core/settings.hpp"
#include "testing/app/harness.hpp"
#include "testing/temp_root.hpp"

namespace wc::app {
namespace {

using nlohmann::json;
using testing::Harness;

class SettingsCommands : public ::testing::Test {
 protected:
  SettingsCommands() { settings_reset_for_tests(); }
  ~SettingsCommands() override { settings_reset_for_tests(); }

  wc::testing::TempRoot root_;
  Harness harness_;
};

TEST_F(SettingsCommands, SetSettingsReplacesEverythingButTheTelemetryChoice) {
  settings_update([](Settings& s) {
    s.telemetryEnabled = false;
    s.namePattern = "%title%";
  });
  EXPECT_EQ(harness_.call("set_settings", json::parse(R"({"value":{"engine":{"leadInSec":99},"trayShow":false,
                                                        "telemetryEnabled":true}})")),
            "ok:null");
  auto stored = settings_read();
  EXPECT_FALSE(stored.namePattern);  // left out: back to its default, not kept
  EXPECT_FALSE(stored.trayShow);
  EXPECT_EQ(stored.engine.leadInSec, 99);  // stored as given
  EXPECT_EQ(stored.telemetryEnabled, std::optional<bool>(false));
  EXPECT_TRUE(std::filesystem::exists(settings_path()));

  // get_settings answers the stored values; engine_for_station the clamped ones.
  auto got = harness_.call("get_settings");
  EXPECT_TRUE(got.starts_with(R"(ok:{"radioSaveDir":null,"namePattern":null,"folderPattern":null,"engine":{"leadInSec":99,)"))
      << got;
  EXPECT_TRUE(harness_.call("engine_for_station", {{"stationId", "any"}}).starts_with(R"(ok:{"leadInSec":30,)"));
}

TEST_F(SettingsCommands, BadValuesChangeNothing) {
  auto before = settings_read();
  for (const char* args : {R"({"value":null})", R"({"value":{"telemetryEnabled":"yes"}})",
                           R"({"value":{"engine":{"leadInSec":2.0}}})", R"({"value":{"engineStations":null}})",
                           // The radio folder: only an absolute path without NUL.
                           R"({"value":{"radioSaveDir":"wavecask-relative-radio"}})",
                           R"({"value":{"radioSaveDir":"wavecask-relative-radio\u0000b/.."}})",
                           R"({"value":{"radioSaveDir":"/tmp/wavecask-radio\u0000x"}})"}) {
    auto answer = harness_.call("set_settings", json::parse(args));
    EXPECT_TRUE(answer.starts_with("err:invalid args `value` for command `set_settings`: ")) << args << " " << answer;
    EXPECT_EQ(answer.find("INVALID_VALUE"), std::string::npos) << answer;
  }
  EXPECT_EQ(settings_read(), before);
  EXPECT_FALSE(std::filesystem::exists("wavecask-relative-radio"));
  // A blank folder still means the default one.
  EXPECT_EQ(harness_.call("set_settings", json::parse(R"({"value":{"radioSaveDir":" "}})")), "ok:null");
}

TEST_F(SettingsCommands, PerStationOptionsAreNormalisedAndRemovable) {
  json ignore = json::array();
  for (int i = 0; i < 150; ++i) ignore.push_back(i % 3 == 0 ? "   " : "  t" + std::to_string(i) + " ");
  EXPECT_EQ(harness_.call("set_engine_for_station",
                          {{"stationId", "Abc"}, {"value", {{"minDurationSec", 1000}, {"ignoreTitles", ignore}}}}),
            "ok:null");
  auto entry = settings_read().engineStations.at("Abc");
  EXPECT_EQ(entry.minDurationSec, 600);
  ASSERT_EQ(entry.ignoreTitles.size(), 100u);
  EXPECT_EQ(entry.ignoreTitles.front(), "t1");

  // Exact ids only: another letter case gets the global options.
  EXPECT_TRUE(harness_.call("engine_for_station", {{"stationId", "abc"}}).starts_with(R"(ok:{"leadInSec":0,"leadOutSec":0,"minDurationSec":45,)"));
  EXPECT_TRUE(harness_.call("engine_for_station", {{"stationId", "Abc"}}).find(R"("minDurationSec":600)") != std::string::npos);

  EXPECT_EQ(harness_.call("set_engine_for_station", {{"stationId", "Abc"}, {"value", nullptr}}), "ok:null");
  EXPECT_TRUE(settings_read().engineStations.empty());
}

TEST_F(SettingsCommands, AFailedSaveIsAnsweredAndTheRecordKeepsTheChange) {
  // A folder where the temporary file belongs makes the write fail.
  auto temporary = settings_path();
  temporary += ".tmp";
  std::filesystem::create_directories(temporary / "blocker");
  auto answer = harness_.call("set_engine_for_station", {{"stationId", "s1"}, {"value", json::object()}});
  EXPECT_TRUE(answer.starts_with("err:FILE_SAVE_FAILED: ")) << answer;
  EXPECT_EQ(settings_read().engineStations.count("s1"), 1u);
  answer = harness_.call("set_settings", {{"value", json::object()}});
  EXPECT_TRUE(answer.starts_with("err:FILE_SAVE_FAILED: ")) << answer;
}

}  // namespace
}  // namespace wc::app
