/*
 * Supplies what the shell tests share: a packed front end, a router that answers on demand, a
 * ready-made server, and HTTP and WebSocket clients. The server thread and the test thread meet in
 * the fake router, whose lists are guarded by one mutex. The clients connect directly and then
 * read with a ten-second limit, so a silent server fails a test and does not hang it. A boot path
 * is first traded for a cookie over HTTP, and that cookie then opens page sockets.
 */
#include "shell_testing.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace wc::shell::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string s) {
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

std::string brotli_compress(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  // Passed in as the room available and overwritten with the length used, to which the string is
  // then cut.
  std::size_t size = out.size();
  bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                  text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                  reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// The table holds views into storage_, so the stored strings must keep their addresses while more
// are added. Moving a short string would move its characters too.
PackedFiles::PackedFiles(std::initializer_list<std::tuple<std::string, std::string, std::string>> files) {
  for (const auto& [path, content, type] : files) {
    storage_.push_back(path);
    std::string_view p = storage_.back();
    storage_.push_back(brotli_compress(content));
    const std::string& packed = storage_.back();
    storage_.push_back(type);
    std::string_view t = storage_.back();
    table_.push_back(EmbeddedFile{
        p, {reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()}, t});
  }
}

PackedFiles sample_front_end() {
  return PackedFiles{
      {"/index.html", "<!doctype html><div id=\"app\"></div>", "text/html"},
      {"/tray.html", "<!doctype html><div id=\"tray\"></div>", "text/html"},
      {"/assets/main.js", "console.log('main');", "text/javascript"},
      {"/docs/index.html", "<p>docs</p>", "text/html"},
  };
}

// Returns false for an unknown command without recording it or using the responder. Known ones are
// answered before the return, except "hold", whose responder is kept until release().
bool FakeRouter::invoke(Invocation invocation, Responder respond) {
  const auto& cmd = invocation.command;
  if (cmd != "echo" && cmd != "bytes" && cmd != "fail" && cmd != "hold") return false;
  std::unique_lock lock(mutex_);
  arrivals_.push_back(invocation.window_label + ":" + cmd);
  if (cmd == "hold") {
    held_.push_back(std::move(respond));
    changed_.notify_all();
    return true;
  }
  // Answering happens outside the lock, so a responder that leads back into the router cannot
  // deadlock.
  lock.unlock();
  if (cmd == "echo")
    respond(JsonText{nlohmann::json{{"label", invocation.window_label},
                                    {"args", invocation.args},
                                    {"bytes", invocation.bytes_payload}}
                         .dump()});
  else if (cmd == "bytes")
    respond(std::vector<std::uint8_t>{0, 1, 2, 255});
  else
    respond(CommandFailure{"TRACK_NOT_FOUND"});
  return true;
}

// Answers the oldest held command. Its responder is taken out under the lock and called after it
// is released, on the caller's thread.
void FakeRouter::release(nlohmann::json value) {
  std::unique_lock lock(mutex_);
  ASSERT_FALSE(held_.empty());
  auto respond = std::move(held_.front());
  held_.pop_front();
  lock.unlock();
  respond(JsonText{value.dump()});
}

std::vector<std::string> FakeRouter::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

// Counts the commands held at this moment, not all that ever came, since release() removes one.
// There is no time limit.
void FakeRouter::wait_for_held(std::size_t n) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return held_.size() >= n; });
}

// The asset service uses the front end's file table, so the front end has to be built first and
// outlive it. The music folder is looked up through this object at each call. The options are
// filled in before the server is created from them.
TestServer::TestServer(std::chrono::milliseconds request_timeout)
    : front(sample_front_end()),
      assets(front.files(), AssetScope{[this] { return std::vector<std::filesystem::path>{root.path() / "Music"}; }, {}}) {
  options.port_file = root.path() / "data" / "shell-port";
  options.session_file = root.path() / "run" / "session.json";
  options.request_timeout = request_timeout;
  options.clock = &clock;
  server = std::make_unique<ShellServer>(router, hub, assets, options);
}

