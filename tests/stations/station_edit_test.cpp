// Editing and forgetting a station across the favourites, the logos and groups, the
// per-station recording options and the schedule: what each store ends with, and which
// events leave, in which order.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "core/settings.hpp"
#include "fixtures.hpp"
#include "stations/codes.hpp"
#include "stations/station_edit.hpp"
#include "testing/temp_root.hpp"

namespace wc::stations {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;
using testing::ids_of;
using testing::station;
using wc::testing::TempRoot;

// Runs station edits and removals against real stores in a temporary directory, and checks the
// files on disk, the events collected from the hub and the calls made to the schedule callback.
// The fixture puts one favourites store, one meta store, the hub and a recording lambda into the
// services value that station_update and station_forget take. A test fills the stores, then
// usually deletes their files and drains the events, so that what exists afterwards came from the
// step being tested. The settings are reached through free functions instead of the fixture, and
// so are reset around each test.
class StationEdit : public ::testing::Test {
 protected:
  StationEdit() {
    settings_reset_for_tests();
    services_.favorites = std::make_shared<FavoriteStationStore>(root_.path() / "favorites.json");
    services_.meta = std::make_shared<StationMetaStore>(root_.path() / "station-meta.json");
    services_.events = hub_;
    // The lambda captures this, so no copy of the services may be used after the fixture is gone.
    // Each call becomes one string: editing a into b named New is recorded as "a->b:New".
    services_.update_schedule = [this](const std::string& old_id, const Station& s) {
      schedule_calls_.push_back(old_id + "->" + s.id + ":" + s.name);
    };
  }
  // Resets once more, so that engine options set by one test do not reach whatever runs next in
  // the same process.
  ~StationEdit() override { settings_reset_for_tests(); }

  shell::EventHub* hub() { return hub_.get(); }
  fs::path favorites_file() const { return root_.path() / "favorites.json"; }
  fs::path meta_file() const { return root_.path() / "station-meta.json"; }
  // Only the files go; the stores keep their contents in memory. A file that exists later
  // therefore proves a new write, and a missing one proves that the store was left alone.
  void forget_files() {
    fs::remove(favorites_file());
    fs::remove(meta_file());
    events_.take();
  }

