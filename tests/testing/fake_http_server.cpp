/*
 * Runs a small HTTP server on the loopback address that answers from handlers the test registers.
 * One thread accepts connections and gives each a worker, which reads a single request, logs it,
 * looks up a handler, sends the response and closes. lock_ guards the handlers, the log, the
 * counters and the connection list, while changed_ wakes tests waiting for requests and workers
 * pausing between pieces. Shutdown relies on a flag, a pipe that wakes the acceptor, and socket
 * shutdowns that free blocked workers. Helpers beside it wrap text as gzip and produce addresses
 * where nothing listens.
 */
#include "testing/fake_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace wc::testing {

namespace {

std::string reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// `send` may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// client that has left into a false result; without it SIGPIPE could end the whole test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      if (sent < 0 && errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The CRC-32 that the gzip trailer needs, one table lookup per byte. The table is built on first
// use, which the language makes safe across threads.
std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Lowest byte first, as gzip wants it: 0x1234 in 2 bytes becomes 34 12.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// Wraps the text in stored blocks without compressing it, so the result is longer than the input
// but readable by any gzip decoder. Empty text gives 23 bytes: 10 of header, 5 for one empty block
// and 8 of trailer.
std::string gzip_encode(std::string_view text) {
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::string_view rest = text;
  // The body runs at least once, because even empty text needs a final block.
  do {
    // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465, and only
    // the second carries the final flag.
    std::size_t take = std::min<std::size_t>(rest.size(), 65535);
    bool last = take == rest.size();
    out.push_back(last ? 1 : 0);  // stored block, final flag
    put_le(out, static_cast<std::uint32_t>(take), 2);
    // The format repeats the length with its bits inverted, as a check for the decoder.
    put_le(out, static_cast<std::uint32_t>(~take & 0xFFFF), 2);
    out.append(rest.substr(0, take));
    rest.remove_prefix(take);
  } while (!rest.empty());
  put_le(out, crc32(text), 4);
  put_le(out, static_cast<std::uint32_t>(text.size()), 4);
  return out;
}

std::string refused_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one, which getsockname then reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound but never listening, and now free: connections are refused
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
}

// Goes through JSON to reach the addresses by key, so one added to the JSON form of ServiceUrls is
// covered without a change here.
wc::ServiceUrls unreachable_service_urls() {
  nlohmann::json bases;
  to_json(bases, wc::ServiceUrls{});
  for (auto& [key, base] : bases.items())
    if (key != "creativeCommonsDomain") base = refused_url();  // a domain, not an address
  wc::ServiceUrls nowhere;
  from_json(bases, nowhere);
  return nowhere;
}

