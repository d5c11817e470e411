/*
 * Checks how the broadcast settings and station records are read from JSON and written back.
 * Settings always come back usable, with defaults in place of bad input, while a station record
 * with a bad or missing field is refused as a whole.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "broadcast/records.hpp"
#include "testing/temp_root.hpp"

namespace wc::broadcast {
namespace {

TEST(BroadcastSettingsFile, ReadsOrFallsBackToDefaults) {
  struct Case {
    const char* text;
    bool monitoring;
    bool notify;
    std::uint64_t months;
  };
  // A missing key keeps its default and an unknown one is ignored, but a wrong type, a duplicate
  // key or trailing text discards the whole file: the doubled "monitoring": true still reads as
  // false. Zero months is a valid value, not a fallback.
  const Case cases[] = {
      {R"({"retentionMonths": 6})", false, true, 6},
      {R"({"retentionMonths": -1})", false, true, 13},
      {R"({"retentionMonths": 1.5})", false, true, 13},
      {R"({"monitoring": true, "notifyOutages": false, "retentionMonths": 0, "x": 1})", true, false, 0},
      {R"({"monitoring": true, "monitoring": true})", false, true, 13},
      {R"({"monitoring": true} x)", false, true, 13},
      {R"({"monitoring": "yes"})", false, true, 13},
      {R"([true])", false, true, 13},
      {"", false, true, 13},
  };
  for (const auto& c : cases) {
    auto settings = parse_broadcast_settings(c.text);
    EXPECT_EQ(settings.monitoring, c.monitoring) << c.text;
    EXPECT_EQ(settings.notify_outages, c.notify) << c.text;
    EXPECT_EQ(settings.retention_months, c.months) << c.text;
  }
}

TEST(BroadcastSettingsFile, WritesThroughTheAtomicWriter) {
  testing::TempRoot root;
  const auto file = root.path() / "broadcast.json";
  // The file does not exist yet, which gives the defaults and no error.
  EXPECT_FALSE(load_broadcast_settings(file).monitoring);
  save_broadcast_settings(file, {true, false, 7});
  // Compared byte for byte, so key order, two-space indentation and the missing final newline are
  // all fixed here.
  EXPECT_EQ(testing::read_file(file), "{\n  \"monitoring\": true,\n  \"notifyOutages\": false,\n  \"retentionMonths\": 7\n}");
  EXPECT_FALSE(std::filesystem::exists(root.path() / "broadcast.json.tmp"));
  auto back = load_broadcast_settings(file);
  EXPECT_TRUE(back.monitoring);
  EXPECT_EQ(back.retention_months, 7u);
}

TEST(BroadcastStationRecord, ReadsDefaultsAndRefusesUnknownModes) {
  auto station = read_monitored_station(nlohmann::json::parse(R"({"id": "a", "name": "A", "streamUrl": "http://x", "extra": 1})"));
  ASSERT_TRUE(station);
  EXPECT_EQ(station->mode, MonitorMode::economy);
  EXPECT_EQ(monitored_station_json(*station).dump(),
            R"({"id":"a","name":"A","streamUrl":"http://x","country":"","mode":"economy","group":"","addedAt":0.0,"isOwn":false,"isPaused":false})");
  // Unlike the store, which loads an unknown mode word as economy, this reader refuses the record.
  EXPECT_FALSE(read_monitored_station(nlohmann::json::parse(R"({"id": "a", "name": "A", "streamUrl": "u", "mode": "Precise"})")));
  EXPECT_FALSE(read_monitored_station(nlohmann::json::parse(R"({"id": "a", "name": "A"})")));
  // The number 1 is not accepted as a boolean.
  EXPECT_FALSE(read_monitored_station(nlohmann::json::parse(R"({"id": "a", "name": "A", "streamUrl": "u", "isOwn": 1})")));
}

}  // namespace
}  // namespace wc::broadcast
