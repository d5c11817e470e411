// The retro buffer against the fake radio server: which streams can be buffered, saves that
// end at a title change, a reconnect or the stream's loss, cancelling, and the start-up
// clean-up. The state loop's events land in inboxes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "radio/retro.hpp"
#include "recording_fixture.hpp"
#include "testing/fake_icy_server.hpp"
#include "testing/inbox.hpp"

namespace wc::radio::testing {
namespace {

using wc::testing::FakeIcyServer;
using wc::testing::IcyAnswer;
using wc::testing::IcyBody;
using json = nlohmann::json;

// Changes only the ending of a scripted answer. The tests use it wherever a stream has to stay
// connected after its scripted bytes, so that a later request means a deliberate reconnect.
IcyAnswer held(IcyAnswer answer) {
  answer.ending = IcyAnswer::Ending::hold;
  return answer;
}

class RetroTest : public RecordingTest {
 protected:
  // The hub and both listeners have to be in place before start(), or states and toasts announced
  // early would miss the inboxes.
  void SetUp() override {
    RecordingTest::SetUp();
    auto ctx = context();
    // The shared context is const, but this fixture needs an event hub of its own in it. It is
    // swapped in before Retro receives the context.
    auto& mutable_ctx = const_cast<RadioContext&>(*ctx);
    mutable_ctx.events = std::make_shared<shell::EventHub>();
    mutable_ctx.events->listen("retro-state", [this](const shell::EventMessage& m) { states.put(m.payload.dump()); });
    mutable_ctx.events->listen("retro-toast", [this](const shell::EventMessage& m) { toasts.put(m.payload.dump()); });
    retro.emplace(ctx);
    retro->start();
  }
  void TearDown() override {
    // Retro goes first, while the base fixture, the hub and the inboxes that the listeners write
    // to still exist.
    retro.reset();
    RecordingTest::TearDown();
  }

  Station station(const std::string& path, const std::string& id = "station-1") {
    return Station{.id = id, .name = kStationName, .streamUrl = server.url(path), .bitrate = 128};
  }

  // The next announced state for which `wanted` holds; null when none came.
  json state_where(const std::function<bool(const json&)>& wanted) {
    // States that do not match are taken out and dropped for good, so a test has to wait for
    // states in the order in which they are announced.
    for (;;) {
      const auto line = states.take();
      if (line == "nothing") return nullptr;
      auto state = json::parse(line);
      if (wanted(state)) return state;
    }
  }
  // Skips the passing "connecting" state as well as states of other stations, which may still be
  // queued from an earlier attach.
  json availability_settled(const std::string& station_id = "station-1") {
    return state_where([&](const json& s) { return s["stationId"] == station_id && s["availability"] != "connecting"; });
  }
  // Joins kind and title, as in "cancelled:Band - One". Toasts are taken strictly in order, so an
  // unexpected one makes the next comparison fail.
  std::string toast() {
    const auto line = toasts.take();
    if (line == "nothing") return line;
    const auto t = json::parse(line);
    return t["kind"].get<std::string>() + ":" + t["title"].get<std::string>();
  }
  // Moves the clock past the read deadline until the capture has asked `count` times.
  bool reconnected(std::size_t count) {
    // The clock moves on at every poll, because one jump could come before the capture has begun
    // its read. `count` is the server's total over all paths, so callers add what was there
    // before.
    return eventually([&] {
      clock.advance(std::chrono::seconds(31));
      return server.request_count() >= count;
    });
  }
  // Adds one for each name with the prefix, so part files of ordinary recordings are not counted.
  static std::size_t retro_files() {
    std::size_t n = 0;
    for (const auto& file : temp_part_files()) n += file.filename().string().starts_with(".retro_");
    return n;
  }