  TempRoot root_;
  // Must stay above events_, whose initialiser uses it: members are initialised in the order of
  // their declaration.
  std::shared_ptr<shell::EventHub> hub_ = std::make_shared<shell::EventHub>();
  EventLog events_{hub_};
  StationServices services_;
  std::vector<std::string> schedule_calls_;
};

TEST_F(StationEdit, ANewIdCarriesFavouritesGroupsLogoAndRecordingOptionsAlong) {
  ASSERT_TRUE(favorite_stations_toggle(*services_.favorites, hub(), station("a", "Old")));
  ASSERT_TRUE(favorite_stations_toggle(*services_.favorites, hub(), station("z", "Z")));
  ASSERT_TRUE(station_logo_set(*services_.meta, hub(), "a", "https://l/a.png"));
  // The new id already has a logo of its own. The edit is expected to replace it with the logo of
  // a, leaving one entry under b.
  ASSERT_TRUE(station_logo_set(*services_.meta, hub(), "b", "https://l/b.png"));
  auto group = *station_group_create(*services_.meta, hub(), "G", station("a", "Old"));
  // Sets a value that can be recognised later: finding 99 under b shows that the entry was moved,
  // not created afresh with defaults.
  settings_update([](Settings& s) { s.engineStations["a"].minDurationSec = 99; });
  forget_files();

  auto edited = station("b", "New", "http://new/");
  auto answer = station_update(services_, "a", edited);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(station_eq(*answer, edited));

  auto favorites = load_favorite_stations(favorites_file());
  // The edited station takes over the place of a in front of z; it is not removed and appended.
  EXPECT_EQ(ids_of(favorites), (std::vector<std::string>{"b", "z"}));
  EXPECT_EQ(favorites[0].name, "New");
  auto meta = load_station_meta(meta_file());
  EXPECT_EQ(meta.logos, (std::map<std::string, std::string, std::less<>>{{"b", "https://l/a.png"}}));
  ASSERT_EQ(meta.groups.size(), 1u);
  EXPECT_EQ(meta.groups[0].id, group);
  EXPECT_EQ(meta.groups[0].stationIds, std::vector<std::string>{"b"});
  EXPECT_TRUE(station_eq(meta.groups[0].stations.at(0), edited));

  settings_reset_for_tests();  // what settings.json now holds
  auto settings = settings_read();
  EXPECT_FALSE(settings.engineStations.contains("a"));
  EXPECT_EQ(settings.engineStations.at("b").minDurationSec, 99);

  // The whole list is compared, so favourites must be announced before the meta data, and the meta
  // data only once although both a logo and a group changed.
  EXPECT_EQ(events_.names(), (std::vector<std::string>{"favorite-stations-changed", "station-meta-changed"}));
  EXPECT_EQ(schedule_calls_, std::vector<std::string>{"a->b:New"});
}

TEST_F(StationEdit, TheSameIdStillRewritesGroupsThatListIt) {
  auto a = station("a", "A");
  ASSERT_TRUE(favorite_stations_toggle(*services_.favorites, hub(), a));
  ASSERT_TRUE(station_group_create(*services_.meta, hub(), "G", a));
  ASSERT_TRUE(station_logo_set(*services_.meta, hub(), "a", "https://l/a.png"));
  forget_files();

  // Identical: the favourites stay unwritten, the group's listed id counts as a change.
  ASSERT_TRUE(station_update(services_, "a", a));
  EXPECT_FALSE(fs::exists(favorites_file()));
  EXPECT_TRUE(fs::exists(meta_file()));
  // Reading the names also empties the log, which is why the check after the second edit lists two
  // events and not three.
  EXPECT_EQ(events_.names(), std::vector<std::string>{"station-meta-changed"});
  // The schedule is told even when the station is identical, so the callback has to cope with
  // edits that change nothing.
  EXPECT_EQ(schedule_calls_, std::vector<std::string>{"a->a:A"});

  ASSERT_TRUE(station_update(services_, "a", station("a", "Renamed")));
  EXPECT_EQ(load_favorite_stations(favorites_file()).at(0).name, "Renamed");
  auto meta = load_station_meta(meta_file());
  EXPECT_EQ(meta.groups.at(0).stations.at(0).name, "Renamed");
  // Guards the case where old and new id are equal: copying the logo to the new id and then
  // erasing the old one would lose it.
  EXPECT_EQ(meta.logos.at("a"), "https://l/a.png");
  EXPECT_EQ(events_.names(), (std::vector<std::string>{"favorite-stations-changed", "station-meta-changed"}));
}

TEST_F(StationEdit, TheFirstEntryWithTheNewIdStays) {
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> after;  // ids, then the surviving b entry's name
    std::string name;
  };
  // The edit happens in place and later duplicates are dropped. For c, a, x, b the list first
  // becomes c, b (edited), x, b (old), and then c, b, x with the edited entry kept. For b, a the
  // old b comes first, so the edited entry is the one that goes.
  const Case cases[] = {
      {{"b", "a"}, {"b"}, "old b"},
      {{"a", "b"}, {"b"}, "edited"},
      {{"c", "a", "x", "b"}, {"c", "b", "x"}, "edited"},
  };
  for (const auto& c : cases) {
    FavoriteStationStore store(root_.path() / "dup-favorites.json");
    // No hub is passed, so filling the list sends no events.
    for (const auto& id : c.before) ASSERT_TRUE(favorite_stations_toggle(store, nullptr, station(id, id == "b" ? "old b" : id)));
    // A copy of the fixture's services: the meta store, hub and schedule callback are still
    // shared, and only the favourites store is exchanged.
    StationServices services = services_;
    // The store lives on the stack, so the deleter does nothing. The services are declared after
    // the store and are therefore destroyed before it.
    services.favorites = std::shared_ptr<FavoriteStationStore>(&store, [](FavoriteStationStore*) {});
    ASSERT_TRUE(station_update(services, "a", station("b", "edited")));
    auto list = store.snapshot();
    EXPECT_EQ(ids_of(list), c.after);
    for (const auto& s : list) {
      if (s.id == "b") {
        EXPECT_EQ(s.name, c.name);
      }
    }
    // The next case opens a store on the same path and must not find the list saved by this one.
    fs::remove(root_.path() / "dup-favorites.json");
  }

