// The station store commands through the dispatcher: argument reading, answers, files and
// events as the front end sees them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "testing/app/harness.hpp"
#include "core/settings.hpp"
#include "fixtures.hpp"
#include "stations/favorites.hpp"
#include "stations/station_meta.hpp"
#include "testing/temp_root.hpp"

namespace wc::stations {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using wc::app::testing::Harness;
using wc::testing::read_file;

// Each test drives real commands through a dispatcher and compares whole answers as text. The
// members depend on each other in declaration order: the temp root, the call list, the services
// writing to it, the event log on their hub, and the harness. The harness gets a copy of the
// services, but the stores and the hub are shared pointers, so the log hears what commands run by
// the harness announce.
class StoreCommands : public ::testing::Test {
 protected:
  // This body runs after the members are built and the destructor's body before they are torn
  // down, so both resets happen while the temp root still exists.
  StoreCommands() { settings_reset_for_tests(); }
  ~StoreCommands() override { settings_reset_for_tests(); }

  // The callback keeps a reference to `calls`, so the vector has to outlive the services and any
  // copy of them; that is why schedule_calls_ is declared before services_.
  static app::Services services_with_schedule(std::vector<std::string>& calls) {
    auto services = app::testing::fake_services();
    services.stations.update_schedule = [&calls](const std::string& old_id, const Station& s) {
      calls.push_back(old_id + "->" + s.id);
    };
    return services;
  }

