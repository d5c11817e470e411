/*
 * Runs the HTTP client against a fake server on this machine and checks both what the caller gets
 * back and what reached the server. Requests go through get(), perform() or perform_streaming(),
 * on the shared client, the podcast clients or one built from its own settings. A completed answer
 * is a success whatever its status; refusals, time-outs, cancels and connection failures come back
 * as an error with a code. Tests that compare request counts or order rely on each having a server
 * of its own. The timing tests choose bounds well apart from the delay they rule out.
 */
#include "core/http_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "core/codes.hpp"
#include "testing/fake_http_server.hpp"

namespace wc {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// Sets the URL alone, so the fields a test changes afterwards are its only departures from the
// defaults.
HttpRequest get_request(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// An endless body of `size`-byte pieces.
FakeResponse endless_body(std::size_t size) {
  FakeResponse r;
  // There is no nullopt to mark an end, so only the client can finish such a transfer.
  r.next_piece = [size] { return std::optional<std::string>(std::string(size, 'x')); };
  return r;
}

// GoogleTest builds a new fixture for each test, so the server's record of requests starts empty.
class HttpClientTest : public ::testing::Test {
 protected:
  FakeHttpServer server;
};

TEST_F(HttpClientTest, RedirectLimitsOfSharedAndPodcastClients) {
  server.add_redirect_chain("/chain/");
  struct Case {
    const HttpClient& client;
    int hops;
    bool ok;
  };
  // Each client is tried exactly at its limit and one above it, 10 and 11 or 20 and 21, to pin the
  // limit from both sides.
  const Case cases[] = {
      {shared_http_client(), 10, true},
      {shared_http_client(), 11, false},
      {podcast_app_client_init(), 20, true},
      {podcast_app_client_init(), 21, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hops);
    auto response = c.client.get(server.url("/chain/" + std::to_string(c.hops)));
    if (c.ok) {
      ASSERT_TRUE(response) << response.error().text();
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "end of chain");
      EXPECT_EQ(response->final_url, server.url("/chain/0"));
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().code, codes::kTooManyRedirects);
    }
  }

  HttpClientSettings not_following;
  // Zero means do not follow, not a limit that is exceeded at once: the 302 itself comes back as a
  // success, with its Location header readable.
  not_following.max_redirects = 0;
  auto unfollowed = HttpClient(not_following).get(server.url("/chain/1"));
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->status, 302);
  EXPECT_EQ(unfollowed->headers.value("location"), "/chain/0");
}

TEST_F(HttpClientTest, ClientsCarryTheirSettings) {
  EXPECT_EQ(shared_http_client().settings().user_agent, "Wavecask/1.0");
  EXPECT_EQ(shared_http_client().settings().total_timeout, Millis(20s));
  // The shared client limits the whole request and not the gaps; the podcast clients do the
  // reverse, so a long download may run past 20 s as long as data keeps coming.
  EXPECT_FALSE(shared_http_client().settings().read_timeout);
  for (const HttpClient* c : {&podcast_app_client_init(), &podcast_browser_client_init()}) {
    EXPECT_EQ(c->settings().connect_timeout, Millis(15s));
    EXPECT_EQ(c->settings().read_timeout, Millis(60s));
    EXPECT_FALSE(c->settings().total_timeout);
    EXPECT_EQ(c->settings().max_redirects, 20);
  }
  EXPECT_EQ(podcast_app_client_init().settings().user_agent, "WavecaskStudio/1.5.3 (Windows)");
  EXPECT_TRUE(
      podcast_browser_client_init().settings().user_agent.starts_with("Mozilla/5.0 (Windows NT 10.0"));
  // Same client on every call.
  EXPECT_EQ(&shared_http_client(), &shared_http_client());
}

TEST_F(HttpClientTest, UnusableUserAgentFallsBackToSharedClient) {
  // A line break in the value would start a new header line, so no client is built from it. The
  // podcast builder then answers with the shared client's settings, which the redirect limit of 10
  // instead of 20 shows.
  EXPECT_FALSE(build_http_client(podcast_client_settings("bad\r\nX-Injected: 1")));
  HttpClient fallback = build_podcast_http_client("bad\nagent");
  EXPECT_EQ(fallback.settings().user_agent, "Wavecask/1.0");
  EXPECT_EQ(fallback.settings().max_redirects, 10);
}

