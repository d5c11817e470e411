/*
 * Runs a real shell server on loopback and checks its replies to pages, bearer-token clients,
 * foreign requests and broken input. The main fixture inherits a server with its fake router,
 * event hub, assets, clock and options, and starts it before the test body, so the port is known
 * from then on. A page's path runs from a boot ticket to a cookie, and from the cookie to HTTP
 * requests or a socket whose commands end in the fake router. Socket tests depend on frame order,
 * because a read takes whatever frame comes next. One test builds its servers by hand instead,
 * since it needs several in turn over the same port file.
 */
#include "shell/server.hpp"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <set>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "shell/session_file.hpp"
#include "shell_testing.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace wc::shell;
using namespace wc::shell::testing;
using nlohmann::json;

namespace {

// Everything the server sends until it closes the connection (10 s at most).
std::pair<std::string, boost::system::error_code> read_until_closed(asio::io_context& io, asio::ip::tcp::socket& s) {
  std::string answer;
  boost::system::error_code ec = asio::error::timed_out;
  // With no completion condition the read ends only on an error, so a normal close by the server
  // arrives here as eof and not as success.
  asio::async_read(s, asio::dynamic_buffer(answer), [&](boost::system::error_code e, std::size_t) { ec = e; });
  // A context that has run out of work stays stopped, and run_for would then return at once
  // without waiting.
  io.restart();
  io.run_for(std::chrono::seconds(10));
  // The pending read still refers to the local string and error code. Closing the socket cancels
  // it and run() delivers its handler before they go out of scope. That handler stores the
  // cancellation error, which is why timed_out is set again afterwards.
  if (!io.stopped()) {
    s.close();
    io.run();
    ec = asio::error::timed_out;
  }
  return {answer, ec};
}

// A music file of `size` patterned bytes under `root`; answers its content and its asset path.
std::pair<std::string, std::string> patterned_music(const fs::path& root, const std::string& name, std::size_t size) {
  fs::create_directories(root / "Music");
  std::string content(size, '\0');
  // The period of 251 does not divide the usual power-of-two block sizes, so a misplaced block
  // shows up: 4096 % 251 is 80, and data shifted by 4096 bytes no longer matches.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  wc::testing::write_file(root / "Music" / name, content);
  return {content, "/asset/" + boost::urls::encode((root / "Music" / name).string(), boost::urls::unreserved_chars)};
}

// Fixture for tests against a running server. The inherited constructor lets a derived fixture
// choose another request timeout, and the server is built there but starts listening in SetUp. A
// failed start is a fatal failure, so the test body is then skipped.
class ShellServerTest : public ::testing::Test, public TestServer {
 protected:
  using TestServer::TestServer;
  void SetUp() override { ASSERT_TRUE(server->start()); }

  // Issues a new ticket and spends it at once, so two calls for one label use two tickets. The
  // result is the bare name=value pair, ready to send as a Cookie header.
  std::string cookie(const std::string& label) { return boot_cookie(port(), server->issue_boot_ticket(label).value()); }

  // A page's socket, booted and opened as the page would. One answered message shows
  // that the server has subscribed it to events (the router never sees that name).
  PageSocket page(const std::string& label) {
    auto s = PageSocket::open(port(), "/ipc/" + label, {{"Origin", page_origin(port())}, {"Cookie", cookie(label)}});
    EXPECT_TRUE(s);
    // FakeRouter::invoke returns false for an unlisted name before it records anything, so
    // arrivals() later holds just the commands the test itself sent.
    EXPECT_EQ(invoke(*s, 0, "ready?")["error"], "Command ready? not found");
    return std::move(*s);
  }