  wc::testing::TempRoot root_;  // before the harness: the stores live in its data folder
  std::vector<std::string> schedule_calls_;
  app::Services services_ = services_with_schedule(schedule_calls_);
  testing::EventLog events_{services_.stations.events};
  Harness harness_{services_};
};

const json kRock = json::parse(R"({"id":"r1","name":"Rock FM","streamUrl":"http://rock/","bitrate":128})");
// Answers are compared as text, so key order counts. Fields that kRock leaves out come back as
// empty strings or null, not as missing keys.
constexpr const char* kRockOut =
    R"({"id":"r1","name":"Rock FM","streamUrl":"http://rock/","country":"","bitrate":128,"codec":"","favicon":null,"geoLat":null,"geoLong":null})";

TEST_F(StoreCommands, ToggleTwiceAnswersTrueThenFalseAndWritesAndAnnouncesEachTime) {
  const auto file = favorites_path();
  EXPECT_EQ(harness_.call("favorite_stations_list"), "ok:[]");
  EXPECT_EQ(harness_.call("favorite_stations_toggle", {{"station", kRock}}), "ok:true");
  EXPECT_EQ(harness_.call("favorite_stations_list"), std::string("ok:[") + kRockOut + "]");
  // The file stores the id under "stationuuid", while command answers call it "id"; the test pins
  // the name on disk.
  EXPECT_NE(read_file(file).find("\"stationuuid\": \"r1\""), std::string::npos);
  EXPECT_EQ(harness_.call("favorite_stations_toggle", {{"station", kRock}}), "ok:false");
  // Removing the last favorite leaves a file with an empty list and the version, not a deleted
  // file.
  EXPECT_EQ(read_file(file), "{\n  \"stations\": [],\n  \"version\": 1\n}");
  // Two toggles give two events; the list calls in between announce nothing.
  EXPECT_EQ(events_.names(), (std::vector<std::string>{"favorite-stations-changed", "favorite-stations-changed"}));
}

TEST_F(StoreCommands, ArgumentsAreReadBeforeAnyStoreIsTouched) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  };
  // All rows share one fixture, so the checks after the loop cover them together. A fraction is
  // refused instead of rounded, a blank name counts as missing, and an array is read as a struct
  // by position, hence the complaint about length 2 against 9. The logo with a space in its
  // address is an ordinary false, not an error.
  const Case cases[] = {
      {"favorite_stations_toggle", R"({"station":{"id":"a","name":"A"}})",
       "err:invalid args `station` for command `favorite_stations_toggle`: missing field `streamUrl`"},
      {"favorite_stations_toggle", R"({"station":{"id":"a","name":"A","streamUrl":"u","bitrate":1.5}})",
       "err:invalid args `station` for command `favorite_stations_toggle`: invalid type: floating point `1.5`, expected int64"},
      {"favorite_stations_toggle", R"({"station":{"id":"a","name":" ","streamUrl":"u"}})", "err:STATION_INCOMPLETE: name"},
      {"station_update", R"({"oldId":"a","station":["b","B"]})",
       "err:invalid args `station` for command `station_update`: invalid length 2, expected struct Station with 9 elements"},
      {"station_group_toggle", R"({"groupId":"g","station":null})",
       "err:invalid args `station` for command `station_group_toggle`: invalid type: null, expected struct Station"},
      {"station_group_create", R"({"name":"G","station":{"id":"a"}})",
       "err:invalid args `station` for command `station_group_create`: missing field `name`"},
      {"favorite_stations_move", R"({"ids":["a"],"to":1.5})",
       "err:invalid args `to` for command `favorite_stations_move`: invalid type: floating point `1.5`, expected int64"},
      {"station_logo_set", R"({"stationId":"a","logo":"https://l/a b.png"})", "ok:false"},
      {"station_forget", R"({"id":"a","favorites":true})", "err:command station_forget missing required key groups"},
  };
  for (const auto& c : cases) EXPECT_EQ(harness_.call(c.command, json::parse(c.args)), c.expected) << c.command;
  // Neither file may exist at all: even a store written with unchanged content would fail here.
  EXPECT_FALSE(fs::exists(favorites_path()));
  EXPECT_FALSE(fs::exists(station_meta_path()));
  EXPECT_TRUE(events_.take().empty());
}

TEST_F(StoreCommands, MetaCommandsAnswerTheirResults) {
  EXPECT_EQ(harness_.call("station_meta_get"), R"(ok:{"logos":{},"groups":[]})");
  // A name of nothing but blanks creates no group and answers null instead of an error; it also
  // adds nothing to the event count at the end.
  EXPECT_EQ(harness_.call("station_group_create", {{"name", " \t "}}), "ok:null");
  auto created = harness_.call("station_group_create", {{"name", "  Rock  "}, {"station", kRock}});
  // Fatal on failure, because the next line cuts off the three characters of "ok:" and parses the
  // rest as JSON.
  ASSERT_TRUE(created.starts_with("ok:\"")) << created;
  const auto id = json::parse(created.substr(3)).get<std::string>();
  EXPECT_EQ(harness_.call("station_logo_set", {{"stationId", "r1"}, {"logo", " https://l/r.png "}}), "ok:true");
  EXPECT_EQ(harness_.call("station_group_rename", {{"id", id}, {"name", "Rock & Pop"}}), "ok:null");
  // The only group cannot move, so a delta of -3 is accepted and changes nothing; no event is
  // counted for it below.
  EXPECT_EQ(harness_.call("station_group_move", {{"id", id}, {"delta", -3}}), "ok:null");
  EXPECT_EQ(harness_.call("station_meta_get"), R"(ok:{"logos":{"r1":"https://l/r.png"},"groups":[{"id":")" + id +
                                                   R"(","name":"Rock & Pop","stationIds":["r1"],"stations":[)" +
                                                   kRockOut + "]}]}");
  // The group was created with r1 in it, so this toggle takes the station out and answers false.
  // The unknown group on the next line also answers false, but without an event.
  EXPECT_EQ(harness_.call("station_group_toggle", {{"groupId", id}, {"station", kRock}}), "ok:false");
  EXPECT_EQ(harness_.call("station_group_toggle", {{"groupId", "nope"}, {"station", kRock}}), "ok:false");
  EXPECT_EQ(harness_.call("station_group_delete", {{"id", id}}), "ok:null");
  // Deleting the group leaves the logo of r1 in place: logos belong to stations, not to groups.
  EXPECT_EQ(harness_.call("station_meta_get"), R"(ok:{"logos":{"r1":"https://l/r.png"},"groups":[]})");
  EXPECT_EQ(events_.names().size(), 5u);  // create, logo, rename, toggle, delete
}

TEST_F(StoreCommands, UpdateAndForgetReachEveryStore) {
  ASSERT_EQ(harness_.call("favorite_stations_toggle", {{"station", kRock}}), "ok:true");
  ASSERT_EQ(harness_.call("favorite_stations_toggle", {{"station", {{"id", "j"}, {"name", "Jazz"}, {"streamUrl", "u"}}}}),
            "ok:true");
  // Puts j first, so that the order checked after the update shows the edited station keeping its
  // place behind it.
  ASSERT_EQ(harness_.call("favorite_stations_move", {{"ids", {"j"}}, {"to", 0}}), "ok:null");
  // Drops the events of the setup, leaving only those of update, forget and remove for the last
  // check.
  events_.take();

  // The edit changes the id as well, so the stores must find the station by the old id. The
  // unknown key is ignored and missing from the answer.
  auto edited = kRock;
  edited["id"] = "r2";
  edited["extra"] = "ignored";
  EXPECT_EQ(harness_.call("station_update", {{"oldId", "r1"}, {"station", edited}}),
            R"(ok:{"id":"r2","name":"Rock FM","streamUrl":"http://rock/","country":"","bitrate":128,"codec":"","favicon":null,"geoLat":null,"geoLong":null})");
  EXPECT_EQ(schedule_calls_, std::vector<std::string>{"r1->r2"});
  EXPECT_EQ(testing::ids_of(load_favorite_stations(favorites_path())), (std::vector<std::string>{"j", "r2"}));

  EXPECT_EQ(harness_.call("station_forget", {{"id", "r2"}, {"favorites", true}, {"groups", true}}), "ok:null");
  EXPECT_EQ(harness_.call("favorite_stations_remove", {{"id", "j"}}), "ok:null");
  EXPECT_EQ(harness_.call("favorite_stations_list"), "ok:[]");
  // One event each for update, forget and remove. No group or logo refers to the station here, so
  // nothing else is announced.
  EXPECT_EQ(events_.names(), (std::vector<std::string>{"favorite-stations-changed", "favorite-stations-changed",
                                                       "favorite-stations-changed"}));
}

TEST(StoreCommandsUnwired, AnswerNotImplemented) {
  // Empty services hold no stores. The commands are still known to the dispatcher, since `call`
  // would otherwise report a test failure, but they answer with an error.
  Harness harness{app::Services{}};
  EXPECT_EQ(harness.call("favorite_stations_list"), "err:NOT_IMPLEMENTED: favorite_stations_list");
  EXPECT_EQ(harness.call("station_forget", {{"id", "a"}, {"favorites", true}, {"groups", true}}),
            "err:NOT_IMPLEMENTED: station_forget");
}

}  // namespace
}  // namespace wc::stations
