/*
 * Drives a StreamProxy over real loopback sockets, with local servers as upstream, and checks the
 * bytes a player would receive. A test creates the proxy, asks it for a proxied URL, and only then
 * reads the port and sends a raw request to it, which allows malformed requests and exact
 * comparison of the answer. The later tests shrink the proxy's limits so that timeouts and
 * refusals happen within seconds.
 */
#include "playback/stream_proxy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/process.hpp"
#include "core/runtime.hpp"
#include "stations/station.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace wc::playback {
namespace {

// Whole answers, compared byte for byte. Connection: close matters to exchange(), which reads
// until the proxy closes.
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The caller owns the returned descriptor and must close it. A failed connect is recorded as a
// test failure, but the function still returns.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Sends `request` and reads until the proxy closes, `limit` bytes arrived or `wait` passed.
std::string exchange(std::uint16_t port, const std::string& request, std::size_t limit = SIZE_MAX,
                     std::chrono::milliseconds wait = 10s) {
  int fd = connect_to(port);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + wait;
  // The limit is checked between reads, so the answer can exceed it: with a limit of 10, one read
  // may still append up to 4096 bytes.
  while (answer.size() < limit && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop look at the deadline again while the proxy is
    // silent; a bare recv would block past it.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    auto n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 means that the proxy closed the connection and a negative value is an error; either way
    // the bytes gathered so far are returned.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::string path_of(const std::string& url) { return url.substr(url.find('/', 8)); }

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One more look after the deadline, so that a change during the last sleep still counts.
  return condition();
}

class StreamProxyTest : public ::testing::Test {
 protected:
  // A second call destroys the earlier proxy, so references to that one must not be used any more.
  StreamProxy& proxy(StreamProxyOptions options = {}) {
    proxy_ = std::make_unique<StreamProxy>(runtime_, options);
    return *proxy_;
  }
  // Needs proxy() to have run and a port to exist, since both are dereferenced without a check.
  std::string get(const std::string& url, std::size_t limit = SIZE_MAX) {
    return exchange(*proxy_->port(), "GET " + path_of(url) + " HTTP/1.1\r\nHost: x\r\n\r\n", limit);
  }
  Runtime runtime_{2};
  wc::testing::FakeHttpServer upstream_;
  // Declared last and so destroyed first, while the runtime it was built on and the upstream
  // server still exist.
  std::unique_ptr<StreamProxy> proxy_;
};

TEST_F(StreamProxyTest, ChoosesWhichStationsGoThroughIt) {
  auto& p = proxy();
  Station station{"s1", "Station", "https://radio.example/stream"};
  // An https station plays directly when the flag is false, and a plain http one does so even when
  // it is true.
  EXPECT_EQ(station_playback_url(p, station, false), station.streamUrl);
  Station plain{"s2", "Plain", "http://radio.example/stream"};
  EXPECT_EQ(station_playback_url(p, plain, true), plain.streamUrl);
  Station upper{"s3", "Upper", "HTTPS://radio.example/stream"};
  // The upper-case scheme still counts as https, so this station does go through the proxy.
  auto proxied = station_playback_url(p, upper, true);
  ASSERT_TRUE(p.port());
  EXPECT_TRUE(proxied.starts_with("http://127.0.0.1:" + std::to_string(*p.port()) + "/"));
  auto id = proxied.substr(proxied.rfind('/') + 1);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The id follows from the URL and not from the station: another station with the same stream
  // gets the same proxied address.
  EXPECT_EQ(station_playback_url(p, Station{"other", "Other", upper.streamUrl}, true), proxied);
  EXPECT_NE(station_playback_url(p, station, true), proxied);  // letter case makes another URL
}

TEST_F(StreamProxyTest, AnswersOnlyGetOfAKnownId) {
  upstream_.on("/stream", wc::testing::FakeResponse::text("audio bytes", "audio/aacp"));
  auto& p = proxy();
  auto url = *p.proxied_url(upstream_.url("/stream"));
  auto id = url.substr(url.rfind('/') + 1);
  auto port = *p.port();
  struct Case {
    std::string request;
    bool relayed;
  };
  // Extra leading slashes, a query and a fragment do not hide the id, but a further path segment
  // does. The method must be GET in capitals. The last request never sends the blank line that
  // ends a head, yet its request line is complete, so it is still relayed.
  const Case cases[] = {
      {"GET /" + id + " HTTP/1.1\r\n\r\n", true},
      {"GET //" + id + "?a=b#c HTTP/1.1\r\n\r\n", true},
      {"GET /" + id + "/more HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\n\r\n", false},
      {"GET\r\n\r\n", false},
      {"HEAD /" + id + " HTTP/1.1\r\n\r\n", false},
      {"get /" + id + " HTTP/1.1\r\n\r\n", false},
      {"GET /" + id + " HTTP/1.1\r\n" + std::string(20000, 'x'), true},  // head cut at 16 KiB
  };
  for (const auto& c : cases) {
    auto answer = exchange(port, c.request);
    if (c.relayed)
      EXPECT_EQ(answer,
                "HTTP/1.1 200 OK\r\nContent-Type: audio/aacp\r\nCache-Control: no-cache\r\n"
                "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\naudio bytes")
          << c.request.substr(0, 60);
    else
      EXPECT_EQ(answer, kNotFound) << c.request.substr(0, 60);
  }
  EXPECT_EQ(kNotFound.size(), 64u);
  EXPECT_EQ(kBadGateway.size(), 66u);
  // The last case was relayed, so this is its upstream request. The player sent no headers of its
  // own, hence these come from the proxy.
  auto sent = upstream_.requests().back().headers;
  EXPECT_EQ(sent.value("User-Agent"), "Mozilla/5.0 Wavecask/1.0");
  EXPECT_EQ(sent.value("Accept"), "*/*");
  // Asking for Icy-MetaData would let a radio server mix title blocks into the audio bytes, and
  // these are relayed as they come.
  EXPECT_FALSE(sent.has("Icy-MetaData"));
}

TEST_F(StreamProxyTest, UpstreamAnswersAndRedirects) {
  upstream_.on("/error", wc::testing::FakeResponse{.status = 500});
  upstream_.on("/missing", wc::testing::FakeResponse{.status = 404});
  upstream_.on("/untyped", wc::testing::FakeResponse{.status = 200, .body = "abc"});
  wc::testing::FakeResponse odd{.status = 200, .body = "xyz"};
  // A type with bytes outside ASCII is not passed on; the player gets audio/mpeg, as it does when
  // the upstream names no type.
  odd.headers.add("Content-Type", "audio/\xC3\xA9");
  upstream_.on("/odd", odd);
  upstream_.on("/moved", wc::testing::FakeResponse::redirect(upstream_.url("/untyped")));
  auto& p = proxy();
  // The loop has to point at the proxy's own address, which is known only after a URL was made, so
  // /loop is registered afterwards.
  auto self_url = *p.proxied_url(upstream_.url("/error"));
  upstream_.on("/loop", wc::testing::FakeResponse::redirect(self_url));
  upstream_.on("/file", wc::testing::FakeResponse::redirect("file:///etc/passwd"));

  EXPECT_EQ(get(self_url), kBadGateway);
  EXPECT_EQ(get(*p.proxied_url(upstream_.url("/missing"))), kBadGateway);
  EXPECT_TRUE(get(*p.proxied_url(upstream_.url("/untyped"))).ends_with("Content-Type: audio/mpeg\r\nCache-Control: "
                                                                      "no-cache\r\nAccess-Control-Allow-Origin: *\r\n"
                                                                      "Connection: close\r\n\r\nabc"));
  EXPECT_NE(get(*p.proxied_url(upstream_.url("/odd"))).find("Content-Type: audio/mpeg\r\n"), std::string::npos);
  EXPECT_TRUE(get(*p.proxied_url(upstream_.url("/moved"))).ends_with("\r\n\r\nabc"));
  // The 502 alone would prove nothing, because the target of the loop leads to /error, which gives
  // 502 too. A followed redirect would show as a second upstream request.
  auto before = upstream_.request_count();
  EXPECT_EQ(get(*p.proxied_url(upstream_.url("/loop"))), kBadGateway);
  EXPECT_EQ(upstream_.request_count(), before + 1);  // the redirect to the proxy itself was not followed
  EXPECT_EQ(get(*p.proxied_url(upstream_.url("/file"))), kBadGateway);
}

TEST_F(StreamProxyTest, RelaysAreBounded) {
  upstream_.on("/stall", wc::testing::FakeResponse::stalled());
  // The quiet limit of 60 s is longer than the 30 s wait at the end, so the relay's end there
  // cannot come from that limit.
  auto& p = proxy({.max_relays = 1, .head_timeout = 300ms, .upstream_quiet_limit = 60s, .connect_timeout = 10s});
  auto url = *p.proxied_url(upstream_.url("/stall"));

  // A head that never comes ends the connection.
  int silent = connect_to(*p.port());
  auto start = std::chrono::steady_clock::now();
  char byte;
  // recv blocks until the proxy acts; 0 is an orderly close with no bytes before it, so a late
  // head gets no error answer.
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ::close(silent);

  // The one relay allowed runs; a second one gets 502.
  int player = connect_to(*p.port());
  std::string request = "GET " + path_of(url) + " HTTP/1.1\r\n\r\n";
  ::send(player, request.data(), request.size(), MSG_NOSIGNAL);
  // Once the upstream has the request, the first relay holds the only place. Without this wait the
  // second request could get there first.
  ASSERT_TRUE(upstream_.wait_for_requests(1));
  EXPECT_EQ(get(url), kBadGateway);

  // The player leaving ends the relay while the upstream says nothing.
  ::close(player);
  EXPECT_TRUE(wait_until([&] { return p.running_relays() == 0; }, 30s));
}

TEST_F(StreamProxyTest, AQuietUpstreamEndsItsRelay) {
  wc::testing::FakeResponse quiet{.status = 200};
  quiet.headers.add("Content-Type", "audio/mpeg");
  int pieces = 0;
  // The first call delivers data at once; the second stays silent for 3 s and then ends the body.
  quiet.next_piece = [&pieces]() -> std::optional<std::string> {
    if (pieces++ == 0) return std::string("first");
    std::this_thread::sleep_for(3s);
    return std::nullopt;
  };
  upstream_.on("/quiet", quiet);
  auto& p = proxy({.max_relays = 16, .head_timeout = 10s, .upstream_quiet_limit = 500ms, .connect_timeout = 10s});
  auto start = std::chrono::steady_clock::now();
  auto answer = get(*p.proxied_url(upstream_.url("/quiet")));
  EXPECT_TRUE(answer.ends_with("\r\n\r\nfirst"));
  // The bound lies below the 3 s sleep, so the upstream's own end cannot make this pass; the 500
  // ms limit has to end the relay.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST_F(StreamProxyTest, RelaysASelfSignedHttpsUpstream) {
  wc::testing::TempRoot root;
  auto dir = root.path();
  // The certificate is self-signed and names a host other than the one requested, so a relayed
  // body shows that neither stops the proxy.
  auto openssl = run_to_completion(hidden_command("openssl")
                                       .arg("req").arg("-x509").arg("-newkey").arg("rsa:2048").arg("-nodes")
                                       .arg("-keyout").arg((dir / "key.pem").string())
                                       .arg("-out").arg((dir / "cert.pem").string())
                                       .arg("-days").arg("1").arg("-subj").arg("/CN=wrong.example"));
  ASSERT_TRUE(openssl && openssl->succeeded());
  std::string body(300000, '\0');
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, which includes
  // zero and line ends.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  std::ofstream(dir / "stream.mp3", std::ios::binary) << body;
  // Port 0 lets the system pick a free port, which the script prints once the TLS socket is ready.
  // The flush is needed because Python buffers output to a pipe.
  std::ofstream(dir / "serve.py") << R"(import http.server, ssl, sys, os
os.chdir(sys.argv[1])
httpd = http.server.HTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain('cert.pem', 'key.pem')
httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
print(httpd.server_address[1], flush=True)
httpd.serve_forever()
)";
  auto server = ChildProcess::start(hidden_command("python3").arg((dir / "serve.py").string()).arg(dir.string()));
  ASSERT_TRUE(server);
  std::string port_text;
  // The port may arrive in pieces, so reading goes on to the newline. Text on the error stream is
  // skipped, and a result other than data, such as a timeout, fails the test.
  while (port_text.find('\n') == std::string::npos) {
    auto chunk = server->read({.deadline = std::chrono::steady_clock::now() + 120s});
    ASSERT_EQ(chunk.kind, ReadResult::Kind::data);
    if (chunk.stream == OutputStream::out) port_text.append(chunk.bytes);
  }
  auto& p = proxy();
  Station station{"tls", "TLS", "https://127.0.0.1:" + port_text.substr(0, port_text.find('\n')) + "/stream.mp3"};
  auto url = station_playback_url(p, station, true);
  auto answer = get(url);
  auto split = answer.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << answer;
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n"));
  // EXPECT_TRUE on a comparison keeps 300000 binary bytes out of a failure message; the 4 skips
  // the blank line after the head.
  EXPECT_TRUE(answer.substr(split + 4) == body);
  // serve_forever() does not return by itself, so the test has to end the server.
  server->terminate_tree();
}

}  // namespace
}  // namespace wc::playback