TEST_F(HttpClientTest, SteadySlowBodyPassesReadGapButNotTotalTimeout) {
  // Six pieces sent 100 ms apart need about half a second. No single gap comes near the 500 ms
  // read limit, but the sum exceeds the 350 ms total limit.
  server.on("/slow", FakeResponse::slow(std::vector<std::string>(6, "piece;"), 100ms));

  HttpClientSettings gap;
  gap.read_timeout = 500ms;
  auto flowing = HttpClient(gap).get(server.url("/slow"));
  ASSERT_TRUE(flowing) << flowing.error().text();
  EXPECT_EQ(flowing->body.size(), 6 * std::string("piece;").size());

  HttpClientSettings total;
  total.total_timeout = 350ms;
  auto cut = HttpClient(total).get(server.url("/slow"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, codes::kTimeout);

  // A request's own time-out replaces the client's.
  HttpRequest longer = get_request(server.url("/slow"));
  // The client's 350 ms would cut this request as it did the one above; 10 s leaves ample room.
  longer.timeout = 10s;
  EXPECT_TRUE(HttpClient(total).perform(longer));
}

TEST_F(HttpClientTest, ReadGapEndsStalledAnswers) {
  // The two paths stall at different points, one between two pieces of the body and one before the
  // head, and the read limit must cover both.
  server.on("/gap-in-body", FakeResponse::slow({"first", "late"}, 2s));
  server.on("/no-head", FakeResponse::stalled());
  HttpClientSettings gap;
  gap.read_timeout = 500ms;
  for (const char* path : {"/gap-in-body", "/no-head"}) {
    SCOPED_TRACE(path);
    auto start = std::chrono::steady_clock::now();
    auto response = HttpClient(gap).get(server.url(path));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, codes::kTimeout);
    // The late piece would come after 2 s, so finishing sooner shows that the 500 ms limit ended
    // the wait and not the server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1900ms);
  }
}

TEST_F(HttpClientTest, UserAgentDefaultOverrideAndNone) {
  server.on("/ua", FakeResponse::text("ok"));
  HttpRequest plain = get_request(server.url("/ua"));
  HttpRequest overridden = plain;
  overridden.headers.add("User-Agent", "WinampMPEG/5.0");
  HttpClientSettings anonymous;  // no default user agent

  ASSERT_TRUE(shared_http_client().perform(plain));
  ASSERT_TRUE(shared_http_client().perform(overridden));
  ASSERT_TRUE(HttpClient(anonymous).perform(plain));
  // The requests were made one after another, so the record has them in the order plain,
  // overridden, anonymous.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].headers.value("user-agent"), "Wavecask/1.0");
  EXPECT_EQ(seen[1].headers.value("User-Agent"), "WinampMPEG/5.0");
  // The caller's value must replace the default; sending both lines would leave the choice to the
  // server.
  EXPECT_EQ(std::ranges::count_if(seen[1].headers.fields, [](auto& f) { return f.first == "User-Agent"; }),
            1);
  EXPECT_FALSE(seen[2].headers.has("User-Agent"));
}

