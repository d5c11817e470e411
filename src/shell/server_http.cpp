// The shell server's plain HTTP: reading requests, the boot paths, pages and local files.
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/basic_file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "core/json_parse.hpp"
#include "shell/server_connection.hpp"
#include "shell/socket_messages.hpp"

namespace wc::shell::server_detail {

HttpAnswer plain(const State& s, unsigned status) {
  HttpAnswer a;
  a.status = status;
  a.set_header("Access-Control-Allow-Origin", s.origin);
  return a;
}

std::string cookies_of(const http::request<http::string_body>& req) {
  std::string all;
  // Beast keeps fields of one name next to each other, so the walk ends at the first other name.
  // Headers "a=1" and "b=2" give "a=1; b=2".
  for (auto it = req.find(http::field::cookie); it != req.end() && it->name() == http::field::cookie; ++it) {
    if (!all.empty()) all += "; ";
    all += it->value();
  }
  return all;
}

namespace {

// The bytes of an answer's file that it carries, read with pread from where the span starts:
// beast's file body reads a file from its position to its end, this one a span of it.
class FileSpan {
 public:
  // The members from here to write() are the file interface that basic_file_body expects. Sizes
  // and positions count from the start of the span, not of the file.
  FileSpan() = default;
  explicit FileSpan(OpenFile file) : file_(std::move(file)) {}

