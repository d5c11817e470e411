// The recording commands through the dispatcher, as the pages call them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/app/harness.hpp"
#include "core/keep_awake.hpp"
#include "core/settings.hpp"
#include "radio/registry.hpp"
#include "test_radio.hpp"

namespace wc::radio {
namespace {

using namespace std::chrono_literals;
using app::testing::Harness;
using nlohmann::json;

// Calls the recording commands by name with JSON arguments and compares the text that comes back,
// where "ok:" stands before a JSON result and "err:" before a refusal. Each test gets its own
// radio and harness, but the registry, the keep-awake state and the settings outlive a fixture.
// They are therefore reset around the tests, after recordings have been stopped and waited for.
// The stations cannot be reached, so sessions exist without any song being recorded.
class RecordingCommands : public ::testing::Test {
 protected:
  RecordingCommands() {
    keep_awake_reset();
    registry_reset_for_tests();
  }
  ~RecordingCommands() override {
    // The destructor body runs before the members are destroyed, so recordings wind down while
    // radio_ and harness_ still exist.
    stop_all_recordings();
    EXPECT_TRUE(wait_for_recordings_to_end(30s));  // a guard against a task that never ends
    registry_reset_for_tests();
    keep_awake_reset();
    settings_reset_for_tests();
  }

  static app::Services services(ContextPtr radio) {
    auto s = app::testing::fake_services();
    s.radio.radio = std::move(radio);
    return s;
  }

  static json station_arg(const Station& station) { return json::parse(serialize_station(station)); }

  // Must stay above harness_: members are initialised in declaration order, and harness_ takes
  // this pointer.
  std::shared_ptr<testing::TestRadio> radio_ = testing::test_radio();
  Harness harness_{services(radio_)};
};

TEST_F(RecordingCommands, StartListStopAndTheLastStation) {
  const auto station = testing::unreachable_station("st1");
  const std::string station_text = serialize_station(station);
  EXPECT_EQ(harness_.call("recording_last_station"), "ok:null");
  EXPECT_EQ(harness_.call("recording_sessions"), "ok:[]");

  EXPECT_EQ(harness_.call("recording_start", {{"station", station_arg(station)}, {"fullShowTitle", nullptr}}),
            "ok:null");
  // The key fullShowTitle may be absent as well as null. A second start for the same station
  // succeeds without a second session, as the list below shows.
  EXPECT_EQ(harness_.call("recording_start", {{"station", station_arg(station)}}), "ok:null");  // already running
  const std::string listed = R"(ok:[{"station":)" + station_text +
                             R"(,"currentStreamTitle":"","recordedCount":0,"errorMessage":null,"fullShow":false,)"
                             R"("startedAt":1700000000,"endsAt":null,"scheduled":false}])";
  EXPECT_EQ(harness_.call("recording_sessions"), listed);
  EXPECT_EQ(harness_.call("recording_last_station"), "ok:" + station_text);

  EXPECT_EQ(harness_.call("recording_set_end", {{"stationId", "st1"}, {"endsAt", 1'700'000'900}}), "ok:true");
  EXPECT_NE(harness_.call("recording_sessions").find(R"("endsAt":1700000900)"), std::string::npos);
  // An unknown station is answered with false here and with null by recording_stop, not with an
  // error.
  EXPECT_EQ(harness_.call("recording_set_end", {{"stationId", "nope"}, {"endsAt", nullptr}}), "ok:false");

  EXPECT_EQ(harness_.call("recording_stop", {{"stationId", "nope"}}), "ok:null");
  EXPECT_EQ(harness_.call("recording_stop", {{"stationId", "st1"}}), "ok:null");
  EXPECT_TRUE(wait_for_recordings_to_end(30s));
  EXPECT_EQ(harness_.call("recording_sessions"), "ok:[]");
  EXPECT_EQ(harness_.call("recording_last_station"), "ok:" + station_text);

  EXPECT_EQ(harness_.call("recording_stop_all"), "ok:null");
  EXPECT_EQ(harness_.call("recording_stats"), R"(ok:{"total":0,"byDay":{},"byStation":{},"todayCount":0})");
}

TEST_F(RecordingCommands, AContinuousStationWithoutAShowTitleRecordsTheWholeShow) {
  settings_update([](Settings& s) { s.engineStations["cont"].continuous = true; });
  struct Case {
    const char* id;
    json title;
    bool full_show;
  };
  // A title or the continuous setting is enough for a full show: "show" has only the title, "cont"
  // only the setting and "songs" neither.
  for (const auto& c : {Case{"cont", nullptr, true}, Case{"songs", nullptr, false}, Case{"show", "Late show", true}})
    EXPECT_EQ(harness_.call("recording_start", {{"station", station_arg(testing::unreachable_station(c.id))},
                                                 {"fullShowTitle", c.title}}),
              "ok:null");
  // Keyed by station id, so the comparison does not depend on the order of the sessions.
  std::map<std::string, bool> full_show;
  for (const auto& snapshot : recording_sessions_snapshot()) full_show[snapshot.station.id] = snapshot.fullShow;
  EXPECT_EQ(full_show, (std::map<std::string, bool>{{"cont", true}, {"show", true}, {"songs", false}}));
}

TEST_F(RecordingCommands, ArgumentsOfTheWrongShapeAreRefused) {
  EXPECT_EQ(harness_.call("recording_start", {{"fullShowTitle", nullptr}}),
            "err:command recording_start missing required key station");
  EXPECT_TRUE(harness_.call("recording_set_end", {{"stationId", "x"}, {"endsAt", "soon"}}).starts_with("err:"));
  // A refused start must not leave a session behind.
  EXPECT_EQ(harness_.call("recording_sessions"), "ok:[]");
}

}  // namespace
}  // namespace wc::radio