FakeResponse FakeResponse::text(std::string body, std::string content_type) {
  FakeResponse r;
  r.headers.add("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::json(std::string body) { return text(std::move(body), "application/json"); }

FakeResponse FakeResponse::redirect(std::string location, int status) {
  FakeResponse r;
  r.status = status;
  r.headers.add("Location", std::move(location));
  return r;
}

// The pause comes before each piece, the first included, so the client sees the headers first and
// then waits.
FakeResponse FakeResponse::slow(std::vector<std::string> pieces, std::chrono::milliseconds pause) {
  FakeResponse r;
  r.pieces = std::move(pieces);
  r.pause = pause;
  return r;
}

// These bytes replace the status line, headers and body, which lets a test send a malformed
// response.
FakeResponse FakeResponse::raw_bytes(std::string bytes) {
  FakeResponse r;
  r.raw = std::move(bytes);
  return r;
}

// Sends nothing at all; the connection stays open until the client leaves or the server stops.
FakeResponse FakeResponse::stalled() {
  FakeResponse r;
  r.stall = true;
  return r;
}

FakeHttpServer::FakeHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("fake server: socket failed");
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("fake server: bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The pipe has to exist before the acceptor starts, since its loop polls the reading end from
  // the first round.
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("fake server: pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  // Set before the pipe is written and before changed_ is notified, so that whoever wakes up sees
  // it. The acceptor polls without a timeout, and the byte is what gets it out.
  stopping_ = true;
  (void)!::write(wake_pipe_[1], "x", 1);
  // Once the acceptor is gone no connection can be added, so the list is stable for the steps
  // below.
  acceptor_.join();
  {
    std::lock_guard hold(lock_);
    // Unblocks reads and writes of every open exchange.
    for (auto& c : connections_) {
      // A worker closes its socket and sets `done` under this same lock. Without the check, the
      // number could already belong to another open file.
      if (!c.done) ::shutdown(c.fd, SHUT_RDWR);
    }
  }
  changed_.notify_all();
  // Joined without the lock, because each worker needs it to finish.
  for (auto& c : connections_) c.worker.join();
  ::close(listener_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

// Matches the path without its query. A second handler for the same path replaces the first, also
// while the server is running.
void FakeHttpServer::on(std::string path, FakeHandler handler) {
  std::lock_guard hold(lock_);
  exact_[std::move(path)] = std::move(handler);
}

void FakeHttpServer::on(std::string path, FakeResponse response) {
  on(std::move(path), [response](const FakeRequest&) { return response; });
}

void FakeHttpServer::on_prefix(std::string prefix, FakeHandler handler) {
  std::lock_guard hold(lock_);
  prefixes_[std::move(prefix)] = std::move(handler);
}

void FakeHttpServer::add_redirect_chain(std::string prefix) {
  // With the prefix "/r/", a request for "/r/3" is sent on to /r/2, /r/1 and /r/0, which answers
  // with text: three redirects in all.
  on_prefix(prefix, [prefix](const FakeRequest& request) {
    // Stays 0 when no number follows the prefix, which ends the chain at once.
    int left = 0;
    std::string_view number = std::string_view(request.path).substr(prefix.size());
    std::from_chars(number.data(), number.data() + number.size(), left);
    if (left <= 0) return FakeResponse::text("end of chain");
    return FakeResponse::redirect(prefix + std::to_string(left - 1));
  });
}

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakeHttpServer::url(std::string_view path_and_query) const {
  return base_url() + std::string(path_and_query);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard hold(lock_);
  return log_;
}

std::size_t FakeHttpServer::in_flight() const {
  std::lock_guard hold(lock_);
  return in_flight_;
}

std::size_t FakeHttpServer::most_in_flight() const {
  std::lock_guard hold(lock_);
  return most_in_flight_;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard hold(lock_);
  return log_.size();
}

// Counts requests since the server started, not since this call, and returns false when the limit
// passes first. A request counts once it is fully read, possibly before its answer is sent.
bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock hold(lock_);
  return changed_.wait_for(hold, limit, [&] { return log_.size() >= count; });
}

void FakeHttpServer::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_ || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Before the lock is taken, since reap_finished takes it too and a second lock by the same
    // thread would hang.
    reap_finished();
    std::lock_guard hold(lock_);
    // The worker keeps a reference to this element until it ends, so the container must not move
    // its elements when others are added or erased.
    auto& c = connections_.emplace_back();
    c.fd = fd;
    c.worker = std::thread([this, &c] { serve(c); });
  }
}

void FakeHttpServer::reap_finished() {
  std::lock_guard hold(lock_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done) {
      // Joining under the lock cannot hang: `done` is set while the worker holds the lock for the
      // last time, and after that it only has to return.
      it->worker.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void FakeHttpServer::serve(Connection& connection) {
  int fd = connection.fd;
  bool reset = false;
  // A connection that ends before a full request has arrived gets no answer and is not logged; it
  // is just closed.
  if (auto request = read_request(fd)) {
    {
      std::lock_guard hold(lock_);
      // Counts from the fully read request until its response is sent, so the peak shows how many
      // requests overlapped.
      most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
    }
    FakeResponse response = answer(*request);
    reset = send_response(fd, *request, std::move(response));
    // Released at the end of this block; the lock taken just after it would otherwise wait for
    // itself.
    std::lock_guard hold(lock_);
    --in_flight_;
  }
  std::lock_guard hold(lock_);
  if (reset) {
    // Lingering for zero seconds makes close drop the connection with a reset instead of an
    // orderly end, so the client sees an error.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else {
    ::shutdown(fd, SHUT_RDWR);
  }
  ::close(fd);
  // Set together with the close under the lock, so the destructor never shuts down a socket that
  // is already closed.
  connection.done = true;
}

std::optional<FakeRequest> FakeHttpServer::read_request(int fd) {
  std::string data;
  std::size_t head_end = std::string::npos;
  char buffer[8192];
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<size_t>(got));
  }

  FakeRequest request;
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  request.request_line = std::string(head.substr(0, line_end));
  {
    std::string_view line = request.request_line;
    // The first and last space frame the target: "GET /a?b=1 HTTP/1.1" gives the method GET, the
    // path /a and the query b=1. With one space only, the target runs to the end of the line.
    std::size_t a = line.find(' ');
    std::size_t b = line.rfind(' ');
    request.method = std::string(line.substr(0, a));
    request.target = std::string(line.substr(a + 1, b > a ? b - a - 1 : std::string_view::npos));
    std::size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
  }
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    // Splits at the first colon, so a value such as a host with its port stays whole. Lines
    // without a colon are skipped.
    if (auto colon = line.find(':'); colon != std::string_view::npos)
      request.headers.add(std::string(trim(line.substr(0, colon))),
                          std::string(trim(line.substr(colon + 1))));
  }

  // Stays 0 when the header is missing or not a number; the body is then just what arrived
  // together with the head.
  std::size_t length = 0;
  std::string declared = request.headers.value("Content-Length");
  std::from_chars(declared.data(), declared.data() + declared.size(), length);
  // The last read may have run past the blank line; what follows it is the start of the body.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<size_t>(got));
  }

  {
    std::lock_guard hold(lock_);
    // Logged before the handler runs, so a test can wait for a request whose answer is still held
    // back.
    log_.push_back(request);
  }
  changed_.notify_all();
  return request;
}