  bool is_open() const { return file_.is_open(); }
  void close(beast::error_code& ec) {
    ec = {};
    file_ = OpenFile{};
  }
  // The file arrives already open through the body's reset(), so opening by path is refused.
  void open(char const*, beast::file_mode, beast::error_code& ec) { ec = beast::errc::make_error_code(beast::errc::operation_not_supported); }
  std::uint64_t size(beast::error_code& ec) const {
    ec = {};
    return file_.size();
  }
  std::uint64_t pos(beast::error_code& ec) const {
    ec = {};
    return pos_;
  }
  void seek(std::uint64_t offset, beast::error_code& ec) {
    ec = {};
    // Keeps pos_ within the span; read() subtracts it from the size, and a larger value would wrap
    // around.
    pos_ = std::min(offset, file_.size());
  }
  std::size_t read(void* buffer, std::size_t n, beast::error_code& ec) {
    ec = {};
    // For a span of 100 bytes that starts at byte 100, with pos_ at 60, a request for 4096 bytes
    // becomes 40 bytes read at offset 160.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, file_.size() - pos_));
    while (true) {
      auto got = ::pread(file_.fd(), buffer, n, static_cast<off_t>(file_.first() + pos_));
      if (got >= 0) {
        pos_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
      }
      // A signal that interrupts the read is no failure: the same bytes are asked for again, as
      // pos_ has not moved.
      if (errno != EINTR) {
        ec = beast::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
  }
  std::size_t write(void const*, std::size_t, beast::error_code& ec) {
    ec = beast::errc::make_error_code(beast::errc::operation_not_supported);
    return 0;
  }

 private:
  OpenFile file_;
  std::uint64_t pos_ = 0;
};

template <class Body>
void copy_headers(http::response<Body>& res, const HttpAnswer& a) {
  for (const auto& [name, value] : a.headers) res.set(name, value);
}

// Writes in steps, each with its own deadline, so a slow but live reader is served while a
// stalled one is dropped. A file's reader is never dropped for stalling: a paused media element
// stops reading its answer for as long as the pause lasts, and WebKitGTK's engine takes an
// answer cut short for the end of the media (Play after a long pause ended the song). It ends
// when the page closes the connection or the server stops.
template <class Message>
asio::awaitable<bool> write_message(beast::tcp_stream& stream, Message& message,
                                    std::optional<std::chrono::milliseconds> timeout) {
  http::serializer<false, typename Message::body_type> sr(message);
  while (!sr.is_done()) {
    // Without a timeout the deadline must be cleared, not just left alone: the one serve_http set
    // for reading the request would still run and cut the file off.
    if (timeout) stream.expires_after(*timeout);
    else stream.expires_never();
    auto [ec, n] = co_await http::async_write_some(stream, sr, kTuple);
    if (ec) co_return false;
  }
  co_return true;
}

}  // namespace

// Needs c.http to be set, so it cannot be used once the socket has gone to the WebSocket. False
// means the connection can carry no further answer.
asio::awaitable<bool> write_answer(Connection& c, HttpAnswer a, bool head, unsigned version, bool keep_alive) {
  auto& stream = *c.http;
  auto timeout = c.server.options.request_timeout;
  auto status = static_cast<http::status>(a.status);
  if (head) {
    http::response<http::empty_body> res{status, version};
    copy_headers(res, a);
    // States the length a GET would send, without the body: a file span of 5000 bytes gives 5000.
    res.content_length(a.file.is_open() ? a.file.size() : a.body.size());
    res.keep_alive(keep_alive);
    co_return co_await write_message(stream, res, timeout);
  }
  if (a.file.is_open()) {
    http::response<http::basic_file_body<FileSpan>> res{status, version};
    copy_headers(res, a);
    beast::error_code ec;
    res.body().reset(FileSpan(std::move(a.file)), ec);
    if (ec) co_return false;
    res.keep_alive(keep_alive);
    // Takes Content-Length from the body, so it has to follow the reset above.
    res.prepare_payload();
    co_return co_await write_message(stream, res, std::nullopt);
  }
  http::response<http::string_body> res{status, version};
  copy_headers(res, a);
  res.body() = std::move(a.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  co_return co_await write_message(stream, res, timeout);
}

// --- plain HTTP requests ----------------------------------------------------------

namespace {

HttpAnswer boot_window(State& s, const boost::urls::url_view& target) {
  auto it = target.params().find("ticket");
  // "?ticket" without "=" has no value and is refused like a missing ticket.
  if (it == target.params().end() || !(*it).has_value) return plain(s, 403);
  auto label = s.secrets.redeem_ticket((*it).value);
  if (!label) return plain(s, 403);
  // The redirect carries the cookie and takes the window to its page, so the used ticket does not
  // stay in its address.
  HttpAnswer a = plain(s, 303);
  a.set_header("Set-Cookie", window_cookie_name(*label) + "=" + s.secrets.window_secret(*label) +
                                 "; HttpOnly; SameSite=Strict; Path=/");
  a.set_header("Location", std::string(page_of_window(*label)));
  a.set_header("Cache-Control", "no-store");
  return a;
}

HttpAnswer boot_for_client(State& s, const http::request<http::string_body>& req) {
  // Comes before the body is parsed: a caller without the token gets 401 whatever it sent.
  if (!s.secrets.bearer_admits(req[http::field::authorization])) return plain(s, 401);
  auto parsed = parse_json(req.body());
  // A body that does not parse becomes JSON null and fails the object test below. That test has to
  // come first, since looking up a key by name in a non-object throws.
  auto body = parsed ? std::move(*parsed) : nlohmann::json();
  if (!body.is_object() || !body.contains("label") || !body["label"].is_string())
    return plain(s, 400);
  auto ticket = s.secrets.issue_ticket(body["label"].get<std::string>());
  if (!ticket) return plain(s, 400);
  HttpAnswer a = plain(s, 200);
  a.set_header("Content-Type", "application/json");
  a.set_header("Cache-Control", "no-store");
  a.body = dump_json(nlohmann::json{{"url", "/__boot?ticket=" + *ticket}});
  return a;
}

// The order of the checks decides the answer. Host comes first for every path; the two boot paths
// come before the cookie check because their callers have no cookie yet; all that follows needs a
// window's cookie.
asio::awaitable<HttpAnswer> answer_request(Connection& c, const http::request<http::string_body>& req) {
  State& s = c.server;
  // Exact Host: a foreign name that resolves to 127.0.0.1 (DNS rebinding) is refused.
  if (req[http::field::host] != s.host) co_return plain(s, 403);
  auto target = boost::urls::parse_origin_form(req.target());
  if (!target) co_return plain(s, 400);
  // A view into the request's own text, which serve_http keeps until the answer is ready.
  const std::string_view path = target->encoded_path();
  const auto method = req.method();

  if (path == "/__boot") co_return method == http::verb::get ? boot_window(s, *target) : plain(s, 405);
  if (path == "/__client/boot") co_return method == http::verb::post ? boot_for_client(s, req) : plain(s, 405);
  // Upgrade requests were taken out in serve_http, so what arrives here is plain HTTP on a socket
  // path.
  if (path.starts_with("/ipc/")) co_return plain(s, 426);
  if (method != http::verb::get && method != http::verb::head) co_return plain(s, 405);
  if (!s.secrets.cookie_admits_any(cookies_of(req))) co_return plain(s, 403);

  if (path.starts_with("/asset/")) {
    // Cuts off the seven characters of "/asset/" and leaves the rest percent-encoded:
    // "/asset/a%20b" gives "a%20b".
    std::string encoded(path.substr(7));
    std::string range(req[http::field::range]);
    // The strings are captured by copy because the job runs on the file pool, away from this
    // coroutine's strand.
    auto read_file = [&s, encoded, range] { return s.assets.local_file(encoded, range, s.origin); };
    co_return co_await run_blocking(s.files, std::move(read_file));
  }
  auto unpack = [&s, p = std::string(path)] { return s.assets.app_file(p, s.origin); };
  co_return co_await run_blocking(s.files, std::move(unpack));
}

// Zero means that no answer is written, as for a peer that closed or a read that timed out. The
// named cases must precede the last line: they share Beast's HTTP error category and would
// otherwise all turn into 400. bad_target serves there only to name that category.
unsigned status_for_read_error(const beast::error_code& ec) {
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == http::error::short_read)
    return 0;
  return ec.category() == beast::error_code(http::error::bad_target).category() ? 400 : 0;
}

}  // namespace

asio::awaitable<void> serve_http(std::shared_ptr<Connection> c) {
  State& s = c->server;
  // Lives across requests: a read may take in the start of the next request, which has to be there
  // for the next parser.
  beast::flat_buffer buffer;
  while (!c->closing) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(s.options.body_limit);
    // One deadline covers both the wait for the next request and the reading of it.
    c->http->expires_after(s.options.request_timeout);
    auto [ec, n] = co_await http::async_read(*c->http, buffer, parser, kTuple);
    if (ec) {
      if (auto status = status_for_read_error(ec); status && c->http) {
        HttpAnswer answer = plain(s, status);
        // After a request that could not be read, the place where the next one starts is unknown,
        // so the answer (as HTTP/1.1) ends the connection.
        co_await write_answer(*c, std::move(answer), false, 11, false);
      }
      break;
    }
    auto req = parser.release();
    if (websocket::is_upgrade(req)) {
      co_await serve_websocket(c, req);
      // The WebSocket code has dealt with the connection to its end, including any refusal, so the
      // shutdown below is skipped.
      co_return;
    }
    HttpAnswer answer = co_await answer_request(*c, req);
    // stop() may have closed the socket while the file pool was working; the answer is then
    // dropped.
    if (c->closing) break;
    bool keep = req.keep_alive();
    if (!co_await write_answer(*c, std::move(answer), req.method() == http::verb::head, req.version(), keep) || !keep)
      break;
  }
  if (c->http) {
    beast::error_code ignored;
    // Tells the peer that nothing more follows; the socket itself closes when the last reference
    // to the connection goes.
    c->http->socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
}

}  // namespace wc::shell::server_detail