  // Returns the next frame on the socket without comparing its id. An event or a late answer that
  // is already queued would be taken for the reply, so callers read those first.
  static json invoke(PageSocket& s, std::uint32_t id, const std::string& cmd, json args = json::object()) {
    s.send_text(json{{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    return s.read().json();
  }
};

TEST_F(ShellServerTest, PagesNeedAWindowCookie) {
  EXPECT_EQ(http_request(port(), "GET", "/").status, 403u);
  // The cookie name is right and its value is not, so the name alone must not open an asset.
  EXPECT_EQ(http_request(port(), "GET", "/assets/main.js", {{"Cookie", "wc_main=guess"}}).status, 403u);

  auto page = http_request(port(), "GET", "/", {{"Cookie", cookie("main")}});
  EXPECT_EQ(page.status, 200u);
  // The front end is stored brotli-packed and this request names no accepted encoding, so the
  // plain text has to come back.
  EXPECT_EQ(page.body, "<!doctype html><div id=\"app\"></div>");
  EXPECT_NE(page.header("content-security-policy").find("connect-src 'self' ipc: http://ipc.localhost https: http: ws://127.0.0.1:" +
                                                        std::to_string(port())),
            std::string::npos);
  EXPECT_EQ(page.header("access-control-allow-origin"), page_origin(port()));

  // The script is not tied to one window: a tray cookie opens it as well.
  auto tray_script = http_request(port(), "GET", "/assets/main.js", {{"Cookie", cookie("tray")}});
  EXPECT_EQ(tray_script.status, 200u);
  EXPECT_EQ(tray_script.header("content-type"), "text/javascript");
}

TEST_F(ShellServerTest, EveryRequestNeedsTheExactHost) {
  const auto jar = cookie("main");
  const auto p = std::to_string(port());
  // The cookie is valid throughout, and the socket attempt also sends the right Origin, so a
  // refusal can only come from Host. The names vary the host name, the port, the separator, a
  // suffix, the address family and the letter case.
  for (const std::string& host : std::vector<std::string>{"localhost:" + p, "127.0.0.1", "127.0.0.1:1", "evil.example:" + p,
                                 "127.0.0.1:" + p + ".evil.example", "127.0.0.1." + p, "[::1]:" + p, "LOCALHOST:" + p}) {
    EXPECT_EQ(http_request(port(), "GET", "/", {{"Host", host}, {"Cookie", jar}}).status, 403u) << host;
    // Starts at 0, so a handshake that never reported a status cannot pass for a 403.
    unsigned status = 0;
    EXPECT_FALSE(PageSocket::open(port(), "/ipc/main", {{"Host", host}, {"Origin", page_origin(port())}, {"Cookie", jar}},
                                  &status));
    EXPECT_EQ(status, 403u) << host;
  }
  // A boot path sent under a rebinding name is refused and stays unused.
  auto boot = server->issue_boot_ticket("main").value();
  EXPECT_EQ(http_request(port(), "GET", boot, {{"Host", "attacker.test:" + p}}).status, 403u);
  EXPECT_EQ(http_request(port(), "GET", boot).status, 303u);
  // Another main ticket has just been spent, yet the earlier cookie for that label still opens the
  // page.
  EXPECT_EQ(http_request(port(), "GET", "/", {{"Cookie", jar}}).status, 200u);
}

TEST_F(ShellServerTest, BootTicketSetsTheLabelsCookieOnce) {
  auto boot = server->issue_boot_ticket("tray").value();
  ASSERT_TRUE(boot.starts_with("/__boot?ticket="));
  auto first = http_request(port(), "GET", boot);
  EXPECT_EQ(first.status, 303u);
  EXPECT_EQ(first.header("location"), "/tray.html");
  // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps the browser from
  // sending it with requests that come from other sites.
  auto set_cookie = first.header("set-cookie");
  EXPECT_TRUE(set_cookie.starts_with("wc_tray="));
  EXPECT_TRUE(set_cookie.ends_with("; HttpOnly; SameSite=Strict; Path=/")) << set_cookie;

  // The same path worked a moment ago; its ticket is now spent. An empty and an absent ticket get
  // the same 403.
  EXPECT_EQ(http_request(port(), "GET", boot).status, 403u);
  EXPECT_EQ(http_request(port(), "GET", "/__boot?ticket=").status, 403u);
  EXPECT_EQ(http_request(port(), "GET", "/__boot").status, 403u);

  auto late = server->issue_boot_ticket("main").value();
  // The server reads the fixture's own clock, so one step to a second past the lifetime makes the
  // unused ticket stale without any waiting.
  clock.advance(options.ticket_lifetime + std::chrono::seconds(1));
  EXPECT_EQ(http_request(port(), "GET", late).status, 403u);
  EXPECT_FALSE(server->issue_boot_ticket("other"));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the URL begins with this origin and boot path.
  EXPECT_EQ(server->boot_url("main").value().rfind(page_origin(port()) + "/__boot?ticket=", 0), 0u);
}

TEST_F(ShellServerTest, WebSocketNeedsTheExactOriginAndTheLabelsCookie) {
  const auto main_jar = cookie("main");
  const auto tray_jar = cookie("tray");
  const auto origin = page_origin(port());
  struct Case {
    std::string path;
    Headers headers;
    unsigned status;
  };
  // The page rows give 403 for a missing or wrong Origin or cookie, and 404 for a label that does
  // not exist even when both are otherwise good. The client path answers 401 for anything but its
  // bearer token, including a valid page cookie.
  const std::vector<Case> refused = {
      {"/ipc/main", {{"Cookie", main_jar}}, 403},  // no Origin
      {"/ipc/main", {{"Origin", "http://localhost:" + std::to_string(port())}, {"Cookie", main_jar}}, 403},
      {"/ipc/main", {{"Origin", "http://evil.example"}, {"Cookie", main_jar}}, 403},
      {"/ipc/main", {{"Origin", "null"}, {"Cookie", main_jar}}, 403},
      {"/ipc/main", {{"Origin", origin}}, 403},
      {"/ipc/main", {{"Origin", origin}, {"Cookie", tray_jar}}, 403},  // a tray cookie is no main cookie
      {"/ipc/tray", {{"Origin", origin}, {"Cookie", main_jar}}, 403},
      {"/ipc/other", {{"Origin", origin}, {"Cookie", main_jar}}, 404},
      {"/ipc/client", {{"Origin", origin}, {"Cookie", main_jar}}, 401},  // a page cookie is no bearer token
      {"/ipc/client", {{"Authorization", "Bearer wrong"}}, 401},
  };
  for (const auto& c : refused) {
    unsigned status = 0;
    EXPECT_FALSE(PageSocket::open(port(), c.path, c.headers, &status)) << c.path;
    EXPECT_EQ(status, c.status) << c.path;
  }

  auto tray = PageSocket::open(port(), "/ipc/tray", {{"Origin", origin}, {"Cookie", tray_jar}});
  ASSERT_TRUE(tray);
  // The message carries no label, so the one echoed here was given by the server to this
  // connection.
  EXPECT_EQ(invoke(*tray, 1, "echo")["value"]["label"], "tray");
  auto session = read_session_file(options.session_file).value();
  // A client sends neither Origin nor cookie; the token from the session file is enough. Its
  // commands reach the router with an empty window label.
  auto client = PageSocket::open(port(), "/ipc/client", {{"Authorization", "Bearer " + session.token}});
  ASSERT_TRUE(client);
  EXPECT_EQ(invoke(*client, 1, "echo")["value"]["label"], "");
}

TEST_F(ShellServerTest, CommandsAnswerOverTheSocket) {
  auto main = page("main");
  EXPECT_EQ(invoke(main, 1, "echo", json{{"x", 1}}),
            (json{{"t", "result"}, {"id", 1}, {"ok", true},
                  {"value", {{"label", "main"}, {"args", {{"x", 1}}}, {"bytes", false}}}}));
  EXPECT_EQ(invoke(main, 2, "fail"), (json{{"t", "result"}, {"id", 2}, {"ok", false}, {"error", "TRACK_NOT_FOUND"}}));
  // The name is not trimmed: one of the two spaces in the error belongs to the command and the
  // other to the sentence around it.
  EXPECT_EQ(invoke(main, 3, "library_tracks "),
            (json{{"t", "result"}, {"id", 3}, {"ok", false}, {"error", "Command library_tracks  not found"}}));

  main.send_text(json{{"t", "invoke"}, {"id", 4}, {"cmd", "bytes"}}.dump());
  auto binary = main.read();
  EXPECT_FALSE(binary.text);
  // A byte answer is a binary frame that starts with the request id as four little-endian bytes,
  // here 4, followed by the router's 0, 1, 2, 255. The explicit length 8 is needed because the
  // literal contains zero bytes.
  EXPECT_EQ(binary.data, std::string("\x04\x00\x00\x00\x00\x01\x02\xff", 8));

  // A raw byte payload reaches the router marked as such.
  main.send_binary(std::string("\x05\x00\x00\x00\x04\x00\x00\x00" "echo\x01\x02", 14));
  // That frame was the id 5 and the name length 4, each in four little-endian bytes, then the name
  // and two payload bytes: 4 + 4 + 4 + 2 = 14. The literal is split before the name because the e
  // and c would otherwise be read as further hex digits of the escape.
  auto echoed = main.read().json();
  EXPECT_EQ(echoed["id"], 5);
  EXPECT_EQ(echoed["value"]["bytes"], true);

  // Malformed messages are dropped; the socket keeps working.
  main.send_text("{not json");
  // This one is valid JSON without an id, and the next is shorter than the eight bytes that the id
  // and name length take in a binary frame.
  main.send_text(R"({"t":"invoke","cmd":"echo"})");
  main.send_binary("xy");
  // Had one of the dropped messages been answered, that answer would be read here and its id would
  // not be 6.
  EXPECT_EQ(invoke(main, 6, "echo")["id"], 6);
}

TEST_F(ShellServerTest, LongCommandsBlockNeitherTheSocketNorMedia) {
  fs::create_directories(root.path() / "Music");
  wc::testing::write_file(root.path() / "Music" / "a.mp3", std::string(5000, 'a'));
  auto main = page("main");
  const auto jar = cookie("main");

  main.send_text(json{{"t", "invoke"}, {"id", 1}, {"cmd", "hold"}}.dump());
  // Without this wait the asset request could be served before the command reached the router, and
  // the test would pass without proving anything.
  router.wait_for_held(1);
  auto asset = http_request(port(), "GET",
                            "/asset/" + boost::urls::encode((root.path() / "Music" / "a.mp3").string(),
                                                            boost::urls::unreserved_chars),
                            {{"Cookie", jar}, {"Range", "bytes=10-19"}});
  EXPECT_EQ(asset.status, 206u);
  EXPECT_EQ(asset.body, std::string(10, 'a'));
  // Both ends of a range are inclusive, so 10-19 is ten bytes.
  EXPECT_EQ(asset.header("content-range"), "bytes 10-19/5000");
  EXPECT_EQ(invoke(main, 2, "echo")["id"], 2);  // answered while 1 still runs

  // Runs the stored responder on the test's thread, so the answer to command 1 enters the server
  // from outside and after the answer to command 2.
  router.release(json{{"done", true}});
  EXPECT_EQ(main.read().json(), (json{{"t", "result"}, {"id", 1}, {"ok", true}, {"value", {{"done", true}}}}));
}

TEST_F(ShellServerTest, CommandsReachTheRouterInArrivalOrder) {
  auto main = page("main");
  // Successes and failures alternate, even ids failing, so the order has to hold across both kinds
  // of answer. The fake router answers both before its invoke returns.
  for (int i = 0; i < 50; ++i) main.send_text(json{{"t", "invoke"}, {"id", i}, {"cmd", i % 2 ? "echo" : "fail"}}.dump());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(main.read().json()["id"], i);
  auto arrivals = router.arrivals();
  // Must be fatal on a wrong count, as the loop below indexes up to 49.
  ASSERT_EQ(arrivals.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(arrivals[i], i % 2 ? "main:echo" : "main:fail");
}

TEST_F(ShellServerTest, EventsReachOnlyTheirTargetWindow) {
  auto main = page("main");
  auto tray = page("tray");
  hub.emit_to("tray", "tray-state", json{{"n", 1}});
  hub.emit_to("main", "tray-command", "show");
  hub.emit("recording-update", json::array());

  // Frames arrive in order, so the next frame after a skipped one proves it never came.
  auto m1 = main.read().json();
  EXPECT_EQ(m1["t"], "event");
  EXPECT_EQ(m1["event"], "tray-command");
  EXPECT_EQ(m1["payload"], "show");
  EXPECT_FALSE(m1.contains("target"));
  EXPECT_EQ(main.read().json()["event"], "recording-update");
  auto t1 = tray.read().json();
  EXPECT_EQ(t1["event"], "tray-state");
  EXPECT_EQ(t1["payload"], (json{{"n", 1}}));
  EXPECT_EQ(tray.read().json()["event"], "recording-update");
  // The tray's event was emitted first and has the smaller id, so ids grow across windows and do
  // not start afresh for each one.
  EXPECT_LT(t1["id"].get<std::uint64_t>(), m1["id"].get<std::uint64_t>());
}

TEST_F(ShellServerTest, OnlyTheMainWindowMayEmit) {
  std::vector<std::string> heard;
  std::mutex heard_mutex;
  // The listener need not run on the test's thread, so the lock guards both this append and the
  // comparison at the end. dump() keeps the JSON quotes, hence the escaped quotes in the expected
  // list.
  hub.listen("page-event", [&](const EventMessage& m) {
    std::lock_guard lock(heard_mutex);
    heard.push_back(m.payload.dump());
  });
  auto main = page("main");
  auto tray = page("tray");

  tray.send_text(R"({"t":"emit","id":1,"event":"page-event","payload":"from-tray","target":null})");
  auto refusal = tray.read().json();
  EXPECT_EQ(refusal["id"], 1);
  EXPECT_EQ(refusal["ok"], false);
  EXPECT_NE(refusal["error"].get<std::string>().find("tray"), std::string::npos);

  main.send_text(R"({"t":"emit","id":2,"event":"page-event","payload":"from-main","target":null})");
  // The main page hears its own event and the answer, in either order.
  std::set<std::string> kinds;
  for (int i = 0; i < 2; ++i) kinds.insert(main.read().json()["t"].get<std::string>());
  EXPECT_EQ(kinds, (std::set<std::string>{"event", "result"}));
  // This is the tray's next frame after its refusal, so its own refused event was not delivered to
  // it in between.
  EXPECT_EQ(tray.read().json()["payload"], "from-main");

  // The main window may emit, but a target that is no known window still makes the call fail.
  main.send_text(R"({"t":"emit","id":3,"event":"x","payload":1,"target":"nobody"})");
  EXPECT_EQ(main.read().json()["ok"], false);

  std::lock_guard lock(heard_mutex);
  // One entry shows that the refused emit did not reach listeners inside the program either.
  EXPECT_EQ(heard, (std::vector<std::string>{"\"from-main\""}));
}

TEST_F(ShellServerTest, ClientBootNeedsTheBearerToken) {
  auto token = read_session_file(options.session_file).value().token;
  const std::string body = R"({"label":"main"})";
  EXPECT_EQ(http_request(port(), "POST", "/__client/boot", {}, body).status, 401u);
  EXPECT_EQ(http_request(port(), "POST", "/__client/boot", {{"Authorization", "Bearer x" + token}}, body).status, 401u);
  // With the right token the body is examined, and an unknown label gives 400 instead of 401. The
  // GET below has the right token too and fails on its method.
  EXPECT_EQ(http_request(port(), "POST", "/__client/boot", {{"Authorization", "Bearer " + token}}, R"({"label":"x"})").status,
            400u);
  EXPECT_EQ(http_request(port(), "GET", "/__client/boot", {{"Authorization", "Bearer " + token}}).status, 405u);

  auto ok = http_request(port(), "POST", "/__client/boot", {{"Authorization", "Bearer " + token}}, body);
  ASSERT_EQ(ok.status, 200u);
  // The answer holds a path that can be requested as it stands. Opening it redirects a main ticket
  // to /index.html, where a tray ticket leads to /tray.html.
  auto url = json::parse(ok.body)["url"].get<std::string>();
  EXPECT_EQ(http_request(port(), "GET", url).header("location"), "/index.html");
}

TEST_F(ShellServerTest, NeverAWildcardOrigin) {
  const auto jar = cookie("main");
  // Covers a refusal without a cookie, a served page, a file outside the music folder and a
  // preflight from a foreign origin. The header must name the server's own origin in all four,
  // neither a wildcard nor the origin that asked.
  for (const auto& reply : std::vector<Reply>{http_request(port(), "GET", "/"), http_request(port(), "GET", "/", {{"Cookie", jar}}),
                            http_request(port(), "GET", "/asset/%2Fetc%2Fpasswd", {{"Cookie", jar}}),
                            http_request(port(), "OPTIONS", "/", {{"Cookie", jar}, {"Origin", "http://evil.example"}})}) {
    // http_request leaves the status at 0 when the exchange fails, so this separates a real reply
    // from none.
    EXPECT_NE(reply.status, 0u);
    EXPECT_EQ(reply.header("access-control-allow-origin"), page_origin(port()));
  }
}

TEST_F(ShellServerTest, LocalFilesStreamWholeOrInRanges) {
  const auto [content, target] = patterned_music(root.path(), "big.flac", 3'000'000);
  const auto jar = cookie("main");

  auto whole = http_request(port(), "GET", target, {{"Cookie", jar}});
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.header("content-type"), "audio/flac");
  // Compared as a plain bool so that a mismatch does not print megabytes of content.
  EXPECT_TRUE(whole.body == content);

  // A range is streamed to its end from where it starts; a suffix from the end.
  for (const auto& [range, first] : std::vector<std::pair<std::string, std::size_t>>{
           {"bytes=0-", 0}, {"bytes=1234567-", 1'234'567}, {"bytes=-2000000", 1'000'000}}) {
    // The suffix case asks for the last 2000000 of 3000000 bytes, so it starts at 3000000 -
    // 2000000 = 1000000, ends at 2999999 and has a length of 2000000.
    auto part = http_request(port(), "GET", target, {{"Cookie", jar}, {"Range", range}});
    EXPECT_EQ(part.status, 206u) << range;
    EXPECT_EQ(part.header("content-range"), "bytes " + std::to_string(first) + "-2999999/3000000") << range;
    EXPECT_EQ(part.header("content-length"), std::to_string(3'000'000 - first)) << range;
    EXPECT_TRUE(part.body == content.substr(first)) << range;
  }
  // HEAD reports the length of the range and not of the file: 3000000 - 2999000 = 1000.
  auto head_part = http_request(port(), "HEAD", target, {{"Cookie", jar}, {"Range", "bytes=2999000-"}});
  EXPECT_EQ(head_part.header("content-length"), "1000");

  auto head = http_request(port(), "HEAD", target, {{"Cookie", jar}});
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-length"), "3000000");
  EXPECT_EQ(head.body, "");

  // The last byte is at 2999999, so a range starting at 3000000 cannot be satisfied, and the
  // header gives just the file's size.
  EXPECT_EQ(http_request(port(), "GET", target, {{"Cookie", jar}, {"Range", "bytes=3000000-"}}).header("content-range"),
            "bytes */3000000");
  EXPECT_EQ(http_request(port(), "GET", "/asset/%2Fetc%2Fpasswd", {{"Cookie", jar}}).status, 403u);
  EXPECT_EQ(http_request(port(), "GET", target).status, 403u);  // no cookie
}

TEST_F(ShellServerTest, MalformedAndOversizedRequestsAreRefused) {
  // Sends the bytes exactly as given, which an HTTP library would not do for malformed requests.
  // It returns when the server closes the connection, so a request whose answer leaves it open
  // would cost the full ten seconds.
  auto raw = [&](const std::string& bytes) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::address_v4::loopback(), port()});
    asio::write(s, asio::buffer(bytes));
    return read_until_closed(io, s).first;
  };
  const auto host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  EXPECT_TRUE(raw("GARBAGE\r\n\r\n").starts_with("HTTP/1.1 400"));
  EXPECT_TRUE(raw("GET / HTTP/1.1\r\n" + host + "Content-Length: 12x\r\n\r\n").starts_with("HTTP/1.1 400"));
  // No body byte follows, so the 413 has to come from the declared length alone.
  EXPECT_TRUE(raw("POST /__client/boot HTTP/1.1\r\n" + host + "Content-Length: 10000000\r\n\r\n").starts_with("HTTP/1.1 413"));
  EXPECT_TRUE(raw("GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n").starts_with("HTTP/1.1 431"));
  // A plain GET on a socket path is told to upgrade, although it has no cookie either.
  EXPECT_TRUE(raw("GET /ipc/main HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n").starts_with("HTTP/1.1 426"));
  // Still serving.
  EXPECT_EQ(http_request(port(), "GET", "/", {{"Cookie", cookie("main")}}).status, 200u);
}

TEST_F(ShellServerTest, ConnectionChurnLeavesTheServerWell) {
  asio::io_context io;
  for (int i = 0; i < 200; ++i) {
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::address_v4::loopback(), port()});
    // Odd rounds leave in the middle of a header line and even rounds without sending a byte, so
    // the server meets both kinds of early close 100 times.
    if (i % 2) asio::write(s, asio::buffer(std::string("GET / HTTP/1.1\r\nHo")));
    s.close();
  }
  auto main = page("main");
  EXPECT_EQ(invoke(main, 1, "echo")["ok"], true);
  EXPECT_EQ(http_request(port(), "GET", "/", {{"Cookie", cookie("main")}}).status, 200u);
}

