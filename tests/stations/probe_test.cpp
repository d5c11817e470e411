// Probing over HTTP against fake stream servers: what is asked, what is read, how
// playlists are followed, the body limits, and which addresses are refused.
#include "stations/probe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "stations/stream_request.hpp"
#include "stream_bytes.hpp"
#include "testing/fake_http_server.hpp"

namespace wc::stations {
namespace {

using testing::mp3_128k_frames;
using wc::testing::FakeHttpServer;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;

// An endless MP3 stream with the given header fields.
FakeResponse mp3_stream(std::vector<std::pair<std::string, std::string>> fields) {
  FakeResponse response;
  response.headers.add("Content-Type", "audio/mpeg");
  for (auto& [name, value] : fields) response.headers.add(name, value);
  // There is always another piece, so this body has no end and a probe returns only through one of
  // its own limits.
  response.next_piece = [] { return std::optional<std::string>(mp3_128k_frames(8)); };
  return response;
}

FakeResponse playlist(std::string text, std::string content_type, std::string icy_name = {}) {
  auto response = FakeResponse::text(std::move(text), std::move(content_type));
  // Left out when empty, so that a playlist without a name sends no such field at all.
  if (!icy_name.empty()) response.headers.add("icy-name", icy_name);
  return response;
}

TEST(Probe, Mp3StreamFromHeadersAndFrames) {
  FakeHttpServer server;
  server.on("/plain", mp3_stream({}));
  server.on("/icy", mp3_stream({{"icy-metaint", "16000"}, {"icy-name", "Rock FM"}, {"icy-br", "96"}}));
  // No header gives a bitrate here, so the 128 must come from the frames. The second stream sends
  // the same frames but declares 96, and the header wins.
  EXPECT_EQ(probe_stream(server.url("/plain")), (ProbeResult{false, 128, "MP3", ""}));
  EXPECT_EQ(probe_stream(server.url("/icy")), (ProbeResult{true, 96, "MP3", "Rock FM"}));

  const auto request = server.requests().front();
  // This request field is what makes a stream server announce its metadata interval in
  // icy-metaint, on which the icy flag rests.
  EXPECT_EQ(request.headers.value("Icy-MetaData"), "1");
  // Asks for an uncompressed body, since signatures and frames are looked for in the bytes as they
  // arrive.
  EXPECT_EQ(request.headers.value("Accept-Encoding"), "identity");
  EXPECT_EQ(request.headers.value("User-Agent"), "Wavecask/1.0");
}

TEST(Probe, AacPlusIsNotSniffed) {
  FakeHttpServer server;
  auto response = mp3_stream({});
  // Drops the helper's audio/mpeg so that audio/aacp is the only type sent.
  response.headers = {};
  response.headers.add("Content-Type", "audio/aacp");
  server.on("/aacp", response);
  // The body holds 128 kbit/s MP3 frames, so a bitrate of 0 shows that they were not consulted.
  EXPECT_EQ(probe_stream(server.url("/aacp")), (ProbeResult{false, 0, "AAC+", ""}));
}

TEST(Probe, IcyStatusLineIsAccepted) {
  FakeHttpServer server;
  // Sent as raw bytes because old stream servers put "ICY" where the HTTP version belongs. The
  // field lines also have no space after the colon, and the declared 64 must win over the frames'
  // 128.
  auto response = FakeResponse::raw_bytes(
      "ICY 200 OK\r\nicy-name:Old School\r\nicy-metaint:8192\r\nicy-br:64\r\ncontent-type:audio/mpeg\r\n\r\n");
  response.pieces = {mp3_128k_frames(4)};
  server.on("/shoutcast", response);
  EXPECT_EQ(probe_stream(server.url("/shoutcast")), (ProbeResult{true, 64, "MP3", "Old School"}));
  EXPECT_TRUE(station_check_icy(server.url("/shoutcast")));
}

TEST(Probe, PlsEntryIsFollowedOnce) {
  FakeHttpServer server;
  server.on("/named", mp3_stream({{"icy-name", "Inner"}}));
  server.on("/unnamed", mp3_stream({}));
  // File1 has spaces around its equals sign and is passed over, so this playlist works only
  // through File2.
  server.on("/a.pls", playlist("[playlist]\nFile1 = " + server.url("/named") + "\nFile2=" + server.url("/named") + "\n",
                               "audio/x-scpls", "Outer"));
  server.on("/b.pls", playlist("[playlist]\nFile1=" + server.url("/unnamed") + "\n", "audio/x-scpls", "Outer"));
  server.on("/c.m3u", playlist("#EXTM3U\n" + server.url("/unnamed") + "\n", "application/x-mpegurl"));
  // The stream's own name goes before the playlist's. Only when the stream has none, as in the
  // next line, is the outer name kept.
  EXPECT_EQ(probe_stream(server.url("/a.pls")), (ProbeResult{false, 128, "MP3", "Inner"}));
  EXPECT_EQ(probe_stream(server.url("/b.pls")), (ProbeResult{false, 128, "MP3", "Outer"}));
  EXPECT_EQ(probe_stream(server.url("/c.m3u")), (ProbeResult{false, 128, "MP3", ""}));
}

TEST(Probe, APlaylistInsideAPlaylistIsNotFollowed) {
  FakeHttpServer server;
  server.on("/stream", mp3_stream({}));
  auto inner = playlist("#EXTM3U\n" + server.url("/stream") + "\n", "audio/x-mpegurl");
  // This bitrate marks the inner playlist: finding 32 in the result proves that it was fetched and
  // its headers read, although its entry was not followed.
  inner.headers.add("icy-br", "32");
  server.on("/inner.m3u", inner);
  server.on("/outer.pls", playlist("[playlist]\nFile1=" + server.url("/inner.m3u") + "\n", "audio/x-scpls"));
  EXPECT_EQ(probe_stream(server.url("/outer.pls")), (ProbeResult{false, 32, "", ""}));
  // The result alone could not rule out a wasted request, so the server's log is checked as well.
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/stream");

  // An HLS playlist is still read one level down.
  server.on("/live.m3u8", playlist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nlow.m3u8\n"
                                   "#EXT-X-STREAM-INF:BANDWIDTH=135000,CODECS=\"mp4a.40.2\"\nhigh.m3u8\n",
                                   "application/vnd.apple.mpegurl"));
  server.on("/hls.pls", playlist("[playlist]\nFile1=" + server.url("/live.m3u8") + "\n", "audio/x-scpls", "Via PLS"));
  // The 135000 variant is chosen and lands on the ladder's 128. Through the PLS file the same
  // values come back, with only the outer name added.
  EXPECT_EQ(probe_stream(server.url("/live.m3u8")), (ProbeResult{false, 128, "AAC", ""}));
  EXPECT_EQ(probe_stream(server.url("/hls.pls")), (ProbeResult{false, 128, "AAC", "Via PLS"}));
}

TEST(Probe, FailuresSayNothingIsKnown) {
  // A default ProbeResult, with no icy, bitrate 0 and empty texts, is how a failed probe reports
  // itself; no exception is expected.
  EXPECT_EQ(probe_stream(wc::testing::refused_url()), ProbeResult{});
  EXPECT_FALSE(station_check_icy(wc::testing::refused_url()));
  EXPECT_EQ(probe_stream("not a url"), ProbeResult{});
  // The status is not examined: an error page is probed like any answer.
  FakeHttpServer server;
  auto gone = FakeResponse::text("<html>gone</html>", "text/html");
  gone.status = 404;
  // Even an interval of 0 sets the icy flag, because only the presence of the field counts.
  gone.headers.add("icy-metaint", "0");
  server.on("/gone", gone);
  EXPECT_EQ(probe_stream(server.url("/gone")), (ProbeResult{true, 0, "", ""}));
  EXPECT_TRUE(station_check_icy(server.url("/gone")));
}

TEST(Probe, OnlyHttpAndHttpsAreFetchedOnEveryHop) {
  FakeHttpServer server;
  server.on("/to-file", FakeResponse::redirect("file:///etc/passwd"));
  server.on("/to-ftp", FakeResponse::redirect("ftp://127.0.0.1/x.mp3"));
  server.on("/icy-to-file", [](const FakeRequest&) {
    auto response = FakeResponse::redirect("file:///etc/hostname");
    response.headers.add("icy-metaint", "8192");  // on the hop that is refused
    return response;
  });
  // The entry has a scheme that is not accepted, so nothing is followed and the playlist's own
  // headers add nothing.
  server.on("/list.pls", playlist("[playlist]\nFile1=file:///etc/passwd\n", "audio/x-scpls"));
  for (const char* path : {"/to-file", "/to-ftp", "/icy-to-file"}) {
    EXPECT_EQ(probe_stream(server.url(path)), ProbeResult{}) << path;
    // For "/icy-to-file" this also shows that a field sent with the redirect does not count once
    // the next hop is refused.
    EXPECT_FALSE(station_check_icy(server.url(path))) << path;
    EXPECT_EQ(fetch_playlist_text(server.url(path)), std::nullopt) << path;
  }
  // The same schemes given directly, without a redirect, must be refused by all three functions.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
    EXPECT_EQ(probe_stream(url), ProbeResult{}) << url;
    EXPECT_FALSE(station_check_icy(url)) << url;
    EXPECT_EQ(fetch_playlist_text(url), std::nullopt) << url;
  }
  EXPECT_EQ(probe_stream(server.url("/list.pls")), ProbeResult{});
}

