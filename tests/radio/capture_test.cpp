// The recording task against a fake radio server: connection, agent switch, playlists, web
// pages, reconnects and giving up, deadlines, stops and write failures.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/codes.hpp"
#include "radio/capture.hpp"
#include "radio/codes.hpp"
#include "radio/splitter.hpp"
#include "recording_fixture.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/fake_icy_server.hpp"

namespace wc::radio::testing {
namespace {

using wc::testing::FakeIcyServer;
using wc::testing::IcyAnswer;
using wc::testing::IcyBody;

// The waits of a task that never gets audio: 2 s, 4 s, then 5 s, thirteen in all.
const std::vector<std::int64_t> kThirteenWaits = {2, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};

// The extension comes back in lowercase, without query or fragment. A dot in a directory name does
// not count, and text that is no address gives an empty string.
TEST(UrlPathExtension, ReadsTheLastSegmentOfTheAddress) {
  struct Case {
    const char* url;
    const char* extension;
  };
  for (const Case& c : std::vector<Case>{{"http://host/list.PLS?x=1.mp3", "pls"},
                                         {"https://host/a.b/live.m3u8#part", "m3u8"},
                                         {"http://host/dir.m3u/stream", ""},
                                         {"http://host/stream", ""},
                                         {"http://host/", ""},
                                         {"not an address", ""}}) {
    EXPECT_EQ(url_path_extension(c.url), c.extension) << c.url;
  }
  EXPECT_TRUE(is_playlist_url("http://host/a.m3u"));
  EXPECT_TRUE(is_playlist_url("http://host/a.pls"));
  // An m3u8 address is HLS and must not be followed like a plain playlist, though the two
  // extensions differ by one character.
  EXPECT_FALSE(is_playlist_url("http://host/a.m3u8"));
  EXPECT_TRUE(is_hls_url("http://host/a.M3U8"));
}

TEST(FirstStreamUrl, TakesTheFirstWebAddressOfAPlaylist) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> url;
  };
  // Each line is tried in turn, as a key=value entry or as a bare address. The scheme is compared
  // without regard to case and has to be exactly http or https, so httpx is passed over. The
  // address keeps its spelling, but the spaces around it are removed.
  const std::vector<Case> cases = {
      {"pls in capitals keeps the address as written",
       "[playlist]\r\nNumberOfEntries=1\r\nFILE1= HTTP://Host/Live \r\n", "HTTP://Host/Live"},
      {"m3u skips comments and lines that are no address", "#EXTM3U\n#EXTINF:-1,Radio\nnot an address\nhttp://h/s\n",
       "http://h/s"},
      {"https is followed", "File1=https://h/a\nFile2=http://h/b\n", "https://h/a"},
      {"other schemes are not", "File1=file:///etc/passwd\nftp://h/x\nhttpx://h/y\nhttp://h/ok\n", "http://h/ok"},
      {"an entry without a value is skipped", "File1\nhttp://h/next\n", "http://h/next"},
      {"nothing to follow", "#EXTM3U\n\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_stream_url(c.text), c.url) << c.name;
}

TEST_F(RecordingTest, ReconnectWaitsGrowThenGiveUpUnlessAPlannedEndLiesAhead) {
  RadioContext ctx;
  ctx.clock = &clock;
  const std::int64_t now = clock.unix_seconds();
  struct Case {
    std::uint32_t attempts;
    // A planned end still ahead lifts the limit on attempts; one already past does not, as the row
    // with now - 1 shows.
    std::optional<std::int64_t> planned_end;
    WaitResult result;
    std::vector<std::int64_t> slept;
  };
  // The count is of waits already made: 0 waits 2 s, 1 waits 4 s, and later ones 5 s. At 12 there
  // is one more wait, at 13 none, which makes thirteen waits.
  const std::vector<Case> cases = {
      {0, std::nullopt, WaitResult::proceed, {2}},
      {1, std::nullopt, WaitResult::proceed, {4}},
      {2, std::nullopt, WaitResult::proceed, {5}},
      {12, std::nullopt, WaitResult::proceed, {5}},
      {13, std::nullopt, WaitResult::give_up, {}},
      {13, now + 600, WaitResult::proceed, {5}},
      {40, now - 1, WaitResult::give_up, {}},
  };
  for (const auto& c : cases) {
    // The clock is shared by the cases, so each looks only at the sleeps added after this mark.
    auto before = clock.sleep_count();
    // A copy, because reconnect_wait takes the count by reference and raises it when it proceeds.
    std::uint32_t attempts = c.attempts;
    EXPECT_EQ(reconnect_wait(ctx, attempts, c.planned_end, {}), c.result) << c.attempts;
    EXPECT_EQ(clock.sleeps(before), c.slept);
    EXPECT_EQ(attempts, c.result == WaitResult::proceed ? c.attempts + 1 : c.attempts);
  }
  std::stop_source stop;
  stop.request_stop();
  std::uint32_t attempts = 0;
  // A stop requested beforehand ends the wait at once, even with the whole allowance of attempts
  // left.
  EXPECT_EQ(reconnect_wait(ctx, attempts, std::nullopt, stop.get_token()), WaitResult::give_up);
}

// A song after some audio that belongs to no song.
std::string song_stream(std::string_view title, char fill, std::size_t size) {
  // The title comes after the first 100 bytes, so those belong to no song. The interval given to
  // IcyBody has to match the one passed to IcyAnswer::stream, or the reader would look for titles
  // in the wrong places.
  return IcyBody(100).audio(100, 'p').title(title).audio(size, fill).bytes();
}

// Tests run the recording task either to its end on their own thread or in the background, when
// they must act while it is reading. The ended hook stores its argument in the fixture, so a
// background test waits for the future before it looks at ended_naturally.
class CaptureTest : public RecordingTest {
 protected:
  // Runs the task to its natural end on this thread.
  SessionPtr record(const std::string& path) {
    auto s = session(server.url(path));
    s->hooks.ended = [this](bool natural) { ended_naturally = natural; };
    record_station(context(), s);
    return s;
  }

  // Runs the task on a thread of its own.
  std::future<void> record_in_background(const SessionPtr& s) {
    s->hooks.ended = [this](bool natural) { ended_naturally = natural; };
    // The context and the session pointer are copied into the task, so both outlive the caller's
    // variables. The future has to be kept: destroying one from std::async waits for the task,
    // which would block a caller that meant to go on.
    return std::async(std::launch::async, [ctx = context(), s] { record_station(ctx, s); });
  }

  static std::optional<std::string> error_of(const SessionPtr& s) {
    // The task may set the message on another thread, so it is read under the session's mutex.
    std::lock_guard hold(s->mutex);
    return s->errorMessage;
  }

  std::vector<std::string> agents() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) out.push_back(request.headers.value("User-Agent"));
    return out;
  }