  FakeIcyServer server;
  wc::testing::Inbox states;
  wc::testing::Inbox toasts;
  // Optional, so that SetUp can build it from a finished context and TearDown can destroy it ahead
  // of the base fixture.
  std::optional<Retro> retro;
};

// Each row gives a path, its scripted answers, the availability expected and the number of
// requests it may cost. The playlist address is refused without any request, while Ogg and a title
// interval of 2 MiB are refused after one. The web page costs two.
TEST_F(RetroTest, TellsWhichStreamsCanBeBuffered) {
  const std::string page = "<html>station</html>";
  struct Case {
    const char* path;
    std::vector<IcyAnswer> answers;
    const char* availability;
    std::size_t requests;
  } cases[] = {
      {"/hls.m3u8", {}, "unsupported", 0},
      {"/ogg", {held(IcyAnswer::stream("OggS", 0, "audio/ogg"))}, "unsupported", 1},
      {"/huge-interval", {held(IcyAnswer::stream("abc", 2 * 1024 * 1024))}, "unsupported", 1},
      {"/page", {IcyAnswer::page("text/html", page)}, "unsupported", 2},
      {"/aac", {held(IcyAnswer::stream(std::string(500, 'a'), 0, "audio/aac"))}, "ready", 1},
      {"/mpeg", {held(IcyAnswer::stream(IcyBody(100).audio(300, 'm').bytes(), 100))}, "ready", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (!c.answers.empty()) server.script(c.path, c.answers);
    // The server counts over the whole test, so each row compares the difference.
    const auto before = server.request_count();
    // The path doubles as the station id, so a late state of the previous row cannot be mistaken
    // for this one's.
    retro->attach(station(c.path, c.path));
    const auto state = availability_settled(c.path);
    EXPECT_EQ(state["availability"], c.availability);
    EXPECT_EQ(state["bufferMinutes"], 5);
    EXPECT_EQ(server.request_count() - before, c.requests);
  }
  // The web page was asked for again with the player's agent.
  const auto requests = server.requests();
  std::vector<std::string> page_agents;
  for (const auto& r : requests)
    if (r.target == "/page") page_agents.push_back(r.headers.value("User-Agent"));
  EXPECT_EQ(page_agents, (std::vector<std::string>{"Mozilla/5.0 Wavecask/1.0", "WinampMPEG/5.0"}));
}

// The single request at the end proves that the second attach kept the connection. After
// detaching, the announced state has a null station but still says "ready".
TEST_F(RetroTest, AttachingTheAttachedStationAgainDoesNothing) {
  server.script("/live", {held(IcyAnswer::stream(std::string(100, 'a'), 0))});
  retro->attach(station("/live"));
  EXPECT_EQ(availability_settled()["availability"], "ready");
  retro->attach(station("/live"));
  retro->detach();
  EXPECT_EQ(state_where([](const json& s) { return s["stationId"].is_null(); })["availability"], "ready");
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(retro->save("station-1"));  // nothing attached
}

// With an interval of 0 the stream carries no titles, so there is no title change to wait for and
// the save ends by itself.
TEST_F(RetroTest, AStreamWithoutTitlesSavesItsBufferAtOnceNamedByTheShow) {
  server.script("/show", {held(IcyAnswer::stream(std::string(5000, 's'), 0))});
  retro->attach(station("/show"));
  ASSERT_EQ(availability_settled()["availability"], "ready");
  EXPECT_FALSE(retro->save("another-station"));
  // The audio may still be on its way when the stream reports ready; an empty buffer fails.
  std::string outcome;
  // Each accepted save gives one toast, which is taken before the next try. A failed attempt on an
  // empty buffer is thus used up here and cannot be confused with the later success.
  ASSERT_TRUE(eventually([&] {
    if (!retro->save("station-1")) return false;
    outcome = toast();
    return outcome.starts_with("saved:");
  }));
  EXPECT_EQ(outcome, std::string("saved:") + kStationName);  // a job without a title shows its station
  const auto tracks = handed();
  ASSERT_FALSE(tracks.empty());
  // Without a stream title the track is named after the station, followed by an en dash and a
  // date, of which only the leading "20" is checked.
  EXPECT_TRUE(tracks.back().title.starts_with(std::string(kStationName) + " \u2013 20")) << tracks.back().title;
  EXPECT_EQ(tracks.back().parts, std::vector<std::string>{std::string(5000, 's')});
  EXPECT_EQ(retro_files(), 0u);
  // The final phase leaves the state after four seconds (on this clock they pass at once).
  EXPECT_TRUE(state_where([](const json& s) { return s["job"].is_null(); }).is_object());
  // The test clock records the sleeps asked of it, so the four seconds can be checked without
  // waiting for them.
  const auto sleeps = clock.sleeps();
  EXPECT_NE(std::ranges::find(sleeps, 4), sleeps.end());
}

// Switches from a to b and back while a save of a is running. The save must keep its own capture
// alive, and returning must pick that capture up instead of connecting again.
TEST_F(RetroTest, LeavingAndComingBackDuringASaveKeepsItsCapture) {
  // With an interval of 100, the first title can only follow the first 100 audio bytes. The 'p'
  // bytes therefore arrive before any title is known.
  const std::string body = IcyBody(100).audio(100, 'p').title("Band - One").audio(900, 'a').bytes();
  server.script("/a", {held(IcyAnswer::stream(body, 100))});
  server.script("/b", {held(IcyAnswer::stream(std::string(100, 'b'), 0))});
  retro->attach(station("/a", "a"));
  ASSERT_FALSE(state_where([](const json& s) { return s["bufferTitle"] == "Band - One"; }).is_null());
  // Retried until the save is accepted.
  ASSERT_TRUE(eventually([&] { return retro->save("a"); }));
  EXPECT_EQ(toast(), "truncatedStart:Band - One");
  retro->attach(station("/b", "b"));
  EXPECT_EQ(availability_settled("b")["job"]["phase"], "capturing");  // the save runs on in the background
  EXPECT_FALSE(retro->save("b"));  // one save at a time
  retro->attach(station("/a", "a"));
  const auto back = state_where([](const json& s) { return s["stationId"] == "a"; });
  EXPECT_EQ(back["availability"], "ready");  // the save's capture again, at once
  retro->cancel();
  EXPECT_EQ(toast(), "cancelled:Band - One");
  EXPECT_EQ(server.request_count(), 2u);  // no new connection to the first station
  // The toast may come before the file is deleted, so the deletion is polled for.
  EXPECT_TRUE(eventually([] { return retro_files() == 0; }));
}

// Both rounds start the same save and then let the connection time out. Only the title that the
// second connection announces differs, and it decides whether the save goes on.
TEST_F(RetroTest, AReconnectKeepsTheSaveForTheSameTitleAndEndsItForAnother) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "same title" : "another title");
    const std::string path = same ? "/same" : "/other";
    const std::string first = IcyBody(100).audio(100, 'p').title("Band - One").audio(900, 'a').bytes();
    const std::string second =
        IcyBody(100).audio(100, 'q').title(same ? "Band - One" : "Band - Two").audio(400, 'b').bytes();
    // The first answer serves the first connection and the second the reconnect. Each round has
    // its own path, so the scripts do not mix.
    server.script(path, {held(IcyAnswer::stream(first, 100)), held(IcyAnswer::stream(second, 100))});
    const auto before = server.request_count();
    retro->attach(station(path, path));
    ASSERT_FALSE(state_where([](const json& s) { return s["bufferTitle"] == "Band - One"; }).is_null());
    ASSERT_TRUE(eventually([&] { return retro->save(path); }));
    // The title was playing when the connection began: its start is not known.
    EXPECT_EQ(toast(), "truncatedStart:Band - One");
    // Two requests on top of the earlier ones: the first connection and the reconnect.
    ASSERT_TRUE(reconnected(before + 2));
    if (same) {
      // The save is still running, so it can be cancelled. Since this is the next toast, the
      // reconnect itself announced nothing.
      retro->cancel();
      EXPECT_EQ(toast(), "cancelled:Band - One");
      EXPECT_TRUE(eventually([] { return retro_files() == 0; }));
    } else {
      // The save ends where the old connection ended.
      EXPECT_EQ(toast(), "savedTruncated:Band - One");
      const auto tracks = handed();
      ASSERT_FALSE(tracks.empty());
      EXPECT_EQ(tracks.back().title, "Band - One");
      // 100 'p' and 900 'a' bytes make 1000 in one part. No 'q' or 'b' from the second connection
      // may get in, since that audio belongs to the next title.
      EXPECT_EQ(tracks.back().parts, std::vector<std::string>{std::string(100, 'p') + std::string(900, 'a')});
    }
  }
}