// Runs the same server with a request timeout of 200 ms. The constant is static, so it already has
// its value when it is handed to the base constructor.
class ShortTimeoutTest : public ShellServerTest {
 protected:
  static constexpr std::chrono::milliseconds timeout{200};
  ShortTimeoutTest() : ShellServerTest(timeout) {}
};

TEST_F(ShortTimeoutTest, SlowRequestsAreCutOff) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::address_v4::loopback(), port()});
  // The Host line is unfinished and the blank line never comes, so the server keeps waiting for
  // the rest of the header.
  asio::write(s, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1")));
  // Waits until the server gives up on the request and closes the connection.
  auto [answer, ec] = read_until_closed(io, s);
  // eof means that the server closed the connection; the helper's own ten-second limit would have
  // given timed_out. The empty answer shows that no error response was sent first.
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(answer, "");
}

// A paused media element stops reading its file for as long as the pause lasts; the rest
// of the answer must still come when it reads on.
TEST_F(ShortTimeoutTest, AFileReaderThatStopsIsNotCutOff) {
  // The file has to be far larger than the socket buffers on both ends, or the server could finish
  // writing during the pause and no write would wait.
  const auto [content, target] = patterned_music(root.path(), "long.ogg", 32'000'000);
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::address_v4::loopback(), port()});
  asio::write(s, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                              "\r\nCookie: " + cookie("main") + "\r\nRange: bytes=1000-\r\nConnection: close\r\n\r\n"));
  std::string got(64 * 1024, '\0');
  // Taking exactly 64 KiB first proves that the answer has begun before the reader stops.
  asio::read(s, asio::buffer(got));
  // The server's socket buffers fill and its write waits while several of its deadlines pass:
  // the time passing is what is tested.
  std::this_thread::sleep_for(7 * timeout);
  // The pause was 7 * 200 ms = 1.4 s. Connection: close in the request lets this read end at the
  // last byte of the file.
  auto [rest, ec] = read_until_closed(io, s);
  got += rest;
  auto body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_NE(got.find("Content-Range: bytes 1000-31999999/32000000"), std::string::npos);
  // The header ends with four bytes, so the body starts at body + 4, and it must equal the file
  // from offset 1000 on. The message shows how much arrived if it was cut short.
  EXPECT_TRUE(got.substr(body + 4) == content.substr(1000)) << got.size() - body - 4 << " bytes of the body";
}

