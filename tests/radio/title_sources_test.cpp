// Titles from outside the audio: ICY metadata blocks in their three encodings, the status
// page of the stream's server, and the now-playing service's timeline of songs.
#include "radio/title_sources.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using wc::testing::FakeHttpServer;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;

// Writes the byte order mark, then two bytes per unit, so U+00C4 becomes C4 00 in little endian
// and 00 C4 in big endian. Surrogates are not checked, which lets a test build a lone one.
std::string utf16(std::u16string_view text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

// The blocks cover how the encoding is chosen as well as how the title is cut out. Bytes that form
// valid UTF-8 stay as they are, others are read as windows-1252, and a leading mark settles the
// encoding, so a broken byte after it becomes U+FFFD. Literals such as "M\xE4" "dchen" are split
// because a hex escape would otherwise swallow the following d.
TEST(IcyBlockTitle, DecodesAndExtracts) {
  const struct {
    const char* what;
    std::string block;
    std::optional<std::string> title;
  } cases[] = {
      {"NUL padding after the fields", "StreamTitle='Artist - Song';StreamUrl='';"s + std::string(21, '\0'),
       "Artist - Song"},
      {"apostrophes inside the title", "StreamTitle='Rock'n'Roll';", "Rock'n'Roll"},
      {"windows-1252 umlaut", "StreamTitle='M\xE4" "dchen';", "M\u00E4dchen"},
      {"windows-1252 euro sign", "StreamTitle='5 \x80';", "5 \u20AC"},
      {"valid UTF-8 is taken as it is", "StreamTitle='M\xC3\xA4" "dchen';", "M\u00E4dchen"},
      {"UTF-8 mark with a broken byte", "\xEF\xBB\xBFStreamTitle='a\xFF" "b';", "a\uFFFDb"},
      {"UTF-16 little endian", utf16(u"StreamTitle='\u00C4rger \u266B';", false), "\u00C4rger \u266B"},
      {"UTF-16 big endian", utf16(u"StreamTitle='\u00C4rger';", true), "\u00C4rger"},
      {"UTF-16 with a lone surrogate", utf16(u"StreamTitle='a\xD800';", false), "a\uFFFD"},
      {"empty title", "StreamTitle='';", ""},
      {"blanks are kept", "StreamTitle='  x  ';", "  x  "},
      {"no closing quote-semicolon", "StreamTitle='abc' ", "abc"},
      {"no closing quote", "StreamTitle='abc", std::nullopt},
      {"other keys only", "StreamUrl='http://x';", std::nullopt},
      {"only the first title counts", "StreamTitle='A';StreamTitle='B';", "A"},
      {"nothing", "", std::nullopt},
  };
  // Both sides are optionals, so a title that is present but empty stays distinct from a block
  // without a title.
  for (const auto& c : cases) EXPECT_EQ(icy_block_title(c.block), c.title) << c.what;
}

// Path, query, fragment and user details are dropped and the page is looked up at the server's
// root. Port 8000 is kept, while 443 disappears because it is the default for https.
TEST(StatusPageUrl, StreamOwnPortOnly) {
  EXPECT_EQ(status_page_url("http://radio.example:8000/live?x=1#f"), "http://radio.example:8000/status-json.xsl");
  EXPECT_EQ(status_page_url("https://user:pw@radio.example:443/live"), "https://radio.example/status-json.xsl");
  EXPECT_EQ(status_page_url("mailto:x@y"), std::nullopt);
}

// A clock on which every wait is cut short at once, as though stopped: for tasks that must
// end before waiting at all.
class NoWaitClock final : public Clock {
 public:
  // Both times are fixed, so time never moves however often a task asks.
  WallTime now() const override { return WallTime(std::chrono::seconds(1'700'000'000)); }
  SteadyTime steady_now() const override { return SteadyTime(std::chrono::hours(1)); }
  // Answers false, as for a wait that was stopped, and counts the call. A count of 0 afterwards
  // proves that the task returned before its first wait.
  bool sleep_for(Duration, std::stop_token) override {
    ++sleeps;
    return false;
  }
  boost::asio::awaitable<void> wait(Duration) override { co_return; }
  int sleeps = 0;
};

// Fills in the station only. Content type, ICY flag and timed titles keep their defaults until a
// test sets them.
SessionPtr session_for(std::string stream_url) {
  auto session = std::make_shared<RecordingSession>();
  session->station.id = "station-1";
  session->station.name = "Test FM";
  session->station.streamUrl = std::move(stream_url);
  return session;
}

// Two sources whose mounts differ, with "/live" first, so a poller that simply took the first
// entry would give "/stream" the wrong title. The inner braces become a JSON array because their
// elements are objects, not key and value pairs.
std::string status_document(std::string_view live_title, std::string_view stream_title) {
  return nlohmann::json{{"icestats",
                         {{"source",
                           {{{"mount", "/live"}, {"title", live_title}},
                            {{"mount", "/stream"}, {"title", stream_title}}}}}}}
      .dump();
}

// Copies the title under the session's mutex, since a poller on another thread may be storing one.
std::string current_title(const RecordingSession& session) {
  std::lock_guard lock(session.mutex);
  return session.currentStreamTitle;
}

// Runs the status poller on a thread of its own against a fake server, one round at a time.
struct StatusPollerRun {
  // The server has to be declared before the session, because the constructor builds the session
  // from the server's address and members are initialised in order of declaration.
  wc::testing::TempRoot root;
  FakeHttpServer server;
  ManualClock clock;
  RadioContext ctx;
  SessionPtr session;
  std::thread thread;

  explicit StatusPollerRun(std::string path = "/stream") : session(session_for(server.url(path))) {
    ctx.clock = &clock;
  }
  // The thread uses ctx, clock and session, so it must have ended before they are destroyed.
  // Requesting the stop first ends a pending wait on the manual clock without advancing it. The
  // joinable check covers tests that have already joined the thread or never started it.
  ~StatusPollerRun() {
    session->stop.request_stop();
    if (thread.joinable()) thread.join();
  }
  // Returns only when the poller is inside its first wait. Advancing the clock earlier could miss
  // that wait and leave the test hanging.
  void start() {
    thread = std::thread([this] { status_title_poller(ctx, session); });
    clock.wait_for_waiters(1);
  }
  // Lets the next wait end and returns once the poller waits again.
  void next_round() {
    // Since the poller waits again only after it has dealt with the page, a test may check the
    // title and the request count right after this call.
    clock.advance(5s);
    clock.wait_for_waiters(1);
  }
};

TEST(StatusTitlePoller, OffersTheMountsTitleFromTheStreamsOwnPort) {
  // Declared before the run, so that the counter outlives the server whose handler refers to it.
  int answers = 0;
  StatusPollerRun run;
  run.server.on("/status-json.xsl", [&](const FakeRequest&) {
    // The first answer is no status document: that round offers nothing.
    return ++answers == 1 ? FakeResponse::text("<html>busy</html>", "text/html")
                          : FakeResponse::json(status_document("Live Show", "Artist - Song"));
  });
  run.start();
  EXPECT_EQ(run.server.request_count(), 0u);  // the first request waits 5 s

  // The unusable page costs one request and leaves the title empty, but the poller carries on, as
  // the next round shows.
  run.next_round();
  EXPECT_EQ(run.server.request_count(), 1u);
  EXPECT_EQ(current_title(*run.session), "");

  run.next_round();
  EXPECT_EQ(current_title(*run.session), "Artist - Song");
  auto requests = run.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.back().target, "/status-json.xsl");

  // The stop arrives during a wait. The poller must end there without a last request, so the count
  // stays at 2.
  run.session->stop.request_stop();
  run.thread.join();
  EXPECT_EQ(run.server.request_count(), 2u);
}

// Each case runs exactly one round. A title from the stream itself holds the page off for 8 s; at
// exactly 8 s the page is used again. Ogg types and streams with ICY metadata never use the page,
// whatever the age of their own title.
TEST(StatusTitlePoller, YieldsToOggIcyMetadataAndFreshStreamTitles) {
  const struct {
    const char* what;
    std::string content_type;
    std::optional<Clock::Duration> own_title_age;  // at the time of the poll
    bool offered;
    // Defaults to false, so only the two ICY rows need to name it.
    bool icy_metadata = false;
  } cases[] = {
      {"no own title yet", "audio/mpeg", std::nullopt, true},
      {"own title 5 s old", "audio/mpeg", 5s, false},
      {"own title 9 s old", "audio/mpeg", 9s, true},
      {"own title exactly 8 s old", "audio/mpeg", 8s, true},
      {"Ogg", "application/ogg", std::nullopt, false},
      {"Opus", "audio/opus", std::nullopt, false},
      {"Vorbis", "audio/vorbis", 60s, false},
      // The page runs ahead of what the listener hears: its title would cut the song early.
      {"ICY metadata, no title yet", "audio/mpeg", std::nullopt, false, true},
      {"ICY metadata, own title 60 s old", "audio/mpeg", 60s, false, true},
  };
  for (const auto& c : cases) {
    StatusPollerRun run;
    run.server.on("/status-json.xsl", FakeResponse::json(status_document("Live Show", "Status Title")));
    {
      // The inner block releases the mutex before the poller starts and before current_title takes
      // it again.
      std::lock_guard lock(run.session->mutex);
      run.session->container.contentType = c.content_type;
      run.session->icyMetadata = c.icy_metadata;
      // The poll comes 5 s after this moment, so the time is set relative to then. For an age of 9
      // s the title changed at now - 4 s, which is 9 s before the poll.
      if (c.own_title_age) run.session->titleChangedAt = run.clock.steady_now() + 5s - *c.own_title_age;
    }
    run.start();
    run.next_round();
    EXPECT_EQ(current_title(*run.session), c.offered ? "Status Title" : "") << c.what;
    // A title that would not be taken is not even asked for.
    EXPECT_EQ(run.server.request_count(), c.offered ? 1u : 0u) << c.what;
  }
}

TEST(StatusTitlePoller, FindsItsSourceAmongEverythingElseThePageHolds) {
  // A server with a single source gives an object here instead of a list. Its title is taken
  // although the listenurl path, /elsewhere/stream, is not the stream's /stream.
  const auto lone = nlohmann::json{
      {"icestats",
       {{"admin", "icemaster@localhost"},
        {"server_id", "Icecast 2.4.4"},
        {"source",
         {{"audio_info", "bitrate=128"},
          {"genre", {{"nested", {1, 2, 3}}}},
          {"listenurl", "http://127.0.0.1:8000/elsewhere/stream"},
          {"listeners", 3},
          {"title", "Lone Title"}}}}}};
  // With several sources the right one must be found. The matching entry has no mount and is
  // recognised by its listenurl, and the entry before it has an object as its title, which must
  // not spoil the search.
  const auto listed = nlohmann::json{
      {"icestats",
       {{"source",
         {{{"mount", "/live"}, {"title", "Live Show"}, {"listeners", 1}},
          {{"mount", "/other"}, {"title", {{"not", "text"}}}},
          {{"listenurl", "http://127.0.0.1:8000/stream"}, {"title", "Listed Title"}, {"stream_start", "x"}}}}}}};
  for (const auto& [document, expected] : {std::pair{lone, "Lone Title"}, std::pair{listed, "Listed Title"}}) {
    StatusPollerRun run;
    run.server.on("/status-json.xsl", FakeResponse::json(document.dump()));
    run.start();
    run.next_round();
    EXPECT_EQ(current_title(*run.session), expected);
  }
}

// Three pollers run against two servers. Each server should see one request per round, so the two
// mounts of the shared server must live off the same page while each still gets its own title.
TEST(StatusTitlePoller, PollersOfOneServerShareEachRoundsPage) {
  wc::testing::TempRoot root;
  FakeHttpServer shared_server, other_server;
  for (auto* server : {&shared_server, &other_server})
    server->on("/status-json.xsl", FakeResponse::json(status_document("Live Title", "Stream Title")));
  ManualClock clock;
  RadioContext ctx;
  ctx.clock = &clock;
  // Two mounts of one server and one mount of another, polled in the same rounds.
  const std::vector<std::pair<SessionPtr, std::string>> polled{{session_for(shared_server.url("/live")), "Live Title"},
                                                               {session_for(shared_server.url("/stream")), "Stream Title"},
                                                               {session_for(other_server.url("/live")), "Live Title"}};
  // Declared after the clock, context and sessions, so these threads are joined before the things
  // they use are destroyed.
  std::vector<std::jthread> pollers;
  // The capture copies the shared pointer, so each thread holds its session itself.
  for (const auto& [session, title] : polled)
    pollers.emplace_back([&ctx, session = session] { status_title_poller(ctx, session); });
  // All three must be waiting before the clock moves; a latecomer would miss the round and the
  // counts would no longer match.
  clock.wait_for_waiters(polled.size());
  for (std::size_t round = 1; round <= 2; ++round) {
    clock.advance(5s);  // a page read in one round is too old for the next
    clock.wait_for_waiters(polled.size());
    EXPECT_EQ(shared_server.request_count(), round);
    EXPECT_EQ(other_server.request_count(), round);
  }
  for (const auto& [session, title] : polled) {
    EXPECT_EQ(current_title(*session), title);
    // The lambda takes no stop token, so the stop request of the jthread itself does not reach the
    // poller. Without this line the joins at the end of the test would never finish.
    session->stop.request_stop();
  }
}

// HLS playlists are recognised by their extension in any letter case and also before a query. The
// other two are no address at all and a scheme other than http. The task runs on the test's own
// thread and has to return by itself.
TEST(StatusTitlePoller, EndsAtOnceWithoutAUsableAddress) {
  for (const char* url : {"http://radio.example/live/playlist.M3U8", "http://radio.example/hls.m3u8?token=1",
                          "not an address", "file:///music/stream.mp3"}) {
    NoWaitClock clock;
    RadioContext ctx;
    ctx.clock = &clock;
    status_title_poller(ctx, session_for(url));
    EXPECT_EQ(clock.sleeps, 0) << url;
  }
}

// The host must belong to the broadcaster, in any letter case, while the id itself must be lower
// case and stand in the path. It ends before a character such as "/", "." or "-", and trailing
// underscores are removed, so bbc_world_service__ gives bbc_world_service.
TEST(BbcServiceId, FromTheStreamAddress) {
  const struct {
    const char* url;
    std::optional<std::string> id;
  } cases[] = {
      {"http://as-hls-ww-live.akamaized.net/pool_904/live/ww/bbc_radio_one/bbc_radio_one.isml/"
       "bbc_radio_one-audio%3d96000.norewind.m3u8",
       "bbc_radio_one"},
      {"https://a.files.BBCI.co.uk/media/live/manifesto/audio/simulcast/hls/uk/sbr_high/ak/bbc_6music.m3u8",
       "bbc_6music"},
      {"https://stream.bbc.example/live/bbc_world_service__/index.m3u8", "bbc_world_service"},
      {"https://radio.example/live/bbc_radio_one.m3u8", std::nullopt},  // host is not the broadcaster's
      {"https://stream.bbc.example/live/BBC_Radio_One.m3u8", std::nullopt},
      {"https://stream.bbc.example/live.m3u8?service=/bbc_radio_one", std::nullopt},  // query is not path
      {"bbc_radio_one", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bbc_service_id(c.url), c.id) << c.url;
}

// The times matter only where a title is expected, so rows that expect no segment leave them at 0.
struct SegmentCase {
  const char* what;
  nlohmann::json segment;
  std::optional<std::string> title;
  double start = 0;
  double end = 0;
};

TEST(ParseBbcSegment, TitlesAndTimes) {
  // Offsets count from the broadcast's start, so 10.5 becomes 1'000'010.5. A segment may start up
  // to 30 s past the progress of 100: 130 is accepted and 200 is not. An end that is missing or
  // not a number takes the value of the start, whereas a bad start rejects the whole segment.
  const double broadcast_start = 1'000'000;
  const double progress = 100;
  auto segment = [](nlohmann::json titles, nlohmann::json offset) {
    return nlohmann::json{{"segment_type", "music"}, {"titles", std::move(titles)}, {"offset", std::move(offset)}};
  };
  const SegmentCase cases[] = {
      {"primary only", segment({{"primary", "Artist"}, {"secondary", ""}}, {{"start", 0}, {"end", 180}}), "Artist",
       1'000'000, 1'000'180},
      {"both", segment({{"primary", " Artist "}, {"secondary", "Song"}}, {{"start", 10.5}, {"end", 190}}),
       "Artist - Song", 1'000'010.5, 1'000'190},
      {"secondary only", segment({{"primary", "  "}, {"secondary", "Song"}}, {{"start", 0}}), "Song", 1'000'000,
       1'000'000},
      {"no titles", segment({{"primary", ""}}, {{"start", 0}}), std::nullopt},
      {"titles not an object", segment("Artist", {{"start", 0}}), std::nullopt},
      {"not yet begun", segment({{"primary", "A"}}, {{"start", 200}}), std::nullopt},
      {"within the 30 s margin", segment({{"primary", "A"}}, {{"start", 130}, {"end", "x"}}), "A", 1'000'130,
       1'000'130},
      {"start not a number", segment({{"primary", "A"}}, {{"start", "0"}}), std::nullopt},
      {"no offset", nlohmann::json{{"titles", {{"primary", "A"}}}}, std::nullopt},
      {"not an object", nlohmann::json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bbc_segment(c.segment, broadcast_start, progress);
    // An assertion that ends the test, because reading an absent result or an absent expected
    // title below would be undefined.
    ASSERT_EQ(parsed.has_value(), c.title.has_value()) << c.what;
    if (!parsed) continue;
    EXPECT_EQ(parsed->title, *c.title) << c.what;
    EXPECT_DOUBLE_EQ(parsed->start, c.start) << c.what;
    EXPECT_DOUBLE_EQ(parsed->end, c.end) << c.what;
  }
}

// Reduces the entries to pairs, which compare with == and print readably when a check fails.
std::vector<std::pair<std::string, double>> timeline(const TimedTitleState& state) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& entry : state.timedTitles) out.emplace_back(entry.title, entry.time);
  return out;
}

TEST(MergeBbcSegments, DelayIsTheUpperMedianLessFiveSeconds) {
  TimedTitleState state;
  merge_bbc_segments(state, {{"Old", 900, 950}}, 1000);
  EXPECT_TRUE(state.primed);
  EXPECT_TRUE(state.delaySamples.empty());  // the first poll only learns what is already there
  EXPECT_FALSE(state.delay);

  // Each new start gives one sample, the service's time less that start: 1000 - 990 = 10, and so
  // on. Of four sorted samples the upper median is the third, 30, and less 5 that makes 25. The
  // newest start, 990, becomes knownUntil.
  merge_bbc_segments(state, {{"A", 990, 991}, {"B", 980, 981}, {"C", 970, 971}, {"D", 960, 961}, {"Old", 901, 950}},
                     1000);
  EXPECT_EQ(state.delaySamples, (std::vector<double>{10, 20, 30, 40}));  // 901 is the start seen before
  ASSERT_TRUE(state.delay);
  EXPECT_DOUBLE_EQ(*state.delay, 25);
  EXPECT_DOUBLE_EQ(*state.knownUntil, 990);

  merge_bbc_segments(state, {{"Late", 0, 0}}, 2000);
  EXPECT_DOUBLE_EQ(*state.delay, 25);  // samples 10, 20, 30, 40, 2000: median 30

  TimedTitleState far;
  // Set by hand so that this merge counts as a later poll and yields a sample. The delay is kept
  // within 0 and 900: 2000 - 5 is cut to 900, and in the next case 98 - 100 - 5 is raised to 0.
  far.primed = true;
  merge_bbc_segments(far, {{"A", 0, 0}}, 2000);
  EXPECT_DOUBLE_EQ(*far.delay, 900);
  TimedTitleState ahead;
  ahead.primed = true;
  merge_bbc_segments(ahead, {{"A", 100, 0}}, 98);
  EXPECT_DOUBLE_EQ(*ahead.delay, 0);
}

TEST(MergeBbcSegments, TimelineOfSongsAndEndMarkers) {
  TimedTitleState state;
  // Later than every start merged below, to show that knownUntil never moves backwards.
  state.knownUntil = 5000;
  // Out of order, with an end marker followed 3 s later by the next song and one 12 s later.
  merge_bbc_segments(state, {{"Y", 103, 200}, {"X", 0, 100}, {"Z", 212, 212}}, 300);
  // The end of X at 100 leaves no marker because Y follows 3 s later, while the end of Y at 200
  // does, with Z 12 s away. Z ends where it starts and so has no end to mark.
  EXPECT_EQ(timeline(state), (std::vector<std::pair<std::string, double>>{{"X", 0}, {"Y", 103}, {"", 200}, {"Z", 212}}));
  EXPECT_DOUBLE_EQ(*state.knownUntil, 5000);

  // The same start again with new wording keeps its time; an end seen again adds no marker.
  merge_bbc_segments(state, {{"Y (Radio Edit)", 104.5, 201}}, 310);
  EXPECT_EQ(timeline(state), (std::vector<std::pair<std::string, double>>{
                                 {"X", 0}, {"Y (Radio Edit)", 103}, {"", 200}, {"Z", 212}}));
  // Starts are kept in order of arrival, not sorted, and 104.5 is not added because it counts as
  // the 103 already seen.
  EXPECT_EQ(state.seenStarts, (std::vector<double>{103, 0, 212}));

  // The list keeps its newest 200 entries.
  std::vector<BbcSegment> many;
  // Starts 20 s apart are too far from each other to be taken for repeats, and ends equal to the
  // starts add no markers. S0 to S49 and the older entries therefore drop out.
  for (int i = 0; i < 250; ++i) many.push_back({"S" + std::to_string(i), 1000.0 + 20 * i, 1000.0 + 20 * i});
  merge_bbc_segments(state, many, 10000);
  ASSERT_EQ(state.timedTitles.size(), 200u);
  EXPECT_EQ(state.timedTitles.front().title, "S50");
  EXPECT_EQ(state.timedTitles.back().title, "S249");
}

// The now-playing service: one broadcast and its latest segments, both replaceable.
struct FakeNowPlaying {
  // Guards both answers, which the server's handlers read while a test may be replacing them.
  std::mutex mutex;
  // The start has a fraction and a zone offset, so both must be parsed: 22:00:00.250 at +01:00 is
  // 21:00:00.25 UTC.
  FakeResponse broadcast = FakeResponse::json(
      R"({"data":[{"start":"2023-11-14T22:00:00.250+01:00","progress":1200}]})");
  FakeResponse segments = FakeResponse::json("{}");
  // Last, so that it stops answering before the answers above go away.
  FakeHttpServer server;

  FakeNowPlaying() {
    server.on("/v2/broadcasts/latest", [this](const FakeRequest&) {
      std::lock_guard lock(mutex);
      return broadcast;
    });
    server.on("/v2/services/bbc_radio_one/segments/latest", [this](const FakeRequest&) {
      std::lock_guard lock(mutex);
      return segments;
    });
  }
  // Builds a fresh response each time, so it carries a single added Date header. The poller
  // measures the delay against that date and not against the manual clock.
  void set_segments(nlohmann::json body, std::string date) {
    std::lock_guard lock(mutex);
    segments = FakeResponse::json(body.dump());
    segments.headers.add("Date", std::move(date));
  }
};

nlohmann::json music(std::string primary, std::string secondary, double start, double end) {
  return {{"segment_type", "music"},
          {"titles", {{"primary", std::move(primary)}, {"secondary", std::move(secondary)}}},
          {"offset", {{"start", start}, {"end", end}}}};
}

struct BbcPollerRun {
  FakeNowPlaying service;
  ManualClock clock;
  RadioContext ctx;
  SessionPtr session = session_for("https://as-hls-uk.example/bbc_radio_one.m3u8");
  std::thread thread;

  BbcPollerRun() {
    ctx.clock = &clock;
    // The base address ends in a slash, and requests must still arrive at the exact paths
    // registered above.
    ctx.bbc_base_url = service.server.url("/v2/");
    // The task fills this timeline and timed() dereferences it, so it has to exist before the
    // start.
    session->timed.emplace();
  }
  ~BbcPollerRun() {
    session->stop.request_stop();
    if (thread.joinable()) thread.join();
  }
  // Unlike the status poller, this task asks first and waits afterwards, so the first round is
  // complete when this returns.
  void start() {
    thread = std::thread([this] { bbc_now_playing_task(ctx, session, "bbc_radio_one"); });
    clock.wait_for_waiters(1);
  }
  TimedTitleState timed() {
    std::lock_guard lock(session->mutex);
    return *session->timed;
  }
};

TEST(BbcNowPlaying, FillsTheSessionsTimelineRoundByRound) {
  BbcPollerRun run;
  // Broadcast start 21:00:00.25 UTC = 1699995600.25.
  const double start = 1'699'995'600.25;
  // Only the first song should get in. The speech segment is not music, and the one at 2000 lies
  // beyond the progress of 1200 plus the 30 s margin.
  run.service.set_segments({{"data",
                             {music("Artist", "Song", 0, 180), {{"segment_type", "speech"}},
                              music("Next", "", 2000, 2100)}}},
                           "Tue, 14 Nov 2023 21:05:00 GMT");
  run.start();

  auto requests = run.service.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, "service=bbc_radio_one&on_air=now");
  EXPECT_EQ(requests[1].query, "experience=domestic&limit=4");
  auto state = run.timed();
  EXPECT_TRUE(state.primed);
  EXPECT_FALSE(state.delay);
  EXPECT_EQ(timeline(state), (std::vector<std::pair<std::string, double>>{{"Artist - Song", start},
                                                                          {"", start + 180}}));

  // The new song starts 5 s after the end of the first, so the marker at 180 vanishes and only the
  // one at 400 remains.
  run.service.set_segments({{"data", {music("Artist", "Song", 0, 180), music("Second", "Tune", 185, 400)}}},
                           "Tue, 14 Nov 2023 21:05:10 GMT");
  run.clock.advance(10s);
  run.clock.wait_for_waiters(1);
  state = run.timed();
  // Delay: Date 21:05:10 less the new start 21:03:05.25, less the 5 s margin.
  ASSERT_TRUE(state.delay);
  EXPECT_NEAR(*state.delay, 124.75 - 5, 1e-6);
  EXPECT_DOUBLE_EQ(*state.knownUntil, start + 185);
  EXPECT_EQ(timeline(state), (std::vector<std::pair<std::string, double>>{
                                 {"Artist - Song", start}, {"Second - Tune", start + 185}, {"", start + 400}}));
}

// A usable answer that names no current broadcast waits 60 s, a failed request or unreadable
// answer 15 s, and a success 10 s. Segments are requested only once the broadcast's start is
// known, hence one request per round in most failures.
TEST(BbcNowPlaying, WaitsLongerAfterFailures) {
  const struct {
    const char* what;
    FakeResponse broadcast;
    FakeResponse segments;
    std::size_t requests_per_round;
    Clock::Duration wait;
  } cases[] = {
      {"success", FakeResponse::json(R"({"data":[{"start":"2023-11-14T21:00:00Z"}]})"), FakeResponse::json("{}"), 2,
       10s},
      {"no current broadcast (404)", [] {
         auto r = FakeResponse::json("{}");
         r.status = 404;
         return r;
       }(),
       FakeResponse::json("{}"), 1, 60s},
      {"broadcast without a start", FakeResponse::json(R"({"data":[{"progress":3}]})"), FakeResponse::json("{}"), 1,
       60s},
      {"start not in RFC 3339 form", FakeResponse::json(R"({"data":[{"start":"14.11.2023 21:00"}]})"),
       FakeResponse::json("{}"), 1, 60s},
      {"broadcast answer not JSON", FakeResponse::text("<html>"), FakeResponse::json("{}"), 1, 15s},
      {"broadcast request fails", FakeResponse::raw_bytes("garbage\r\n\r\n"), FakeResponse::json("{}"), 1, 15s},
      {"segments answer not JSON", FakeResponse::json(R"({"data":[{"start":"2023-11-14T21:00:00Z"}]})"),
       FakeResponse::text("oops"), 2, 15s},
  };
  for (const auto& c : cases) {
    BbcPollerRun run;
    run.service.broadcast = c.broadcast;
    run.service.segments = c.segments;
    run.start();
    auto& server = run.service.server;
    EXPECT_EQ(server.request_count(), c.requests_per_round) << c.what;

    // Stops 100 ms short to show that the wait is not shorter than expected; the remaining 100 ms
    // then show that it is not longer. The new request comes from the poller's thread, so the test
    // waits for it instead of reading the count at once.
    run.clock.advance(c.wait - 100ms);
    EXPECT_EQ(run.clock.waiters(), 1u) << c.what;  // still waiting
    EXPECT_EQ(server.request_count(), c.requests_per_round) << c.what;
    run.clock.advance(100ms);
    EXPECT_TRUE(server.wait_for_requests(c.requests_per_round + 1)) << c.what;
  }
}

TEST(BbcNowPlaying, EndsAtOnceWithoutAServiceAddress) {
  NoWaitClock clock;
  RadioContext ctx;
  ctx.clock = &clock;
  ctx.bbc_base_url = "";
  auto session = session_for("https://as-hls-uk.example/bbc_radio_one.m3u8");
  session->timed.emplace();
  // Called directly on the test's thread, so the test can only finish if the task returns by
  // itself.
  bbc_now_playing_task(ctx, session, "bbc_radio_one");
  EXPECT_EQ(clock.sleeps, 0);
}

}  // namespace
}  // namespace wc::radio