// The reconnect is answered with 404, so no title can arrive to continue or end the save. It ends
// as lost, its file is deleted, and the failed state still names the station.
TEST_F(RetroTest, LosingTheStreamWhileCapturingEndsTheSaveAsLost) {
  const std::string body = IcyBody(100).audio(100, 'p').title("Band - One").audio(900, 'a').bytes();
  server.script("/live", {held(IcyAnswer::stream(body, 100)), IcyAnswer::status(404, "Not Found")});
  retro->attach(station("/live"));
  ASSERT_FALSE(state_where([](const json& s) { return s["bufferTitle"] == "Band - One"; }).is_null());
  ASSERT_TRUE(eventually([&] { return retro->save("station-1"); }));
  EXPECT_EQ(toast(), "truncatedStart:Band - One");
  ASSERT_TRUE(reconnected(2));
  EXPECT_EQ(toast(), "streamLost:Band - One");
  EXPECT_EQ(state_where([](const json& s) { return s["availability"] == "failed"; })["stationId"], "station-1");
  EXPECT_EQ(retro_files(), 0u);
}

// Only names beginning with ".retro_" go, even the bare prefix. ".retro" lacks the underscore,
// "retro_x.mp3" lacks the dot, and ".3f2b.mp3" is a temporary file of another kind.
TEST(RetroCleanup, DeletesLeftoverSaveFilesOnly) {
  wc::testing::TempRoot root;
  const auto folder = root.path() / "tmp";
  for (const char* name : {".retro_0b1c.mp3", ".retro_", ".retro", ".3f2b.mp3", "retro_x.mp3"})
    wc::testing::write_file(folder / name, "x");
  cleanup_retro_temp_files(folder);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
  // A directory is listed in no particular order, so the names are sorted before comparing.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{".3f2b.mp3", ".retro", "retro_x.mp3"}));
  cleanup_retro_temp_files(root.path() / "missing");  // no folder: nothing to do, no trouble
}

}  // namespace
}  // namespace wc::radio::testing
