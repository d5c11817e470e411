/*
 * Runs probe_station against a scripted local server and compares each outcome as a short text.
 * One test goes through a table of streams, playlists, error pages and odd addresses, then checks
 * the requests the server saw. The other runs the probe on a thread of its own, because it blocks
 * until the test moves the clock to the time limit.
 */
#include <gtest/gtest.h>

#include <thread>

#include "broadcast/probe.hpp"
#include "testing/fake_icy_server.hpp"

namespace wc::broadcast {
namespace {

using testing::FakeIcyServer;
using testing::IcyAnswer;
using testing::IcyBody;

// An outcome without a title is just the state word, so "online" and "online:B" stay distinct in
// the table.
std::string shown(const ProbeOutcome& outcome) {
  std::string out(stream_state_word(outcome.state));
  return outcome.title.empty() ? out : out + ":" + outcome.title;
}

TEST(BroadcastProbe, AnswersEachKindOfStream) {
  FakeIcyServer server;
  // The title block follows exactly 16000 audio bytes, the interval announced below; the spaces
  // around the title must be gone from the result.
  const std::string titled = IcyBody(16000).audio(16000, 'a').title("  Artist - Song  ").audio(100, 'b').bytes();
  server.script("/icy", {IcyAnswer::stream(titled, 16000)});
  server.script("/silent", {IcyAnswer::stream(IcyBody(100).audio(1000, 'a').bytes(), 100)});
  server.script("/empty", {IcyAnswer::stream("", 100)});
  // The first request gets a web page and the second a stream, so a title can come only from a
  // second attempt.
  server.script("/html", {IcyAnswer::page("text/html; charset=utf-8", "<p>"),
                          IcyAnswer::stream(IcyBody(100).audio(100, 'a').title("Second - Agent").bytes(), 100)});
  server.script("/html2", {IcyAnswer::page("text/html", "<p>")});
  server.script("/missing", {IcyAnswer::status(404, "Not Found")});
  server.script("/live.m3u8", {IcyAnswer::stream("x", 0)});
  server.script("/list.pls", {IcyAnswer::page("audio/x-scpls", "[playlist]\nFile1=" + server.url("/icy") + "\n")});
  // The entry is a bare file name, and the expected result is offline: it is not resolved against
  // the playlist's address.
  server.script("/relative.m3u", {IcyAnswer::page("audio/x-mpegurl", "#EXTM3U\nstream.mp3\n")});
  // Four playlists lead to a working stream, yet the result is offline: the probe gives up before
  // the end of so long a chain.
  server.script("/p1.m3u", {IcyAnswer::page("audio/x-mpegurl", server.url("/p2.m3u") + "\n")});
  server.script("/p2.m3u", {IcyAnswer::page("audio/x-mpegurl", server.url("/p3.m3u") + "\n")});
  server.script("/p3.m3u", {IcyAnswer::page("audio/x-mpegurl", server.url("/p4.m3u") + "\n")});
  server.script("/p4.m3u", {IcyAnswer::page("audio/x-mpegurl", server.url("/icy") + "\n")});
  // Interval 0 means no titles in the stream, so the title comes from the status page, by mount:
  // "B" for /stream, not the first source's "A".
  server.script("/stream", {IcyAnswer::stream("abc", 0)});
  // So large an interval is not used for reading titles, and no mount matches this path either.
  server.script("/bigint", {IcyAnswer::stream("abc", 2000000)});
  server.script("/status-json.xsl",
                {IcyAnswer::page("application/json",
                                 R"({"icestats":{"source":[{"mount":"/live","title":"A"},{"mount":"/stream","title":"B"}]}})")});

  // Never advanced in this test, so a slow machine cannot run a probe into its time limit.
  ManualClock clock;
  const std::pair<std::string, std::string> cases[] = {
      {server.url("/icy"), "online:Artist - Song"},
      {server.url("/silent"), "online"},
      {server.url("/empty"), "offline"},
      {server.url("/html"), "online:Second - Agent"},
      {server.url("/html2"), "no_titles"},  // no status source matches /html2 among two
      {server.url("/missing"), "offline"},
      {server.url("/live.m3u8"), "no_titles"},
      {server.url("/list.pls"), "online:Artist - Song"},
      {server.url("/relative.m3u"), "offline"},
      {server.url("/p1.m3u"), "offline"},
      {server.url("/stream"), "online:B"},
      {server.url("/bigint"), "no_titles"},
      {"ftp://127.0.0.1/x", "offline"},
      {"", "offline"},
      {"HTTP://127.0.0.1:1/closed", "offline"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(shown(probe_station(url, clock)), expected) << url;

  auto requests = server.requests();
  std::vector<std::string> html_agents;
  for (const auto& request : requests)
    if (request.path == "/html") html_agents.push_back(request.headers.value("User-Agent"));
  // The second agent is tried only after the web page, and the order matters.
  EXPECT_EQ(html_agents, (std::vector<std::string>{"Mozilla/5.0 Wavecask/1.0", "WinampMPEG/5.0"}));
  std::size_t missing = 0;
  for (const auto& request : requests) missing += request.path == "/missing";
  // A 404 is final: no second agent is tried.
  EXPECT_EQ(missing, 1u);
}

TEST(BroadcastProbe, EndsAStalledStreamAtTheLimit) {
  FakeIcyServer server;
  IcyAnswer stalled = IcyAnswer::stream("", 100);
  stalled.ending = IcyAnswer::Ending::hold;
  server.script("/hold", {stalled});
  ManualClock clock;
  // Starts out different from the expected result, so "offline" can come only from the probe.
  ProbeOutcome outcome{StreamState::online, "x"};
  std::thread probe([&] { outcome = probe_station(server.url("/hold"), clock); });
  ASSERT_TRUE(server.wait_for_requests(1));
  // The clock may move only once the probe waits on it; moved earlier, the limit would count from
  // the later time and never be reached.
  clock.wait_for_waiters(1);
  clock.advance(kProbeTimeLimit);
  probe.join();
  EXPECT_EQ(shown(outcome), "offline");
}

}  // namespace
}  // namespace wc::broadcast
