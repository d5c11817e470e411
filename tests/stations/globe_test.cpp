// The globe list: when the week-old cache is answered, when the directory is asked, what
// counts as a position, and how the cache is written.
#include "stations/globe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>

#include "fake_directory.hpp"
#include "testing/temp_root.hpp"

namespace wc::stations {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using testing::directory_element;
using testing::FakeDirectory;

// Tests the globe's station list by writing a cache file of a chosen age, scripting a fake
// directory, and checking the returned list, the requests made and the file left behind. The
// fixture's manual clock decides what "now" is, and cache files are dated against it. Cached and
// fetched lists are told apart by size and id: the cached ones hold c0, c1 and so on at a valid
// position, while the usual fresh answer holds only f1. The rule for what counts as a position is
// also checked by itself in a table.
std::vector<Station> cached_stations(std::size_t count) {
  std::vector<Station> list;
  for (std::size_t i = 0; i < count; ++i)
    list.push_back(Station{.id = "c" + std::to_string(i), .name = "Cached", .streamUrl = "http://c", .geoLat = 10,
                           .geoLong = 20});
  return list;
}

class GlobeCache : public ::testing::Test {
 protected:
  void write_cache(const std::string& text, Clock::Duration age) {
    wc::testing::write_file(globe_stations_path(), text);
    // The age is subtracted from the manual clock's time, so the file's date and the tested code's
    // "now" share one scale. A negative age dates the file in the future.
    fs::last_write_time(globe_stations_path(), std::chrono::file_clock::from_sys(clock_.now() - age));
  }

