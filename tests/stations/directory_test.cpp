// The directory lookups: query encoding, the exact request addresses the directory sees,
// and how answers of every shape turn into stations.
#include "stations/directory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_directory.hpp"

namespace wc::stations {
namespace {

using testing::directory_element;
using testing::FakeDirectory;

TEST(QueryEncoding, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"Rock FM", "Rock%20FM"},
      {"\xC3\xA4", "%C3%A4"},       // ä as UTF-8 bytes, upper-case digits
      {"a+b", "a%2Bb"},             // never left as "+"
      {"~._-", "~._-"},             // unreserved marks stay
      {"AZaz09", "AZaz09"},
      {"&=?/#%", "%26%3D%3F%2F%23%25"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(encode_query_text(text), encoded) << text;
}

TEST(DirectoryRequests, ExactQueryStrings) {
  FakeDirectory directory;
  station_search("  Rock FM\u3000", 80);
  station_random(std::nullopt);
  station_random(std::string());
  station_random(std::string(" jazz"));
  station_recommendations("https://example.org/stream");
  EXPECT_EQ(directory.queries(),
            (std::vector<std::string>{
                "name=Rock%20FM&limit=40&offset=80&hidebroken=true&order=clickcount&reverse=true",
                "order=random&limit=1&hidebroken=true",
                "order=random&limit=1&hidebroken=true",
                "order=random&limit=1&hidebroken=true&tag=%20jazz",
                "name=i%20love%20radio%20-%20hip%20hop%20turnup&limit=1&hidebroken=true&order=clickcount&reverse=true",
            }));
}

TEST(DirectoryRequests, BlankQueryAsksNothing) {
  FakeDirectory directory;
  EXPECT_TRUE(station_search(" \t\u00a0", 0).stations.empty());
  EXPECT_EQ(directory.server().request_count(), 0u);
}

TEST(DirectoryAnswers, ElementsWithoutIdNameOrStreamAreLeftOutInOrder) {
  FakeDirectory directory;
  directory.answer("[" + directory_element("b", "Second") + R"(,{"stationuuid":"x","name":"  "},)" +
                   directory_element("a", "First") + R"(,5,null])");
  auto found = station_search("any", 0).stations;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, "b");
  EXPECT_EQ(found[1].id, "a");
  EXPECT_EQ(found[1].streamUrl, "http://stream/a");
}

TEST(DirectoryAnswers, AnythingButAnArrayGivesNoStations) {
  FakeDirectory directory;
  for (const char* body : {R"({"stationuuid":"a","name":"A","url":"u"})", "not json", "", "[1,2"}) {
    directory.answer(body);
    auto answer = station_search("x", 0);
    EXPECT_TRUE(answer.stations.empty()) << body;
    EXPECT_FALSE(answer.reached) << body;
    EXPECT_TRUE(station_random(std::nullopt).stations.empty()) << body;
  }
  // An empty list is an answer: the directory was reached and found nothing.
  directory.answer("[]");
  EXPECT_TRUE(station_search("x", 0).reached);
  // An error status with an array body counts like a success.
  directory.answer("[" + directory_element("a", "A") + "]", 500);
  EXPECT_EQ(station_search("x", 0).stations.size(), 1u);
  ASSERT_EQ(station_random(std::nullopt).stations.size(), 1u);
}

TEST(DirectoryAnswers, UnreachableDirectoryGivesNoStations) {
  // The process's directory base points at a closed port here.
  auto answer = station_search("x", 0);
  EXPECT_TRUE(answer.stations.empty());
  EXPECT_FALSE(answer.reached);
  // A blank query asks nothing, so nothing failed.
  EXPECT_TRUE(station_search("  ", 0).reached);
  EXPECT_TRUE(station_random(std::string("rock")).stations.empty());
  EXPECT_FALSE(station_random(std::string("rock")).reached);
  // The recommendations keep the built-in station and say that the lookup failed.
  auto recommended = station_recommendations("https://streams.example.net:8443/steel");
  EXPECT_FALSE(recommended.reached);
  const auto& list = recommended.stations;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(serialize_station(list[0]),
            R"({"id":"custom:streams.example.net:8443","name":"Steel Radio","streamUrl":"https://streams.example.net:8443/steel","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":null,"geoLong":null})");
}

TEST(Recommendations, DefaultStationFirstThenTheLookupUnlessAlreadyListed) {
  FakeDirectory directory;
  directory.answer("[" + directory_element("u1", "I Love Hip Hop") + "," + directory_element("u2", "Other") + "]");
  auto [list, reached] = station_recommendations("https://host.example/live");
  EXPECT_TRUE(reached);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "custom:host.example");
  EXPECT_EQ(list[1].id, "u1");

  // A match with the default station's id is not listed twice.
  directory.answer(R"([{"stationuuid":"custom:host.example","name":"Same","url":"http://x"}])");
  EXPECT_EQ(station_recommendations("https://host.example/live").stations.size(), 1u);
}

TEST(Recommendations, DefaultStationIdFromTheHostPart) {
  EXPECT_EQ(default_station("https://a.example/x/y").id, "custom:a.example");
  EXPECT_EQ(default_station("http://a.example").id, "custom:a.example");
  EXPECT_EQ(default_station("no-scheme-here").id, "custom:no-scheme-here");
  EXPECT_EQ(default_station(kDefaultStationStreamUrl).name, "Steel Radio");
}

}  // namespace
}  // namespace wc::stations