TEST_F(HttpClientTest, GzipIsDecodedUnlessCallerNegotiatesEncoding) {
  const std::string text(70000, 'a');  // more than one stored block
  // The fake server compresses this answer whatever the request accepts, so the difference between
  // the two results below comes from the client alone.
  FakeResponse zipped = FakeResponse::text(text);
  zipped.gzip = true;
  server.on("/zipped", zipped);

  auto decoded = shared_http_client().get(server.url("/zipped"));
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->body, text);
  EXPECT_NE(server.requests().back().headers.value("Accept-Encoding").find("gzip"), std::string::npos);

  HttpRequest identity = get_request(server.url("/zipped"));
  // Once the caller sets Accept-Encoding itself, the body is handed over as received. This matters
  // to callers that need the exact bytes.
  identity.headers.add("Accept-Encoding", "identity");
  auto raw = shared_http_client().perform(identity);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->body, testing::gzip_encode(text));
  EXPECT_EQ(server.requests().back().headers.value("Accept-Encoding"), "identity");
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreFollowed) {
  server.on("/to-ftp", FakeResponse::redirect("ftp://127.0.0.1/file"));
  server.on("/to-file", FakeResponse::redirect("file:///etc/passwd"));
  server.on("/to-http", FakeResponse::redirect(server.url("/plain")));
  server.on("/plain", FakeResponse::text("plain"));

  // A forbidden scheme met during a redirect has its own code, with the target at the end of the
  // detail. The same scheme in the first URL is reported as an invalid URL, further down.
  for (const char* path : {"/to-ftp", "/to-file"}) {
    SCOPED_TRACE(path);
    auto response = shared_http_client().get(server.url(path));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, codes::kRedirectRefused);
    EXPECT_TRUE(response.error().detail.ends_with(path == std::string("/to-ftp") ? "ftp://127.0.0.1/file"
                                                                                 : "file:///etc/passwd"));
  }
  for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "not a url", "http://"}) {
    SCOPED_TRACE(url);
    auto response = shared_http_client().get(url);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, codes::kInvalidUrl);
  }
  EXPECT_TRUE(shared_http_client().get(server.url("/to-http")));

  HttpClientSettings https_only;
  https_only.https_only = true;
  auto refused = HttpClient(https_only).get(server.url("/plain"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, codes::kInvalidUrl);
  // The four are /to-ftp, /to-file, /to-http and the /plain it leads to. The invalid URLs and the
  // https-only request failed before anything was sent.
  EXPECT_EQ(server.request_count(), 4u);  // neither refused target nor the https-only request got out
}

TEST_F(HttpClientTest, IcyStatusLineAcceptedWhenAsked) {
  server.on("/icy",
            FakeResponse::raw_bytes("ICY 200 OK\r\nicy-metaint: 8192\r\nicy-name: Test FM\r\n\r\naudio"));
  HttpRequest request = get_request(server.url("/icy"));
  request.headers.add("Icy-MetaData", "1");
  // "ICY 200 OK" is not an HTTP status line, so it is accepted only on request; the same bytes
  // without the flag count as a network failure.
  request.accept_icy_status = true;
  auto response = shared_http_client().perform(request);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->headers.value("Icy-MetaInt"), "8192");
  EXPECT_EQ(response->body, "audio");

  request.accept_icy_status = false;
  auto refused = shared_http_client().perform(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, codes::kNetworkFailed) << refused.error().text();
}

TEST_F(HttpClientTest, BodyCapStopsReading) {
  server.on("/endless", endless_body(1000));
  server.on("/exact", FakeResponse::text(std::string(2500, 'y')));
  HttpRequest capped = get_request(server.url("/endless"));
  // The cap falls inside the third piece of 1000 bytes, so the client has to keep part of it: 1000
  // + 1000 + 500. Reaching the cap is a success marked as truncated.
  capped.max_body_bytes = 2500;
  auto cut = shared_http_client().perform(capped);
  ASSERT_TRUE(cut) << cut.error().text();
  EXPECT_EQ(cut->body.size(), 2500u);
  EXPECT_TRUE(cut->truncated);

  capped.url = server.url("/exact");
  auto whole = shared_http_client().perform(capped);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), 2500u);
  // A body that ends exactly at the cap is complete; the flag means that more was there, not that
  // the cap was reached.
  EXPECT_FALSE(whole->truncated);
}