FakeResponse FakeHttpServer::answer(const FakeRequest& request) {
  // Copied out so that it runs without the lock: a slow handler does not hold up other
  // connections, and it may call the server's own methods.
  FakeHandler handler;
  {
    std::lock_guard hold(lock_);
    if (auto it = exact_.find(request.path); it != exact_.end()) {
      handler = it->second;
    } else {
      std::size_t best = 0;
      for (const auto& [prefix, h] : prefixes_) {
        // The longest match wins: /a/b/c goes to "/a/b" rather than "/a". Equality is allowed so
        // that an empty prefix can serve as a catch-all.
        if (request.path.starts_with(prefix) && prefix.size() >= best) {
          best = prefix.size();
          handler = h;
        }
      }
    }
  }
  if (!handler) {
    FakeResponse missing = FakeResponse::text("not found");
    missing.status = 404;
    return missing;
  }
  return handler(request);
}

// Returns false once the server is stopping, which tells the caller to give up sending.
bool FakeHttpServer::pause_for(std::chrono::milliseconds pause) {
  if (pause.count() <= 0) return !stopping_;
  std::unique_lock hold(lock_);
  // The condition looks only at the stop flag, so a request that notifies changed_ does not
  // shorten the pause.
  changed_.wait_for(hold, pause, [&] { return stopping_.load(); });
  return !stopping_;
}

void FakeHttpServer::wait_until_client_leaves(int fd) {
  char buffer[1024];
  while (!stopping_) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // The short timeout lets the loop notice the stop flag even when the client stays silent.
    int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) {
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return;
      // Bytes the client still sends are read and thrown away; otherwise poll would report them
      // again at once.
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
  }
}

bool FakeHttpServer::send_response(int fd, const FakeRequest& request, FakeResponse response) {
  if (response.stall) {
    wait_until_client_leaves(fd);
    return false;
  }
  // If sending broke off, the chosen ending no longer matters and the connection is closed
  // normally. True goes back only for a reset.
  if (!send_body(fd, request, response)) return false;
  switch (response.ending) {
    case FakeResponse::Ending::close:
      return false;
    case FakeResponse::Ending::hold:
      wait_until_client_leaves(fd);
      return false;
    case FakeResponse::Ending::reset: {
      // A reset discards what is still queued: let the client have all of it first.
      int unsent = 0;
      while (!stopping_ && ::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0) pause_for(std::chrono::milliseconds(5));
      return true;
    }
  }
  return false;
}

bool FakeHttpServer::send_body(int fd, const FakeRequest& request, const FakeResponse& response) {
  const bool head_only = request.method == "HEAD";
  // Only the body is compressed; pieces are sent as they are given.
  std::string body = response.gzip ? gzip_encode(response.body) : response.body;

  if (response.raw) {
    if (!send_all(fd, *response.raw)) return false;
  } else {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       (response.reason.empty() ? reason_phrase(response.status) : response.reason) + "\r\n";
    for (const auto& [name, value] : response.headers.fields) head += name + ": " + value + "\r\n";
    if (response.gzip) head += "Content-Encoding: gzip\r\n";
    // A source of pieces has no known total, so no length is sent and the client reads until the
    // connection closes. A length set by the test is kept, even if it does not match what is sent.
    if (!response.next_piece && !response.headers.has("Content-Length")) {
      std::size_t length = body.size();
      // A body of 2 bytes with two pieces of 2 bytes each announces 6.
      for (const auto& piece : response.pieces) length += piece.size();
      head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!send_all(fd, head)) return false;
    if (!head_only && !send_all(fd, body)) return false;
  }
  // HEAD gets the same headers as GET, including the length, but no body or pieces.
  if (head_only) return true;

  for (const auto& piece : response.pieces) {
    if (!pause_for(response.pause) || !send_all(fd, piece)) return false;
  }
  if (response.next_piece) {
    while (pause_for(response.pause)) {
      auto piece = response.next_piece();
      // An empty result is the regular end of the stream, so the ending still applies; leaving the
      // loop any other way counts as broken off.
      if (!piece) return true;
      if (!send_all(fd, *piece)) return false;
    }
    return false;
  }
  return true;
}

}  // namespace wc::testing