  wc::testing::TempRoot root_;
  ManualClock clock_;
  FakeDirectory directory_;
  // One station with a valid position, so a list of size 1 holding f1 can only have come from the
  // directory.
  const std::string fresh_answer_ = "[" + directory_element("f1", "Fresh", 48.2, 16.4, true) + "]";
};

TEST_F(GlobeCache, AgesDecideBetweenCacheAndDirectory) {
  // Six days is inside the seven-day limit, so the unforced call must answer all 2500 stations
  // without a request.
  write_cache(serialize_station_list(cached_stations(2500)), days(6));
  directory_.answer(fresh_answer_);
  EXPECT_EQ(globe_stations(false, clock_).stations.size(), 2500u);
  EXPECT_EQ(directory_.server().request_count(), 0u);

  // Forced: asked, and the fresh list replaces the cache.
  auto forced = globe_stations(true, clock_).stations;
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_EQ(forced[0].id, "f1");
  // The unforced call sent nothing, so the forced one is the first and only query here.
  ASSERT_EQ(directory_.queries().size(), 1u);
  EXPECT_EQ(directory_.queries()[0], "has_geo_info=true&hidebroken=true&order=clickcount&reverse=true&limit=3000");
  EXPECT_EQ(wc::testing::read_file(globe_stations_path()), serialize_station_list(forced));

  // Seven days old is stale, and so is a time in the future.
  for (Clock::Duration age : {Clock::Duration(days(7)), Clock::Duration(-std::chrono::minutes(1))}) {
    // Written anew in each round, because the fetch of the round before replaced the file. Three
    // cached stations against one fresh one show which source answered.
    write_cache(serialize_station_list(cached_stations(3)), age);
    EXPECT_EQ(globe_stations(false, clock_).stations.size(), 1u);
  }
  // One forced call and two stale caches make three.
  EXPECT_EQ(directory_.server().request_count(), 3u);
}

TEST_F(GlobeCache, AFailedFetchFallsBackToTheCacheWhateverItsAge) {
  write_cache(serialize_station_list(cached_stations(2500)), days(6));
  // The directory does answer, but with a body that does not parse, which must count as a failed
  // fetch.
  directory_.answer("not json");
  EXPECT_EQ(globe_stations(true, clock_).stations.size(), 2500u);

  // Eight days is stale, so even the unforced call asks first and only then falls back to the four
  // old stations.
  write_cache(serialize_station_list(cached_stations(4)), days(8));
  EXPECT_EQ(globe_stations(false, clock_).stations.size(), 4u);
  EXPECT_EQ(directory_.server().request_count(), 2u);

  // An empty cache is asked past, and answered when the directory has nothing.
  write_cache("[]", days(1));
  EXPECT_EQ(globe_stations(false, clock_).stations.size(), 0u);
  // The count going from 2 to 3 proves that an empty cache does not spare the request, although it
  // is only a day old.
  EXPECT_EQ(directory_.server().request_count(), 3u);
  EXPECT_EQ(wc::testing::read_file(globe_stations_path()), "[]");  // left as it was
}

TEST_F(GlobeCache, UnusableCacheFilesCountAsAbsent) {
  directory_.answer(fresh_answer_);
  const std::string good = serialize_station_list(cached_stations(2));
  // A byte order mark, trailing text, an object instead of a list, and a station with nothing but
  // an id: each one spoils the whole file.
  for (const std::string& text : {"\xEF\xBB\xBF" + good, good + "x", std::string("{}"), std::string("[{\"id\":\"a\"}]")}) {
    // At one day old the age alone would let the cache answer, so getting f1 shows that its
    // content was refused.
    write_cache(text, days(1));
    auto list = globe_stations(false, clock_).stations;
    ASSERT_EQ(list.size(), 1u) << text;
    EXPECT_EQ(list[0].id, "f1");
  }
  // Neither the directory nor the cache usable: nothing.
  write_cache("garbage", days(1));
  directory_.answer("[]");
  EXPECT_TRUE(globe_stations(false, clock_).stations.empty());
  fs::remove(globe_stations_path());
  EXPECT_TRUE(globe_stations(false, clock_).stations.empty());
  // An empty result is not saved, so no cache file appears.
  EXPECT_FALSE(fs::exists(globe_stations_path()));
}

TEST_F(GlobeCache, WrittenThroughTheAtomicWriter) {
  directory_.answer(fresh_answer_);
  // A leftover temporary file of an earlier crashed write is replaced, not appended to.
  wc::testing::write_file(fs::path(globe_stations_path()).replace_extension("json.tmp"), "half a list");
  auto list = globe_stations(false, clock_).stations;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(wc::testing::read_file(globe_stations_path()), serialize_station_list(list));
  EXPECT_FALSE(fs::exists(fs::path(globe_stations_path()).replace_extension("json.tmp")));

  // A cache that cannot be written still answers the fresh list.
  fs::remove(globe_stations_path());
  // A directory under the cache's own name makes the final write fail, since a file cannot be
  // renamed onto a directory.
  fs::create_directory(globe_stations_path());
  EXPECT_EQ(globe_stations(true, clock_).stations.size(), 1u);
}

TEST(GlobePosition, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> lat, lon;
    bool kept;
  };
  // A pair is dropped when both values lie closer to zero than 0.0001: 0.00005 with 0.00005 goes,
  // but 0.00005 with 12 stays, and so does 0.0001 with 0. The limits themselves are valid, as -90
  // and 180 show, while 91 and 180.01 are out. A missing or NaN value on either side drops the
  // station.
  const Case cases[] = {
      {0.00005, 0.00005, false}, {0.00005, 12, true}, {91, 0, false},    {-90, 180, true},
      {10, -180, true},          {10, 180.01, false}, {0, 0, false},     {0.0001, 0, true},
      {10, std::nullopt, false}, {std::nullopt, 10, false}, {nan, 10, false}, {10, nan, false},
  };
  for (const auto& c : cases) {
    Station s{.id = "a", .name = "A", .streamUrl = "u", .geoLat = c.lat, .geoLong = c.lon};
    // The -999 only stands for a missing value in the failure message.
    EXPECT_EQ(has_globe_position(s), c.kept) << c.lat.value_or(-999) << "," << c.lon.value_or(-999);
  }
}

TEST_F(GlobeCache, OnlyStationsWithAPositionAreKeptInOrder) {
  // Station a lies too close to 0,0 and c is given no coordinates, so b and d must remain in the
  // directory's order.
  directory_.answer("[" + directory_element("a", "A", 0.00005, 0.00005, true) + "," +
                    directory_element("b", "B", 52.5, 13.4, true) + "," + directory_element("c", "C") + "," +
                    directory_element("d", "D", -33.9, 18.4, true) + "]");
  auto list = globe_stations(true, clock_).stations;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "b");
  EXPECT_EQ(list[1].id, "d");
}

}  // namespace
}  // namespace wc::stations
