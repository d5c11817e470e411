/*
 * Listens on a loopback port and relays upstream streams to the player under ids handed out by
 * proxied_url. The first request for a URL starts the listener; the accept loop then spawns one
 * coroutine per connection, which reads the request head, looks up the id and hands the socket's
 * descriptor to a blocking relay. A stop token ties the two together: the coroutine's socket watch
 * requests the stop, and the relay's sends and its HTTP client are given the token. State is
 * shared by the coroutines, so it outlives the StreamProxy while any of them runs.
 */
#include "playback/stream_proxy.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <map>
#include <mutex>
#include <spdlog/spdlog.h>
#include <stop_token>

#include "core/http_client.hpp"
#include "core/runtime.hpp"
#include "core/unicode_text.hpp"
#include "library/random_uuid.hpp"
#include "stations/station.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace wc::playback {
namespace {

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::size_t kHeadLimit = 16384;
constexpr int kMaxRedirects = 10;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// The proxy id a request head asks for; empty for anything but "GET /<id>".
std::string requested_id(std::string_view head) {
  auto line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_space(line[at])) ++at;
    auto start = at;
    while (at < line.size() && !is_space(line[at])) ++at;
    if (at > start) pieces.push_back(line.substr(start, at - start));
  }
  // "GET /abc?x=1 HTTP/1.1" gives "abc". The HTTP version is not examined, and a line with fewer
  // than two words gives an empty id.
  if (pieces.size() < 2 || pieces[0] != "GET") return {};
  auto target = pieces[1];
  while (target.starts_with('/')) target.remove_prefix(1);
  return std::string(target.substr(0, target.find_first_of("?#")));
}

// The value is copied into the header written to the player, so one with control characters or
// non-ASCII bytes is replaced by the default; a line break in it would otherwise end the header
// early.
std::string content_type_of(const HttpResponseHead& head) {
  const auto* value = head.headers.find("content-type");
  if (!value) return "audio/mpeg";
  for (char c : *value) {
    auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 32 && b <= 126))) return "audio/mpeg";
  }
  return *value;
}

// Accepts an IPv6 address with or without its URL brackets. The unspecified addresses count as
// loopback because connecting to them can reach this machine.
bool is_loopback_host(std::string host) {
  host = ascii_lower(host);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return host == "localhost" || host.starts_with("127.") || host == "::1" || host == "0.0.0.0" || host == "::" ||
         host.ends_with(".localhost");
}

