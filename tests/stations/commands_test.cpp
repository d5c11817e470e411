// The directory, globe and probe commands through the dispatcher, as the pages call them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

#include "testing/app/harness.hpp"
#include "fake_directory.hpp"
#include "shell/service_reach.hpp"
#include "stations/directory.hpp"
#include "stations/globe.hpp"
#include "stream_bytes.hpp"
#include "testing/temp_root.hpp"

namespace wc::stations {
namespace {

using app::testing::Harness;
using nlohmann::json;
using testing::directory_element;
using testing::FakeDirectory;

// Sends command names with JSON arguments through a harness and compares the answer text, prefixed
// "ok:" or "err:", while a loopback server plays the radio directory. The fixture hands the
// harness its own clock and event hub, so cache age and failure events are under the test's
// control. Directory lookups follow the process-wide service addresses, which the fake directory
// redirects on construction and resets on destruction. A listener on the hub collects failure
// events under a mutex, to be compared after a call returns.
class StationCommands : public ::testing::Test {
 protected:
  // The clock goes in as a plain pointer and so has to outlive the harness, while the hub is
  // shared by ownership.
  static app::Services services(Clock& clock, std::shared_ptr<shell::EventHub> events) {
    auto s = app::testing::fake_services();
    s.stations.clock = &clock;
    s.stations.default_station_stream = "https://steel.example/stream";
    s.stations.events = std::move(events);
    return s;
  }

  // The "service-unreachable" events sent so far, as "<service> <command>".
  std::vector<std::string> unreachable() {
    // Takes the same lock as the listener and returns a copy, so the caller compares without
    // holding the lock.
    std::lock_guard lock(mutex_);
    return unreachable_;
  }