  // Groups hold ids and station records side by side, and both must collapse to one entry. Since a
  // was added before b, the edited record is the one that remains.
  auto group = *station_group_create(*services_.meta, hub(), "G", station("a"));
  ASSERT_TRUE(station_group_toggle(*services_.meta, hub(), group, station("b")));
  ASSERT_TRUE(station_update(services_, "a", station("b", "edited")));
  auto meta = services_.meta->snapshot();
  EXPECT_EQ(meta.groups.at(0).stationIds, std::vector<std::string>{"b"});
  ASSERT_EQ(meta.groups.at(0).stations.size(), 1u);
  EXPECT_EQ(meta.groups.at(0).stations[0].name, "edited");
}

// The update still succeeds when no store knows the station, so a successful answer does not mean
// that anything was changed.
TEST_F(StationEdit, AStationInNoStoreChangesNothing) {
  settings_update([](Settings& s) { s.engineStations["other"] = {}; });
  ASSERT_TRUE(station_update(services_, "a", station("b")));
  EXPECT_FALSE(fs::exists(favorites_file()));
  EXPECT_FALSE(fs::exists(meta_file()));
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_TRUE(events_.take().empty());
  EXPECT_EQ(schedule_calls_.size(), 1u);  // the schedule decides for itself
}

TEST_F(StationEdit, AnIncompleteStationIsRefusedBeforeAnyStoreIsTouched) {
  ASSERT_TRUE(favorite_stations_toggle(*services_.favorites, hub(), station("a", "A")));
  ASSERT_TRUE(station_logo_set(*services_.meta, hub(), "a", "https://l/a.png"));
  forget_files();
  // A name made of two spaces counts as incomplete, so testing for an empty string would not be
  // enough.
  auto answer = station_update(services_, "a", station("b", "  "));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, codes::kStationIncomplete);
  // The files were deleted above, so the unchanged contents are read from the stores in memory.
  EXPECT_EQ(services_.favorites->snapshot().at(0).name, "A");
  EXPECT_TRUE(services_.meta->snapshot().logos.contains("a"));
  EXPECT_TRUE(events_.take().empty());
  EXPECT_TRUE(schedule_calls_.empty());
}

TEST_F(StationEdit, ForgetRemovesFromTheChosenStoresOnly) {
  ASSERT_TRUE(favorite_stations_toggle(*services_.favorites, hub(), station("a")));
  auto g1 = *station_group_create(*services_.meta, hub(), "G1", station("a"));
  ASSERT_TRUE(station_group_create(*services_.meta, hub(), "G2", station("b")));
  ASSERT_TRUE(station_logo_set(*services_.meta, hub(), "a", "https://l/a.png"));
  forget_files();

  // Two ways to do nothing: an unknown id with both stores chosen, and a known id with neither
  // chosen. Both must leave the files unwritten.
  station_forget(services_, "x", true, true);
  station_forget(services_, "a", false, false);
  EXPECT_FALSE(fs::exists(favorites_file()));
  EXPECT_FALSE(fs::exists(meta_file()));
  EXPECT_TRUE(events_.take().empty());

  // The first flag selects the favourites and the second the groups. Here a leaves its group but
  // stays a favourite.
  station_forget(services_, "a", false, true);
  EXPECT_EQ(ids_of(services_.favorites->snapshot()), std::vector<std::string>{"a"});
  auto meta = load_station_meta(meta_file());
  EXPECT_EQ(meta.groups.at(0).id, g1);
  // Losing its last station does not delete a group: G1 remains as an empty group, and the logo of
  // a is kept too.
  EXPECT_TRUE(meta.groups.at(0).stationIds.empty());
  EXPECT_TRUE(meta.groups.at(0).stations.empty());
  EXPECT_EQ(meta.groups.at(1).stationIds, std::vector<std::string>{"b"});
  EXPECT_EQ(meta.logos.at("a"), "https://l/a.png");
  EXPECT_EQ(events_.names(), std::vector<std::string>{"station-meta-changed"});

  // No group lists a any longer, so although both stores are chosen, only the favourites change
  // and send an event.
  station_forget(services_, "a", true, true);
  EXPECT_TRUE(load_favorite_stations(favorites_file()).empty());
  EXPECT_EQ(events_.names(), std::vector<std::string>{"favorite-stations-changed"});
}

}  // namespace
}  // namespace wc::stations