TEST_F(ShellServerTest, SessionFileIsPrivateAndGoesWithTheServer) {
  EXPECT_EQ(wc::testing::mode_bits(options.session_file), 0600u);
  EXPECT_EQ(wc::testing::mode_bits(options.session_file.parent_path()), 0700u);
  auto info = read_session_file(options.session_file).value();
  EXPECT_EQ(info.port, port());
  // The server runs inside the test process, so the recorded pid is the test's own.
  EXPECT_EQ(info.pid, ::getpid());

  auto main = page("main");
  router.wait_for_held(0);
  main.send_text(json{{"t", "invoke"}, {"id", 1}, {"cmd", "hold"}}.dump());
  router.wait_for_held(1);
  // The command is still held by the router, so stop() must return without waiting for its answer.
  server->stop();
  EXPECT_FALSE(fs::exists(options.session_file));
  router.release(json(1));  // an answer after the stop goes nowhere
}

// Starts three servers over one port file. The first two live in their own blocks, so each has
// released the port before the next one starts.
TEST(ShellServerPort, KeptAcrossStartsAndChangedOnlyWhenTaken) {
  wc::testing::TempRoot root;
  FakeRouter router;
  EventHub hub;
  auto front = sample_front_end();
  AssetService assets(front.files(), {});
  ShellServerOptions options;
  options.port_file = root.path() / "data" / "shell-port";
  options.session_file = root.path() / "run" / "session.json";

  std::uint16_t first = 0;
  {
    ShellServer server(router, hub, assets, options);
    ASSERT_TRUE(server.start());
    first = server.port();
    EXPECT_EQ(read_port_file(options.port_file), first);
  }
  {
    ShellServer server(router, hub, assets, options);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.port(), first);
  }
  // Someone else holds the port now: another one is taken and kept.
  asio::io_context io;
  // This constructor binds and listens at once, so the remembered port is occupied before the
  // third server tries it.
  asio::ip::tcp::acceptor squatter(io, {asio::ip::address_v4::loopback(), first});
  ShellServer server(router, hub, assets, options);
  ASSERT_TRUE(server.start());
  EXPECT_NE(server.port(), first);
  EXPECT_EQ(read_port_file(options.port_file), server.port());
  // A 403 for the missing cookie is enough to show that the server really answers on the new port.
  EXPECT_EQ(http_request(server.port(), "GET", "/").status, 403u);
}

TEST_F(ShellServerTest, ListensOnLoopbackOnly) {
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  int tried = 0;
  for (auto* a = list; a; a = a->ifa_next) {
    // getifaddrs lists interfaces without an address as null, so that test has to come before the
    // family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    // The system keeps the address in network byte order, while address_v4 takes a number in host
    // order.
    auto address = asio::ip::address_v4(ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
    if (address.is_loopback()) continue;
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({address, port()}, ec);
    EXPECT_TRUE(ec) << address.to_string();
    ++tried;
  }
  ::freeifaddrs(list);
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address_v4("127.0.0.2"), port()}, ec);  // the rest of 127/8 too
  EXPECT_TRUE(ec);
  // On a machine with just loopback the loop checks nothing, and the log says so.
  if (tried == 0) GTEST_LOG_(INFO) << "no other IPv4 address to try";
}

}  // namespace