  wc::testing::TempRoot root_;
  ManualClock clock_;
  FakeDirectory directory_;
  std::shared_ptr<shell::EventHub> events_ = std::make_shared<shell::EventHub>();
  std::mutex mutex_;
  std::vector<std::string> unreachable_;
  // Has to stay below events_, mutex_ and unreachable_, which the initialiser and its lambda use.
  // The payload must carry both keys as strings: operator[] on a const json is undefined for an
  // absent key.
  shell::EventHub::ListenerId listener_ = events_->listen(shell::kServiceUnreachableEvent, [this](const shell::EventMessage& m) {
    std::lock_guard lock(mutex_);
    unreachable_.push_back(m.payload["service"].get<std::string>() + " " + m.payload["command"].get<std::string>());
  });
  // Declared last, so it is built once the clock and hub exist and destroyed before them.
  Harness harness_{services(clock_, events_)};
};

TEST_F(StationCommands, SearchSendsTheExactQueryAndAnswersTheMappedStations) {
  // Two rules in one body: the padded name must come back trimmed, and the second element must
  // vanish because its id is empty.
  directory_.answer("[" + directory_element("u1", " Rock FM ") + R"(,{"stationuuid":"","name":"x","url":"y"}])");
  EXPECT_EQ(harness_.call("station_search", {{"query", "Rock FM"}, {"offset", 0}}),
            R"(ok:[{"id":"u1","name":"Rock FM","streamUrl":"http://stream/u1","country":"DE","bitrate":128,"codec":"MP3","favicon":null,"geoLat":null,"geoLong":null}])");
  EXPECT_EQ(directory_.queries(),
            std::vector<std::string>{"name=Rock%20FM&limit=40&offset=0&hidebroken=true&order=clickcount&reverse=true"});
  // The offset is unsigned, so -1 has to come back as an argument error and not as an empty list.
  EXPECT_EQ(harness_.call("station_search", {{"query", "x"}, {"offset", -1}}),
            "err:invalid args `offset` for command `station_search`: invalid value: integer `-1`, expected uint64");
}

// An empty answer of a directory that was not reached goes out with the event beside it; one
// that answered an empty list or was not asked at all sends none.
TEST_F(StationCommands, AnEmptyAnswerSaysWhetherTheDirectoryWasReached) {
  struct Case {
    const char* what;
    std::string command;
    json args;
    bool directory_up;
    const char* body;
    const char* answer;
    std::vector<std::string> events;
  };
  const json search{{"query", "Rock"}, {"offset", 0}};
  // The built-in station stays in the recommendations either way.
  const std::string steel_only = "ok:" + serialize_station_list(std::vector<Station>{default_station("https://steel.example/stream")});
  // The answer alone cannot tell failure from no result: "search, refused" and "search, nothing
  // found" both expect "ok:[]", and just the event differs. A blank search runs with the directory
  // down and still expects no event.
  const std::vector<Case> cases{
      {"search, refused", "station_search", search, false, "", "ok:[]", {"radioDirectory station_search"}},
      {"search, not a list", "station_search", search, true, "<html>", "ok:[]", {"radioDirectory station_search"}},
      {"search, nothing found", "station_search", search, true, "[]", "ok:[]", {}},
      {"search, blank", "station_search", {{"query", " "}, {"offset", 0}}, false, "", "ok:[]", {}},
      {"random, refused", "station_random", {{"genre", nullptr}}, false, "", "ok:null", {"radioDirectory station_random"}},
      {"random, nothing found", "station_random", {{"genre", "x"}}, true, "[]", "ok:null", {}},
      {"globe, refused, no cache", "globe_stations", {{"force", true}}, false, "", "ok:[]", {"radioDirectory globe_stations"}},
      {"globe, nothing with a position", "globe_stations", {{"force", true}}, true, "[]", "ok:[]", {}},
      {"recommendations, refused", "station_recommendations", json::object(), false, "", steel_only.c_str(),
       {"radioDirectory station_recommendations"}},
      {"recommendations, nothing found", "station_recommendations", json::object(), true, "[]", steel_only.c_str(), {}},
  };
  for (const auto& c : cases) {
    {
      // Drops the previous row's events, so a row is compared with its own.
      std::lock_guard lock(mutex_);
      unreachable_.clear();
    }
    // The addresses are process-wide and the previous row may have left the refused one in place,
    // so every row sets its own.
    auto urls = service_urls();
    urls.radio_directory = c.directory_up ? directory_.server().base_url() : wc::testing::refused_url();
    set_service_urls(urls);
    directory_.answer(c.body);
    EXPECT_EQ(harness_.call(c.command, c.args), c.answer) << c.what;
    EXPECT_EQ(unreachable(), c.events) << c.what;
  }
}

TEST_F(StationCommands, RandomAndRecommendations) {
  // No answer has been set yet, so the fake serves its initial "[]", which becomes null for a
  // single station.
  EXPECT_EQ(harness_.call("station_random", {{"genre", nullptr}}), "ok:null");
  directory_.answer("[" + directory_element("r1", "Random") + "]");
  // Leaving genre out has to work like passing null; the query checked next carries no tag.
  EXPECT_TRUE(harness_.call("station_random", json::object()).starts_with(R"(ok:{"id":"r1","name":"Random",)"));
  EXPECT_EQ(directory_.queries().back(), "order=random&limit=1&hidebroken=true");

  auto answer = harness_.call("station_recommendations");
  EXPECT_TRUE(answer.starts_with(
      R"(ok:[{"id":"custom:steel.example","name":"Steel Radio","streamUrl":"https://steel.example/stream",)"))
      << answer;
  // The fake gives the same body to every search, so the recommendation lookup also finds r1,
  // listed after the built-in station.
  EXPECT_NE(answer.find(R"({"id":"r1")"), std::string::npos) << answer;
}

TEST_F(StationCommands, GlobeAnswersTheFreshCacheOnTheServicesClock) {
  std::vector<Station> cached{Station{.id = "c", .name = "C", .streamUrl = "u", .geoLat = 1, .geoLong = 2}};
  wc::testing::write_file(globe_stations_path(), serialize_station_list(cached));
  // Dates the file six days before the manual clock, so its freshness depends on that clock and
  // not on the machine's time.
  std::filesystem::last_write_time(globe_stations_path(),
                                   std::chrono::file_clock::from_sys(clock_.now() - std::chrono::days(6)));
  EXPECT_EQ(harness_.call("globe_stations", {{"force", false}}), "ok:" + serialize_station_list(cached));
  // Zero requests proves the list came from the file, since an answer alone could hide a needless
  // lookup.
  EXPECT_EQ(directory_.server().request_count(), 0u);
  EXPECT_EQ(harness_.call("globe_stations", json::object()), "err:command globe_stations missing required key force");
}

TEST_F(StationCommands, ProbeAndIcyCheck) {
  wc::testing::FakeHttpServer streams;
  wc::testing::FakeResponse stream;
  stream.headers.add("Content-Type", "audio/mpeg");
  stream.headers.add("icy-metaint", "16000");
  stream.headers.add("icy-name", "Test FM");
  // Hands out four more frames on every call and never an empty optional, so the probe has to stop
  // reading by itself.
  stream.next_piece = [] { return std::optional<std::string>(testing::mp3_128k_frames(4)); };
  streams.on("/live.mp3", stream);
  // No header states a bitrate, so the expected 128 has to come from somewhere else, such as the
  // frames.
  EXPECT_EQ(harness_.call("station_probe", {{"streamUrl", streams.url("/live.mp3")}}),
            R"(ok:{"icy":true,"bitrate":128,"codec":"MP3","name":"Test FM"})");
  EXPECT_EQ(harness_.call("station_check_icy", {{"streamUrl", streams.url("/live.mp3")}}), "ok:true");
  EXPECT_EQ(harness_.call("station_check_icy", {{"streamUrl", streams.url("/nothing")}}), "ok:false");
  // An address that is not http gives the blank result under "ok:"; "err:" is kept for bad
  // arguments, as with the missing key below.
  EXPECT_EQ(harness_.call("station_probe", {{"streamUrl", "file:///etc/passwd"}}),
            R"(ok:{"icy":false,"bitrate":0,"codec":"","name":""})");
  EXPECT_EQ(harness_.call("station_probe", json::object()), "err:command station_probe missing required key streamUrl");
}

}  // namespace
}  // namespace wc::stations