// Writes all of `bytes` to the player, waiting while its socket is full (that holds the
// upstream back); false when the player has gone or the relay was stopped.
bool send_all(int fd, std::string_view bytes, const std::stop_token& stop) {
  while (!bytes.empty()) {
    if (stop.stop_requested()) return false;
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a SIGPIPE that could
    // end the process. MSG_DONTWAIT keeps a full socket from blocking the thread inside send,
    // where the stop token could not be checked.
    auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The 250 ms limit bounds how long a stop request goes unnoticed while the player reads
      // nothing.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 250);
      if (p.revents & (POLLERR | POLLHUP)) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

struct StreamProxy::State : std::enable_shared_from_this<State> {
  Runtime& runtime;
  StreamProxyOptions options;
  // Guards the creation of the listener, and port and acceptor with it. It is released before
  // targets_lock is taken, so the two are not nested.
  std::mutex start_lock;
  std::optional<std::uint16_t> port;
  std::shared_ptr<tcp::acceptor> acceptor;
  std::mutex targets_lock;
  std::map<std::string, std::string> targets;  // id -> upstream
  std::atomic<std::size_t> relays{0};

  State(Runtime& rt, StreamProxyOptions o) : runtime(rt), options(o) {}

  std::optional<std::string> target(const std::string& id) {
    std::lock_guard lock(targets_lock);
    auto it = targets.find(id);
    if (it == targets.end()) return std::nullopt;
    return it->second;
  }

  // Refuses a redirect back to this listener, which would make the proxy relay itself. Without an
  // explicit port the scheme's default is compared. port is set before the accept loop starts, so
  // it has its value by the time a relay gets here.
  bool redirect_allowed(const boost::urls::url_view& url) const {
    auto scheme = ascii_lower(url.scheme());
    if (scheme != "http" && scheme != "https") return false;
    auto port_number = url.has_port() ? url.port_number() : (scheme == "https" ? 443 : 80);
    return !(port && port_number == *port && is_loopback_host(std::string(url.host())));
  }

  // Fetches the upstream and relays it to the player's socket; runs on the blocking pool.
  void relay(int fd, std::string url, std::stop_token stop) {
    HttpClientSettings settings;
    settings.connect_timeout = options.connect_timeout;
    settings.read_timeout = options.upstream_quiet_limit;
    settings.max_redirects = 0;  // followed here, where each target is checked
    settings.verify_certificates = false;
    settings.idle_connection_lifetime = std::chrono::seconds(90);
    HttpClient client(settings);

    // Hop 0 is the original request, so up to 10 redirects are followed with 11 requests in all; a
    // redirect in the eleventh answer ends in the 502 below.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
      HttpRequest request;
      request.url = url;
      request.allow_invalid_certs = true;
      request.headers.add("User-Agent", "Mozilla/5.0 Wavecask/1.0");
      request.headers.add("Accept", "*/*");
      bool head_sent = false;
      std::optional<std::string> next;
      HttpStreamHandlers handlers;
      // Returning false ends the transfer before any body is relayed. A redirect leaves its target
      // in next, while a 4xx or 5xx leaves next empty, and that is how the code after the request
      // tells them apart.
      handlers.on_headers = [&](const HttpResponseHead& head) {
        if (head.status >= 300 && head.status < 400 && head.headers.has("Location")) {
          next = head.headers.value("Location");
          return false;
        }
        if (head.status >= 400 && head.status <= 599) return false;
        // There is no Content-Length because the stream's length is not known here; closing the
        // connection marks its end.
        auto answer = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type_of(head) +
                      "\r\nCache-Control: no-cache\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
        head_sent = true;
        return send_all(fd, answer, stop);
      };
      handlers.on_data = [&](std::string_view piece) { return send_all(fd, piece, stop); };
      auto result = client.perform_streaming(request, handlers, stop);
      // Once the 200 head has been started a 502 can no longer be sent, so a stream that breaks
      // later just ends with the connection.
      if (head_sent || stop.stop_requested()) return;
      if (!next) break;
      auto base = boost::urls::parse_uri(url);
      auto ref = boost::urls::parse_uri_reference(*next);
      if (!base || !ref) break;
      boost::urls::url resolved;
      if (!boost::urls::resolve(*base, *ref, resolved) || !redirect_allowed(resolved)) break;
      url = std::string(resolved.buffer());
      (void)result;
    }
    send_all(fd, kBadGateway, stop);
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    auto self = shared_from_this();
    auto sock = std::make_shared<tcp::socket>(std::move(socket));
    std::string head;
    {
      asio::steady_timer deadline(sock->get_executor());
      // One deadline covers the whole head, so a client sending a byte at a time cannot extend it.
      // When it expires, the cancel makes the pending read fail and the coroutine ends without an
      // answer.
      deadline.expires_after(options.head_timeout);
      deadline.async_wait([sock](boost::system::error_code ec) {
        if (!ec) sock->cancel();
      });
      char buffer[2048];
      while (true) {
        boost::system::error_code ec;
        auto n = co_await sock->async_read_some(asio::buffer(buffer),
                                                asio::redirect_error(asio::use_awaitable, ec));
        if (ec || n == 0) co_return;
        head.append(buffer, n);
        // Reading also stops at the size limit; the first line is then used even though the head
        // is incomplete.
        if (head.find("\r\n\r\n") != std::string::npos || head.size() >= kHeadLimit) break;
      }
      deadline.cancel();
    }
    auto answer_and_close = [&](std::string_view bytes) -> asio::awaitable<void> {
      boost::system::error_code ec;
      co_await asio::async_write(*sock, asio::buffer(bytes.data(), bytes.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
      sock->shutdown(tcp::socket::shutdown_both, ec);
      sock->close(ec);
    };
    auto id = requested_id(head);
    auto url = id.empty() ? std::nullopt : target(id);
    if (!url) {
      co_await answer_and_close(kNotFound);
      co_return;
    }
    // fetch_add answers the count before this connection: with a limit of 16, the seventeenth sees
    // 16, takes its own addition back and is refused.
    if (relays.fetch_add(1) >= options.max_relays) {
      relays.fetch_sub(1);
      co_await answer_and_close(kBadGateway);
      co_return;
    }

    // A player that leaves stops the relay at once, also while the upstream is quiet.
    auto stop = std::make_shared<std::stop_source>();
    watch_player(sock, stop);
    // The relay gets only the raw descriptor. This coroutine holds sock and does not close it
    // until the wait below is over, so the number cannot be reused by another socket while the
    // relay writes to it.
    auto job = [self, fd = sock->native_handle(), url = *url, token = stop->get_token()] {
      self->relay(fd, url, token);
    };
    co_await run_blocking(runtime.blocking_pool(), std::move(job));
    // Also needed after a normal end: a watch handler that runs later sees the stop and does not
    // arm itself again.
    stop->request_stop();
    relays.fetch_sub(1);
    boost::system::error_code ec;
    sock->shutdown(tcp::socket::shutdown_both, ec);
    sock->close(ec);
  }

  // The socket turns readable both when bytes arrive and when the player closes, so a recv tells
  // them apart: 0 means closed. The bytes must be taken out, or the next wait would complete at
  // once, again and again.
  static void watch_player(std::shared_ptr<tcp::socket> sock, std::shared_ptr<std::stop_source> stop) {
    sock->async_wait(tcp::socket::wait_read, [sock, stop](boost::system::error_code ec) {
      if (ec || stop->stop_requested()) return;
      char scratch[512];
      auto n = ::recv(sock->native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        stop->request_stop();
        return;
      }
      watch_player(sock, stop);  // bytes after the head are ignored
    });
  }

  asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> listener) {
    auto self = shared_from_this();
    while (true) {
      boost::system::error_code ec;
      // Accepted sockets get the runtime's executor rather than the listener's strand, so
      // connections do not queue behind the accept loop.
      auto socket = co_await listener->async_accept(runtime.executor(), asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
      // Closing the acceptor makes the pending accept fail, which is how the loop ends when the
      // proxy is destroyed.
      if (ec) break;
      runtime.spawn(connection(std::move(socket)), "stream proxy connection");
    }
    boost::system::error_code ignored;
    listener->close(ignored);
  }

  // The lock is held for the whole setup, so two first callers cannot start two listeners. A
  // failure to open, bind or listen leaves port empty, and the next call starts afresh.
  std::optional<std::uint16_t> ensure_listener() {
    std::lock_guard lock(start_lock);
    if (port) return port;
    try {
      // The listener is used on its strand only: the close when the proxy goes and the accept
      // loop's own close at its end ran on two of the runtime's threads at once (a crash).
      auto strand = asio::make_strand(runtime.executor());
      auto listener = std::make_shared<tcp::acceptor>(strand);
      // Port 0 lets the system pick a free port, which is read back after the bind.
      tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
      listener->open(endpoint.protocol());
      listener->bind(endpoint);
      listener->listen(128);
      port = listener->local_endpoint().port();
      acceptor = listener;
      asio::co_spawn(strand, accept_loop(listener), [](std::exception_ptr e) {
        if (e) spdlog::error("task stream proxy failed");
      });
    } catch (const boost::system::system_error&) {
      return std::nullopt;
    }
    return port;
  }
};

StreamProxy::StreamProxy(Runtime& runtime, StreamProxyOptions options)
    : state_(std::make_shared<State>(runtime, options)) {}

StreamProxy::~StreamProxy() {
  std::lock_guard lock(state_->start_lock);
  // The handler owns a reference to the acceptor, so it can run after the StreamProxy is gone.
  if (state_->acceptor) asio::post(state_->acceptor->get_executor(), [acceptor = state_->acceptor] {
      boost::system::error_code ec;
      acceptor->close(ec);
    });
}

std::optional<std::string> StreamProxy::proxied_url(const std::string& upstream) {
  auto port = state_->ensure_listener();
  if (!port) return std::nullopt;
  std::string id;
  {
    std::lock_guard lock(state_->targets_lock);
    // The map is keyed by id for the lookups of connections, so finding an upstream means a scan.
    // Entries are not removed, so an id stays valid as long as the proxy listens.
    for (const auto& [key, url] : state_->targets) {
      if (url == upstream) {
        id = key;
        break;
      }
    }
    if (id.empty()) {
      id = library::random_uuid();
      std::erase(id, '-');
      state_->targets.emplace(id, upstream);
    }
  }
  return "http://127.0.0.1:" + std::to_string(*port) + "/" + id;
}

std::optional<std::uint16_t> StreamProxy::port() const {
  std::lock_guard lock(state_->start_lock);
  return state_->port;
}

std::size_t StreamProxy::running_relays() const { return state_->relays.load(); }

std::string station_playback_url(StreamProxy& proxy, const Station& station, bool allow_invalid_certs) {
  if (!allow_invalid_certs) return station.streamUrl;
  // Only HTTPS has a certificate to skip, so other streams go straight to the player.
  if (station.streamUrl.size() < 8 || ascii_lower(std::string_view(station.streamUrl).substr(0, 8)) != "https://")
    return station.streamUrl;
  // If the listener cannot be started, the player gets the station's own URL.
  return proxy.proxied_url(station.streamUrl).value_or(station.streamUrl);
}

}  // namespace wc::playback