TEST(Probe, ReadsAboutSixtyFourKibibytesOfAnEndlessBody) {
  // The clock never moves, so only the byte limit can end this stream before the
  // client's own time-out.
  FakeHttpServer server;
  FakeResponse endless;
  endless.headers.add("Content-Type", "application/octet-stream");
  // Sixteen pieces of 4096 bytes make 64 KiB. The letter x forms neither a signature nor a frame
  // sync, so the probe has no reason to settle on a codec.
  endless.next_piece = [] { return std::optional<std::string>(std::string(4096, 'x')); };
  server.on("/endless", endless);
  ManualClock clock;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_stream(server.url("/endless"), 0, clock), ProbeResult{});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));  // far below the 8 s limit
}

TEST(Probe, AQuietStreamEndsAfterTheChunkWait) {
  FakeHttpServer server;
  FakeResponse quiet;
  quiet.headers.add("Content-Type", "audio/mpeg");
  // Three whole frames are enough to confirm MP3 and its bitrate before the stream falls silent.
  quiet.body = mp3_128k_frames(3);
  quiet.pieces = {"never sent in time"};
  // Far longer than the 30 seconds the test allows in real time, so the next piece cannot be what
  // ends the probe.
  quiet.pause = std::chrono::minutes(5);
  server.on("/quiet", quiet);
  ManualClock clock;
  // The probe blocks until its limit passes, so it runs on another thread while this one moves the
  // clock.
  auto probe = std::async(std::launch::async, [&] { return probe_stream(server.url("/quiet"), 0, clock); });
  // The clock may move only once the probe is waiting on it. An earlier advance would be over
  // before the wait began, and the steps below would no longer add up to its limit.
  clock.wait_for_waiters(1);
  // Stops one millisecond short of the limit, where the probe must still be running. The last
  // millisecond then has to end it.
  clock.advance(kProbeChunkWait - std::chrono::milliseconds(1));
  EXPECT_EQ(probe.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(probe.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // What arrived before the silence is still used: running into the limit is a normal end, not a
  // failure.
  EXPECT_EQ(probe.get(), (ProbeResult{false, 128, "MP3", ""}));
}

TEST(Probe, AFlowingStreamEndsAfterTheBodyTime) {
  FakeHttpServer server;
  FakeResponse trickle;
  trickle.headers.add("Content-Type", "audio/mpeg");
  trickle.body = mp3_128k_frames(2);
  // This pause passes in real time while the manual clock stands still, so the trickle itself
  // never uses up the probe's chunk wait.
  trickle.pause = std::chrono::milliseconds(20);
  // Pieces after the body: once several went out, the frames before them have reached the probe.
  auto pieces_after_body = std::make_shared<std::atomic<int>>(0);
  // The callback and the waiting loop below share one counter through the pointer, and it is
  // atomic because the server calls from another thread.
  trickle.next_piece = [pieces_after_body] {
    ++*pieces_after_body;
    // Zero bytes contain no frame sync, so the 128 in the result can only come from the two frames
    // in the body.
    return std::optional<std::string>(std::string(16, '\0'));
  };
  server.on("/trickle", trickle);
  ManualClock clock;
  auto probe = std::async(std::launch::async, [&] { return probe_stream(server.url("/trickle"), 0, clock); });
  clock.wait_for_waiters(1);
  while (*pieces_after_body < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A single jump over the whole body time ends the probe although data is still arriving.
  clock.advance(kProbeBodyTime);
  ASSERT_EQ(probe.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(probe.get(), (ProbeResult{false, 128, "MP3", ""}));
}

TEST(PlaylistText, WholeBodyAsTextWhateverTheStatus) {
  FakeHttpServer server;
  auto missing = FakeResponse::text("<html>Not Found \xFF</html>", "text/html");
  missing.status = 404;
  server.on("/missing.pls", missing);
  server.on("/list.m3u", FakeResponse::text("#EXTM3U\nhttp://a/\n", "audio/x-mpegurl"));
  // The page of a 404 answer is returned like any other text, and its one invalid byte has become
  // the three-byte replacement character.
  EXPECT_EQ(fetch_playlist_text(server.url("/missing.pls")), "<html>Not Found \xEF\xBF\xBD</html>");
  EXPECT_EQ(fetch_playlist_text(server.url("/list.m3u")), "#EXTM3U\nhttp://a/\n");
  // Playlist text is requested under a different User-Agent from the one the probe sends.
  EXPECT_EQ(server.requests().front().headers.value("User-Agent"), "Mozilla/5.0 Wavecask/1.0");
  EXPECT_EQ(fetch_playlist_text(wc::testing::refused_url()), std::nullopt);
}

TEST(PlaylistText, BodiesPastTheCapGiveNothing) {
  FakeHttpServer server;
  // A body of exactly the cap is still accepted in full, and one byte more gives nothing at all,
  // not a shortened text.
  server.on("/at-cap", FakeResponse::text(std::string(kPlaylistMaxBytes, 'a')));
  server.on("/past-cap", FakeResponse::text(std::string(kPlaylistMaxBytes + 1, 'a')));
  FakeResponse endless;
  // This body never ends, so the fetch has to give up by itself once the cap is passed.
  endless.next_piece = [] { return std::optional<std::string>(std::string(65536, 'x')); };
  server.on("/stream", endless);
  // With value_or a missing text shows up as size 0 and fails the comparison, where reading an
  // empty optional directly would not be valid.
  EXPECT_EQ(fetch_playlist_text(server.url("/at-cap")).value_or("").size(), kPlaylistMaxBytes);
  EXPECT_EQ(fetch_playlist_text(server.url("/past-cap")), std::nullopt);
  EXPECT_EQ(fetch_playlist_text(server.url("/stream")), std::nullopt);
}

TEST(PlaylistText, StopsWhenCancelled) {
  FakeHttpServer server;
  server.on("/stalled", FakeResponse::stalled());
  std::stop_source stop;
  auto text = std::async(std::launch::async, [&] { return fetch_playlist_text(server.url("/stalled"), stop.get_token()); });
  // Waits until the request has reached the server, so that the stop meets a fetch in progress and
  // not one that has yet to begin.
  ASSERT_TRUE(server.wait_for_requests(1));
  stop.request_stop();
  // The stalled answer would not finish by itself, so becoming ready here is the work of the stop
  // request.
  ASSERT_EQ(text.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // A cancelled fetch reports the same nullopt as a failed one.
  EXPECT_EQ(text.get(), std::nullopt);
}

}  // namespace
}  // namespace wc::stations