TEST_F(HttpClientTest, StreamingHandsOverHeadThenPieces) {
  FakeResponse stream = FakeResponse::slow({"one", "two", "three"}, 20ms);
  stream.headers.add("Content-Type", "audio/mpeg");
  server.on("/stream", stream);
  server.add_redirect_chain("/hop/");

  std::vector<std::string> events;
  HttpStreamHandlers handlers;
  // Both handlers answer true to go on and false to stop.
  handlers.on_headers = [&](const HttpResponseHead& head) {
    events.push_back("head " + std::to_string(head.status) + " " + head.headers.value("content-type"));
    return true;
  };
  handlers.on_data = [&](std::string_view piece) {
    events.emplace_back(piece);
    return true;
  };
  auto head = shared_http_client().perform_streaming(get_request(server.url("/stream")), handlers);
  ASSERT_TRUE(head) << head.error().text();
  // Three pieces of 3, 3 and 5 bytes make 11.
  EXPECT_EQ(head->content_length(), 11u);
  std::string joined;
  // The network may join or split the pieces, so only their concatenation is compared. Entry 0 is
  // the head, which must come before the data.
  for (size_t i = 1; i < events.size(); ++i) joined += events[i];
  EXPECT_EQ(events.front(), "head 200 audio/mpeg");
  EXPECT_EQ(joined, "onetwothree");

  // Stopping at the head (a redirect check) is no failure and reads no body.
  std::string final_url;
  bool body_read = false;
  HttpStreamHandlers peek{[&](const HttpResponseHead& h) {
                            final_url = h.final_url;
                            return false;
                          },
                          [&](std::string_view) { return body_read = true; }};
  // The head handler must see the final answer only: called for the first redirect as well, its
  // false would have stopped there and left final_url short of /hop/0.
  ASSERT_TRUE(shared_http_client().perform_streaming(get_request(server.url("/hop/2")), peek));
  EXPECT_EQ(final_url, server.url("/hop/0"));
  EXPECT_FALSE(body_read);

  // Stopping during an endless body ends the transfer.
  server.on("/endless", endless_body(512));
  std::size_t received = 0;
  // A handler may be left out; without one for the head the transfer goes straight on to the data.
  HttpStreamHandlers some{nullptr, [&](std::string_view piece) {
                            received += piece.size();
                            return received < 4096;
                          }};
  // The piece that crosses 4096 is counted before the handler says stop, so the total may exceed
  // the mark but not fall short of it.
  EXPECT_TRUE(shared_http_client().perform_streaming(get_request(server.url("/endless")), some));
  EXPECT_GE(received, 4096u);
}

// A stream read in gathered pieces: small pieces sent one by one come in few reads, a fast
// body is not held back by the pauses, and a cancel ends a pause at once.
TEST_F(HttpClientTest, GatheredReadsJoinSmallPiecesWithoutHoldingBackFastBodies) {
  std::vector<std::string> sent(30, std::string(100, 'a'));
  // Distinct first letters make a lost or swapped piece visible in the joined text; they repeat
  // after 26 pieces.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i][0] = static_cast<char>('A' + i % 26);
  // Thirty pieces 10 ms apart take about 300 ms, which pauses of 100 ms should gather into about
  // four reads.
  server.on("/frames", FakeResponse::slow(sent, 10ms));
  auto request = get_request(server.url("/frames"));
  request.read_gathering = 100ms;
  std::string joined;
  // One read of a chunked body may hand on several pieces, microseconds apart: a piece after
  // a quiet moment counts as a new read.
  std::size_t reads = 0;
  std::chrono::steady_clock::time_point last{};
  HttpStreamHandlers handlers{nullptr, [&](std::string_view piece) {
                                joined += piece;
                                const auto now = std::chrono::steady_clock::now();
                                // `last` begins at the clock's zero point, so the first piece
                                // normally counts as a read too.
                                if (now - last > 30ms) ++reads;
                                last = now;
                                return true;
                              }};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(shared_http_client().perform_streaming(request, handlers));
  const auto took = std::chrono::steady_clock::now() - started;
  std::string expected;
  for (const auto& piece : sent) expected += piece;
  EXPECT_EQ(joined, expected);
  // Every read after the first waited out a pause, however slowly the server sent.
  EXPECT_LE(reads, 1 + static_cast<std::size_t>(took / 100ms)) << reads << " reads";
  // On a very slow run the bound above could exceed the number of pieces; this check still demands
  // that some were joined.
  EXPECT_LT(reads, sent.size());

  // 4 MiB as fast as the server sends: a full read is followed at once (64 KiB a pause
  // would take 13 s).
  server.on("/fast", endless_body(4096));
  auto fast = get_request(server.url("/fast"));
  fast.read_gathering = 200ms;
  std::size_t received = 0;
  HttpStreamHandlers counting{nullptr, [&](std::string_view piece) {
                                received += piece.size();
                                // The shift binds before the comparison, so the limit is 4 *
                                // 1048576 = 4194304 bytes.
                                return received < 4u << 20;
                              }};
  const auto fast_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(shared_http_client().perform_streaming(fast, counting));
  // Six seconds lie well below the 13 s that a pause after each 64 KiB would cost, yet leave room
  // for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - fast_started, 6s);

  // A cancel during a long pause ends the transfer at once.
  server.on("/trickle", FakeResponse::slow(std::vector<std::string>(100, "x"), 50ms));
  auto trickle = get_request(server.url("/trickle"));
  // A pause this long cannot run out during the test, so the cancel has to interrupt it.
  trickle.read_gathering = 60s;
  std::stop_source stop;
  std::atomic<bool> first{false};
  HttpStreamHandlers once{nullptr, [&](std::string_view) { return first = true; }};
  // Waiting for the first piece places the stop after data has begun to flow, and so within the
  // gathering pause instead of during the connect.
  std::jthread canceller([&] {
    while (!first) std::this_thread::sleep_for(5ms);
    stop.request_stop();
  });
  const auto cancel_started = std::chrono::steady_clock::now();
  auto cancelled = shared_http_client().perform_streaming(trickle, once, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, codes::kCancelled);
  // The bound is half the pause, so a transfer that sat it out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - cancel_started, 30s);
}

