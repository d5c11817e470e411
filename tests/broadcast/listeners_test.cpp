/*
 * Checks how a station's listener count is found, from reading one JSON value up to storing the
 * result in the monitor. Scripted local servers play the Icecast and Shoutcast status pages, and
 * the tests climb from a single page, through the order in which pages are tried, to a full poll
 * that follows redirects. The last test needs no server: it hands counts to the monitor directly
 * and reads back the live status and the next poll time.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "broadcast/listeners.hpp"
#include "broadcast/monitor.hpp"
#include "core/clock.hpp"
#include "testing/fake_icy_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::broadcast {
namespace {

using testing::FakeIcyServer;
using testing::IcyAnswer;

TEST(BroadcastListeners, ReadsPlausibleCounts) {
  // Whole numbers pass even when written as 7.0 or as text with spaces and a plus sign; negative,
  // fractional and non-numeric values give no count. 50000000 is still accepted, 60000000 is not.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"7", 7},         {"7.0", 7},  {"\" +12 \"", 12}, {"-1", std::nullopt}, {"1.5", std::nullopt},
      {"60000000", std::nullopt}, {"\"x\"", std::nullopt}, {"null", std::nullopt}, {"50000000", 50000000},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(read_listener_count(nlohmann::json::parse(text)), count) << text;
}

TEST(BroadcastListeners, TakesTheCountOfTheStreamsSource) {
  FakeIcyServer server;
  // The three answers are served in turn, one per call below. First the mount equal to the
  // stream's path wins, so 30 and not 12; then a lone source object counts although its mount
  // differs, with its number given as text.
  server.script("/status-json.xsl",
                {IcyAnswer::page("application/json",
                                 R"({"icestats":{"source":[{"mount":"/live","listeners":12},{"mount":"/stream","listeners":30}]}})"),
                 IcyAnswer::page("application/json", R"({"icestats":{"source":{"mount":"/other","listeners":"4"}}})"),
                 IcyAnswer::stream("abc", 0)});
  EXPECT_EQ(icecast_listener_count(server.url("/stream")), 30);
  EXPECT_EQ(icecast_listener_count(server.url("/stream")), 4);
  EXPECT_EQ(icecast_listener_count(server.url("/stream")), std::nullopt);  // the stream itself
}

// Each row: the pages a server answers and the stream address polled; the count and the
// query the later pages were asked with.
TEST(BroadcastListeners, AsksShoutcastPagesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, IcyAnswer>> pages;
    std::string stream;
    std::optional<std::int64_t> count;
    // Query of the last request only, which shows how far the search went: "sid=1&json=1" means it
    // ended at /stats, plain "sid=1" that it went on to the summary page.
    std::string query;
  };
  const IcyAnswer json7 = IcyAnswer::page("application/json", R"({"currentlisteners":7,"streamstatus":1})");
  // Same count as json7, but a stream status of 0 makes the count void, so the next page has to be
  // asked.
  const IcyAnswer json_down = IcyAnswer::page("application/json", R"({"currentlisteners":7,"streamstatus":0})");
  const IcyAnswer xml9 = IcyAnswer::page(
      "text/xml", "<?xml version=\"1.0\"?><shoutcastserver><CURRENTLISTENERS> 9 </CURRENTLISTENERS><STREAMSTATUS>1</STREAMSTATUS></shoutcastserver>");
  const IcyAnswer xml_down = IcyAnswer::page(
      "text/xml", "<SHOUTCASTSERVER><CURRENTLISTENERS>9</CURRENTLISTENERS><STREAMSTATUS>0</STREAMSTATUS></SHOUTCASTSERVER>");
  const IcyAnswer seven_up = IcyAnswer::page("text/html", "<html><body>5,1,12,100,5,128,Artist - Song</body></html>");
  // The second number is the stream status: 1 in seven_up, 0 here.
  const IcyAnswer seven_down = IcyAnswer::page("text/html", "<html><body>5,0,12,100,5,128,x</body></html>");
  const IcyAnswer huge = IcyAnswer::page("application/json", R"({"currentlisteners":60000000})");
  // The stream id comes from the address: "/;?sid=2" gives 2 and "/stream/3/" gives 3, while "/"
  // and "sid=0" both fall back to 1.
  const Case cases[] = {
      {"json", {{"/stats", json7}}, "/", 7, "sid=1&json=1"},
      {"json down, summary", {{"/stats", json_down}, {"/7.html", seven_up}}, "/", 5, "sid=1"},
      {"xml", {{"/stats", xml9}}, "/;?sid=2", 9, "sid=2&json=1"},
      {"xml down, summary down", {{"/stats", xml_down}, {"/7.html", seven_down}}, "/stream/3/", std::nullopt, "sid=3"},
      {"too many", {{"/stats", huge}}, "/x?sid=0", std::nullopt, "sid=1"},
      {"icecast answers audio", {{"/status-json.xsl", IcyAnswer::stream("abc", 0)}, {"/7.html", seven_up}}, "/", 5, "sid=1"},
  };
  for (const auto& c : cases) {
    // A new server for each row keeps its request list free of earlier rows.
    FakeIcyServer server;
    for (const auto& [path, answer] : c.pages) server.script(path, {answer});
    EXPECT_EQ(server_listener_count(server.url(c.stream)), c.count) << c.name;
    const auto requests = server.requests();
    // back() on an empty list is undefined, so this has to stop the test.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().query, c.query) << c.name;
  }
}

TEST(BroadcastListeners, FollowsARedirectToAnotherServer) {
  FakeIcyServer target;
  target.script("/status-json.xsl",
                {IcyAnswer::page("application/json", R"({"icestats":{"source":{"mount":"/live","listeners":21}}})")});
  // The origin has no status page of its own, so 21 can only come from the target, whose mount
  // matches the redirected path "/live" and not "/radio".
  FakeIcyServer origin;
  IcyAnswer moved = IcyAnswer::status(302, "Found");
  moved.headers.emplace_back("Location", target.url("/live"));
  origin.script("/radio", {moved});
  ManualClock clock;
  EXPECT_EQ(poll_listener_count(origin.url("/radio"), clock), 21);
  EXPECT_EQ(poll_listener_count("ftp://127.0.0.1/radio", clock), std::nullopt);
  FakeIcyServer nothing;
  EXPECT_EQ(poll_listener_count(nothing.url("/radio"), clock), std::nullopt);
}

TEST(BroadcastListeners, StoresCountsAndBacksOffWithout) {
  testing::TempRoot root;
  MonitorContext context;
  context.data_folder = root.path();
  auto monitor = std::make_shared<Monitor>(std::move(context));
  MonitoredStation station{"s", "S", "http://127.0.0.1:1/", "", MonitorMode::economy, "", 0, false, false};
  monitor->record_listeners(station, 100, 5);
  EXPECT_FALSE(monitor->live_status("s"));  // not monitored: nothing recorded
  monitor->add_station(station);
  monitor->record_listeners(station, 100, 5);
  EXPECT_EQ(monitor->live_status("s")->listeners, 5);
  // A poll without a count clears the live figure instead of leaving the old 5, and the next poll
  // moves an hour on: 100 + 3600 = 3700.
  monitor->record_listeners(station, 100, std::nullopt);
  EXPECT_EQ(monitor->live_status("s")->listeners, std::nullopt);
  EXPECT_EQ(monitor->next_poll("s"), 3700);
}

}  // namespace
}  // namespace wc::broadcast