  // Waits until the current part file holds `bytes`: the task has taken them and is reading on.
  bool part_file_holds(const std::string& bytes) {
    // Polls until one file equals the bytes as a whole; a file still being filled does not match
    // yet.
    return eventually([&] {
      for (const auto& file : temp_part_files())
        if (read_whole(file) == bytes) return true;
      return false;
    });
  }

  // A recording whose first answer stalls (before its head, or after a song's audio), caught
  // once the task is stuck in that read.
  struct Stalled {
    SessionPtr session;
    std::future<void> task;
    std::size_t requests_before = 0;
  };
  // The stalling answer goes in front of the later ones, so those serve the reconnects. It returns
  // once the stall is certain, and the caller then has to end it by a stop or by moving the clock.
  Stalled record_until_stalled(bool before_head, std::vector<IcyAnswer> later) {
    Stalled stalled;
    // Requests add up over the cases of a test, so the count is taken before this recording
    // starts.
    stalled.requests_before = server.request_count();
    IcyAnswer answer = IcyAnswer::stream(song_stream("Band - One", 'a', 150), 100);
    // The connection stays open after the last byte, so the task sees silence and not an end of
    // stream.
    answer.ending = IcyAnswer::Ending::hold;
    answer.stall_before_head = before_head;
    later.insert(later.begin(), answer);
    server.script("/live", std::move(later));
    stalled.session = session(server.url("/live"));
    stalled.task = record_in_background(stalled.session);
    // Before the head there is no audio to look for, so the arrival of the request is the sign.
    // Otherwise it is the 150 bytes of the song; the 100 bytes before its title belong to no
    // track.
    EXPECT_TRUE(before_head ? server.wait_for_requests(stalled.requests_before + 1)
                            : part_file_holds(std::string(150, 'a')));
    return stalled;
  }

  FakeIcyServer server;
  // Empty until the hook has run, which tells "not ended yet" from an end that was not natural.
  std::optional<bool> ended_naturally;
};