TEST_F(HttpClientTest, CancelEndsAWaitingRequest) {
  server.on("/stall", FakeResponse::stalled());
  std::stop_source stop;
  std::jthread canceller([&] {
    // The stop is held back until the server has the request; sooner, it might end a request that
    // had not been sent yet and leave the waiting state untested.
    server.wait_for_requests(1);
    stop.request_stop();
  });
  auto response = shared_http_client().perform(get_request(server.url("/stall")), stop.get_token());
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, codes::kCancelled);
}

TEST_F(HttpClientTest, StatusesAreAnswersNotErrors) {
  FakeResponse missing = FakeResponse::text("gone");
  missing.status = 404;
  server.on("/missing", missing);
  // A 404 with its body is a success; callers have to look at the status themselves.
  auto response = shared_http_client().get(server.url("/missing"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "gone");

  // With nobody listening there is no answer at all, and that is an error. Its detail must not be
  // empty, so that the cause can be shown.
  auto refused = shared_http_client().get(testing::refused_url());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, codes::kNetworkFailed);
  EXPECT_FALSE(refused.error().detail.empty());
}

TEST_F(HttpClientTest, MethodsBodiesAndHeadersReachTheServer) {
  // Echoing method and body lets one answer prove that both arrived.
  server.on("/echo", [](const FakeRequest& r) { return FakeResponse::text(r.method + ":" + r.body); });
  struct Case {
    const char* method;
    std::string body;
    std::string answer;
  };
  // For HEAD the server writes "HEAD:" as well, but an answer to HEAD carries no body, so the
  // client must return an empty one.
  const Case cases[] = {
      {"GET", "", "GET:"},
      {"POST", R"({"event":"start"})", R"(POST:{"event":"start"})"},
      {"PUT", "x", "PUT:x"},
      {"HEAD", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    HttpRequest request = get_request(server.url("/echo?term=a%20b&limit=1"));
    request.method = c.method;
    request.body = c.body;
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Cache-Control", "no-cache");
    auto response = shared_http_client().perform(request);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->body, c.answer);
    const FakeRequest seen = server.requests().back();
    EXPECT_EQ(seen.method, c.method);
    // The query must arrive as written: %20 is neither decoded nor escaped a second time.
    EXPECT_EQ(seen.query, "term=a%20b&limit=1");
    EXPECT_EQ(seen.headers.value("Cache-Control"), "no-cache");
    // An Expect header would ask the server for its consent before the body is sent, adding a
    // round trip that some servers never answer.
    EXPECT_FALSE(seen.headers.has("Expect"));
  }

  HttpRequest injected = get_request(server.url("/echo"));
  // Sent as it stands, this value would add a second header line, X-Evil, so the whole request has
  // to fail.
  injected.headers.add("X-Test", "a\r\nX-Evil: 1");
  EXPECT_FALSE(shared_http_client().perform(injected));
}

TEST_F(HttpClientTest, ManyThreadsShareOneClient) {
  server.on_prefix("/n/", [](const FakeRequest& r) { return FakeResponse::text(r.path); });
  // The threads only count and the main thread checks the sum: 8 threads times 5 requests make 40.
  std::atomic<int> good = 0;
  {
    // The inner block joins the threads at its end; without it `good` could be read while requests
    // are still running.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 5; ++i) {
          // No two requests share a path and the server answers with it, so an answer handed to
          // the wrong thread would not match and the sum would fall short.
          std::string path = "/n/" + std::to_string(t) + "-" + std::to_string(i);
          auto r = shared_http_client().get(server.url(path));
          if (r && r->body == path) ++good;
        }
      });
    }
  }
  EXPECT_EQ(good, 40);
}

}  // namespace
}  // namespace wc