// Names are stored in lower case, so the argument must be too. A missing header and an empty one
// both give an empty string.
std::string Reply::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// Makes one request on a connection of its own. Given headers replace the defaults, and one with
// an empty value removes the field, for example Host. A failed read returns a reply with status 0.
Reply http_request(std::uint16_t port, std::string method, std::string target, Headers headers,
                   std::string body) {
  asio::io_context io;
  beast::tcp_stream socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));

  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) {
    if (value.empty())
      req.erase(name);
    else
      req.set(name, value);
  }
  req.body() = std::move(body);
  // Sets Content-Length; a POST gets one even when its body is empty.
  if (!req.body().empty() || method == "POST") req.prepare_payload();
  req.keep_alive(false);
  beast::error_code ec;
  http::write(socket, req, ec);

  // A hung server fails the test instead of hanging it.
  Reply reply;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64u << 20);
  // A HEAD answer announces a length but sends no body, and the parser would otherwise wait for
  // it.
  if (method == "HEAD") parser.skip(true);
  // Beast applies this limit to asynchronous operations only, which is why the read below is one.
  socket.expires_after(std::chrono::seconds(10));
  http::async_read(socket, buffer, parser, [&](beast::error_code e, std::size_t) { ec = e; });
  io.run();
  if (ec) return reply;
  auto& res = parser.get();
  reply.status = res.result_int();
  for (const auto& field : res) {
    auto name = lower(std::string(field.name_string()));
    auto& slot = reply.headers[name];
    // Repeated fields are joined: values a and b become "a, b".
    slot = slot.empty() ? std::string(field.value()) : slot + ", " + std::string(field.value());
  }
  reply.body = res.body();
  return reply;
}

std::string boot_cookie(std::uint16_t port, const std::string& boot_path) {
  auto reply = http_request(port, "GET", boot_path);
  EXPECT_EQ(reply.status, 303u);
  auto cookie = reply.header("set-cookie");
  // Drops the attributes: "wc_tray=abc; HttpOnly" becomes "wc_tray=abc".
  return cookie.substr(0, cookie.find(';'));
}

std::string page_origin(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// The context is declared first because the stream is built on it and must be destroyed before it.
// The false argument leaves out message compression.
struct PageSocket::Connection {
  asio::io_context io;
  websocket::stream<tcp::socket, false> ws{io};
};

PageSocket::PageSocket() : connection_(std::make_unique<Connection>()) {}
PageSocket::PageSocket(PageSocket&&) noexcept = default;
PageSocket::~PageSocket() {
  // A moved-from socket has no connection. A live one is closed at TCP level, without a closing
  // handshake that might wait for the server.
  if (connection_ && connection_->ws.is_open()) {
    beast::error_code ec;
    connection_->ws.next_layer().close(ec);
  }
}

std::optional<PageSocket> PageSocket::open(std::uint16_t port, const std::string& path, Headers headers,
                                           unsigned* refused_status) {
  PageSocket s;
  auto& ws = s.connection_->ws;
  ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  std::string host = "127.0.0.1:" + std::to_string(port);
  // The handshake takes the host as an argument of its own, so a Host entry is moved out of the
  // headers and replaces the default.
  for (auto it = headers.begin(); it != headers.end();) {
    if (lower(it->first) == "host") {
      host = it->second;
      it = headers.erase(it);
    } else {
      ++it;
    }
  }
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  websocket::response_type response;
  beast::error_code ec;
  ws.handshake(response, host, path, ec);
  if (refused_status) *refused_status = response.result_int();
  if (ec) return std::nullopt;
  return s;
}

void PageSocket::send_text(const std::string& text) {
  // The mode stays set on the stream, so both senders choose theirs before writing.
  connection_->ws.text(true);
  connection_->ws.write(asio::buffer(text));
}

void PageSocket::send_binary(const std::string& bytes) {
  connection_->ws.binary(true);
  connection_->ws.write(asio::buffer(bytes));
}

PageSocket::Message PageSocket::read() {
  auto& [io, ws] = *connection_;
  beast::flat_buffer buffer;
  beast::error_code ec = asio::error::timed_out;
  ws.async_read(buffer, [&](beast::error_code e, std::size_t) { ec = e; });
  // The previous read left the context stopped; without a restart this one would end at once.
  io.restart();
  io.run_for(std::chrono::seconds(10));
  if (!io.stopped()) {  // nothing came: give up on the socket
    // Cancels the pending read, and run() then delivers its handler while the buffer still exists.
    // The error it stores makes the expectation below fail.
    ws.next_layer().close();
    io.run();
  }
  EXPECT_FALSE(ec) << ec.message();
  return Message{ws.got_text(), beast::buffers_to_string(buffer.data())};
}

}  // namespace wc::shell::testing