TEST_F(CaptureTest, ForbiddenAnswerSwitchesAgentOnceThenWaits) {
  // The first 403 answers the recorder's own agent and brings the switch, the second answers the
  // new agent and brings a wait, and then the stream plays. Its status line is given as HTTP/1.0.
  // The 403 after it starts the run of failures that ends the task.
  server.script("/live", {IcyAnswer::status(403, "Forbidden"), IcyAnswer::status(403, "Forbidden"),
                          IcyAnswer::stream(song_stream("Band - One", 'a', 150), 100, "audio/mpeg", "HTTP/1.0 200 OK"),
                          IcyAnswer::status(403, "Forbidden")});
  auto s = record("/live");

  auto requests = server.requests();
  ASSERT_GE(requests.size(), 4u);
  const auto& first = requests[0].headers;
  EXPECT_EQ(first.value("User-Agent"), kRecorderUserAgent);
  EXPECT_EQ(first.value("Icy-MetaData"), "1");
  EXPECT_EQ(first.value("Accept"), "*/*");
  EXPECT_EQ(first.value("Accept-Encoding"), "identity");
  // Once switched, the player's agent stays for the rest of the task.
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].headers.value("User-Agent"), kWinampUserAgent);

  // No wait before the switch; one before the stream answered; audio restarts the count.
  std::vector<std::int64_t> waits = {2};
  // One wait of 2 s before the stream, then a full new set of thirteen because audio arrived in
  // between: fourteen in all.
  waits.insert(waits.end(), kThirteenWaits.begin(), kThirteenWaits.end());
  EXPECT_EQ(clock.sleeps(), waits);
  EXPECT_EQ(handed(), (std::vector<HandedTrack>{{"Band - One", {std::string(150, 'a')}}}));
  EXPECT_EQ(error_of(s), codes::kStreamInterrupted);
  EXPECT_EQ(ended_naturally, true);
  EXPECT_TRUE(temp_part_files().empty());
}

TEST_F(CaptureTest, GivesUpAfterThirteenWaitsWithoutAudio) {
  struct Case {
    const char* name;
    std::optional<IcyAnswer> answer;  // none: nothing listens
    // A refused connection leaves no error on the session. The interruption code appears in the
    // cases where a server answered, even if it sent no audio.
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"connection refused", std::nullopt, std::nullopt},
      {"forbidden", IcyAnswer::status(403, "Forbidden"), codes::kStreamInterrupted},
      // A web page is never taken for audio, whichever agent asks.
      {"web page", IcyAnswer::page("text/html; charset=utf-8", "<html><body>Listen here</body></html>"),
       codes::kStreamInterrupted},
      // An audio answer without audio does not count as a good connection.
      {"audio answer without a body", IcyAnswer::stream("", 0), codes::kStreamInterrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = clock.sleep_count();
    // The case's index makes the path unique, so an answer scripted for an earlier case cannot
    // serve this one. The subtraction works because c is a reference into the vector.
    std::string path = "/case" + std::to_string(&c - cases.data());
    if (c.answer) server.script(path, {*c.answer});
    auto s = session(c.answer ? server.url(path) : wc::testing::refused_url());
    record_station(context(), s);
    EXPECT_EQ(clock.sleeps(before), kThirteenWaits);
    EXPECT_EQ(error_of(s), c.error);
    EXPECT_TRUE(handed().empty());
    EXPECT_TRUE(temp_part_files().empty());
  }
}

TEST_F(CaptureTest, ShowWithoutTitlesIsOneTrackAcrossConnections) {
  // An interval of 0 means a stream without titles, so the whole show becomes one track.
  IcyAnswer dropped = IcyAnswer::stream("second", 0);
  dropped.ending = IcyAnswer::Ending::reset;
  server.script("/show", {IcyAnswer::stream("first", 0), dropped, IcyAnswer::status(403, "Forbidden")});
  auto s = record("/show");

  std::string show;
  {
    std::lock_guard hold(s->mutex);
    ASSERT_TRUE(s->fullShowTitle);
    show = *s->fullShowTitle;
  }
  // The rest of the title is not fixed here, so the test checks the station name and the space
  // after it, and then compares with the title the session reports.
  EXPECT_TRUE(show.starts_with(std::string(kStationName) + " ")) << show;
  // Each connection writes its own part file, and the parts are handed over in the order they were
  // received.
  EXPECT_EQ(handed(), (std::vector<HandedTrack>{{show, {"first", "second"}}}));
}

TEST_F(CaptureTest, DroppedStreamGoesOnInTheSameTrackInANewPartFile) {
  // The second connection sends 80 bytes with no title, so the open track goes on until a
  // different title arrives.
  IcyAnswer first = IcyAnswer::stream(song_stream("Band - One", 'a', 150), 100);
  first.ending = IcyAnswer::Ending::reset;
  server.script("/live", {first, IcyAnswer::stream(IcyBody(100).audio(80, 'b').bytes(), 100),
                          IcyAnswer::status(403, "Forbidden")});
  auto s = record("/live");

  // The audio before the first title is gone; the song spans both connections.
  EXPECT_EQ(handed(), (std::vector<HandedTrack>{{"Band - One", {std::string(150, 'a'), std::string(80, 'b')}}}));
  EXPECT_EQ(clock.sleeps(0).front(), 2);
  EXPECT_EQ(error_of(s), codes::kStreamInterrupted);
  EXPECT_TRUE(temp_part_files().empty());
}

TEST_F(CaptureTest, TheEndFinishesTheLastTrackAsTheSessionWants) {
  struct Case {
    const char* name;
    Origin origin;
    bool discard;
    std::vector<HandedTrack> tracks;
  };
  // Werbung counts as an interlude and not as a song. It is still open when the stream ends, and
  // both tracks are handed over. With discard set nothing is handed over, not even the song before
  // the interlude.
  const std::vector<Case> cases = {
      // The interlude's files are finalised under its own title, before the song.
      {"an open interlude is split off", Origin::manual, false,
       {{"Werbung", {std::string(100, 'x')}}, {"Band - One", {std::string(100, 'a')}}}},
      {"a wishlist recording drops its unfinished track", Origin::wishlist, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = handed().size();
    server.script("/live", {IcyAnswer::stream(IcyBody(100)
                                                  .audio(100, 'p')
                                                  .title("Band - One")
                                                  .audio(100, 'a')
                                                  .title("Werbung")
                                                  .audio(100, 'x')
                                                  .bytes(),
                                              100),
                            IcyAnswer::status(403, "Forbidden")});
    auto s = session(server.url("/live"), c.origin);
    // The hook has to be set before the task runs, because the decision falls at its end.
    s->hooks.discard_last_track = c.discard;
    record_station(context(), s);
    auto all = handed();
    // The fixture gathers tracks over the cases, so the comparison starts at the count taken
    // before this one. Both iterators come from the one local copy, since two calls to handed()
    // need not return the same vector.
    EXPECT_EQ(std::vector<HandedTrack>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.tracks);
    EXPECT_TRUE(temp_part_files().empty());
  }
}

TEST_F(CaptureTest, FollowsPlaylistsToTheStream) {
  // The capital letter in the path shows that following a playlist does not change the case of the
  // address.
  const std::string live = server.url("/Live");
  struct Case {
    const char* name;
    const char* path;
    IcyAnswer list;
  };
  // The first list replaces the scheme with HTTP in capitals, by cutting four characters from the
  // live address. The second contains a line that is no address and must be passed over. In the
  // third the path says nothing, so the content type has to reveal the playlist.
  const std::vector<Case> cases = {
      {"pls named by the address, key and scheme in capitals", "/radio.pls",
       IcyAnswer::page("audio/x-scpls", "[playlist]\r\nNumberOfEntries=1\r\nFILE1=HTTP" + live.substr(4) + "\r\n")},
      {"m3u named by the address", "/radio.m3u",
       IcyAnswer::page("text/plain", "#EXTM3U\r\nnot an address\r\n" + live + "\r\n")},
      {"playlist announced by the answer", "/start", IcyAnswer::page("audio/x-mpegurl", "#EXTM3U\n" + live + "\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = handed().size();
    server.script(c.path, {c.list});
    // Scripted anew for each case, so that the stream is again the first answer and not the
    // refusal after it.
    server.script("/Live", {IcyAnswer::stream(song_stream("Band - One", 'a', 150), 100),
                            IcyAnswer::status(403, "Forbidden")});
    record(c.path);
    auto all = handed();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back(), (HandedTrack{"Band - One", {std::string(150, 'a')}}));
  }
  // A line of a playlist wrongly taken for an address on this server would show up here as an
  // unexpected path.
  for (const auto& request : server.requests())
    EXPECT_TRUE(request.path == "/Live" || request.path.starts_with("/radio") || request.path == "/start")
        << request.path;
}

struct StallCase {
  const char* name;
  bool before_head;
};
// The two places where a read can hang: while waiting for the response head, and in the middle of
// the body.
const std::vector<StallCase> kStalls = {{"no answer at all", true}, {"silence after some audio", false}};

TEST_F(CaptureTest, StopDuringAStalledReadEndsTheTask) {
  for (const auto& c : kStalls) {
    SCOPED_TRACE(c.name);
    auto before = handed().size();
    auto stalled = record_until_stalled(c.before_head, {});
    stalled.session->stop.request_stop();
    // The clock never moved: only the stop can have ended the read.
    ASSERT_EQ(stalled.task.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // One request in all: after a stop the task does not connect again.
    EXPECT_EQ(server.request_count(), stalled.requests_before + 1);
    // A stop is no failure, so no error is left, and the end does not count as natural.
    EXPECT_EQ(error_of(stalled.session), std::nullopt);
    EXPECT_EQ(ended_naturally, false);
    auto all = handed();
    std::vector<HandedTrack> tracks(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (c.before_head) {
      EXPECT_TRUE(tracks.empty());
    } else {
      // What was recorded before the stop is kept as a track.
      EXPECT_EQ(tracks, (std::vector<HandedTrack>{{"Band - One", {std::string(150, 'a')}}}));
    }
    EXPECT_TRUE(temp_part_files().empty());
  }
}

TEST_F(CaptureTest, ThirtySecondsOfSilenceOnTheClockMeanReconnecting) {
  for (const auto& c : kStalls) {
    SCOPED_TRACE(c.name);
    auto before = handed().size();
    auto stalled = record_until_stalled(c.before_head, {IcyAnswer::stream(IcyBody(100).audio(80, 'b').bytes(), 100),
                                                        IcyAnswer::status(403, "Forbidden")});
    // The clock is moved again and again until another request arrives, so the test does not
    // depend on the moment at which the task starts to measure its silence.
    ASSERT_TRUE(eventually([&] {
      clock.advance(kStreamDeadline);
      return server.request_count() > stalled.requests_before + 1;
    }));
    ASSERT_EQ(stalled.task.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto all = handed();
    // The stall does not split the recording: the audio after the reconnect joins the open track
    // as a further part.
    ASSERT_EQ(all.size(), before + 1);
    std::vector<std::string> parts;
    // When the stall came before the head, the first connection delivered nothing, and the track
    // has a single part.
    if (!c.before_head) parts.push_back(std::string(150, 'a'));
    parts.push_back(std::string(80, 'b'));
    EXPECT_EQ(all.back().parts, parts);
    EXPECT_EQ(error_of(stalled.session), codes::kStreamInterrupted);
  }
}

// Writes beyond this many bytes per file fail as on a full disk.
class FileSizeLimit {
 public:
  // The limit applies to the whole process, so an object of this class should live no longer than
  // the writes it is meant to break.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // By default SIGXFSZ ends the process. With the signal ignored the write fails with an error
    // instead, so this has to come before the limit is lowered.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit is kept; lowering it could not be undone by an ordinary process, and the
    // destructor has to restore the old value.
    rlimit limit{bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit goes back before the signal handler, so a write on another thread cannot meet the
    // low limit with the default action in place.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(CaptureTest, FailedWriteStopsTheRecordingAndDropsTheBrokenTrack) {
  struct Case {
    const char* name;
    bool tmp_is_a_file;
    std::vector<HandedTrack> kept;
  };
  // With 1000 bytes per file the 300 bytes of the first song fit, while the 3000 of the second do
  // not. The finished song is kept and the broken one dropped.
  const std::vector<Case> cases = {
      {"temporary folder unusable", true, {}},
      {"disk full in the second song", false, {{"Band - One", {std::string(300, 'a')}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = handed().size();
    IcyAnswer answer = IcyAnswer::stream(
        IcyBody(100).audio(100, 'p').title("Band - One").audio(300, 'a').title("Band - Two").audio(3000, 'b').bytes(),
        100);
    // The stream stays open, so a normal end cannot hide that the failure did not stop the task.
    answer.ending = IcyAnswer::Ending::hold;
    server.script("/live", {answer});
    // A plain file where the folder belongs makes it impossible to create anything below that
    // path.
    if (c.tmp_is_a_file) wc::testing::write_file(radio_tmp_dir(), "not a folder");
    auto s = session(server.url("/live"));
    {
      // In force until the task has finished, and lifted before the checks that follow.
      FileSizeLimit limit(1000);
      auto task = record_in_background(s);
      // The server never ends the stream: the failure itself must end the task.
      ASSERT_EQ(task.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    auto error = error_of(s);
    ASSERT_TRUE(error);
    // The code is followed by a detail that depends on the failure, so only the beginning is
    // compared.
    EXPECT_TRUE(error->starts_with(std::string(wc::codes::kFileSaveFailed) + ": ")) << *error;
    EXPECT_EQ(ended_naturally, false);
    auto all = handed();
    EXPECT_EQ(std::vector<HandedTrack>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.kept);
    EXPECT_TRUE(temp_part_files().empty());
    // Clears the plain file away; otherwise the next case could not create its folder there.
    std::filesystem::remove_all(radio_tmp_dir());
  }
}

}  // namespace
}  // namespace wc::radio::testing
