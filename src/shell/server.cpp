#include "shell/server.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "core/json_parse.hpp"
#include "core/runtime.hpp"
#include "shell/codes.hpp"
#include "shell/launch_secrets.hpp"
#include "shell/session_file.hpp"
#include "shell/socket_messages.hpp"

namespace wc::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kKeptReadBuffer = std::size_t{1} << 20;
// g++ 12 mishandles a class-type temporary passed by value to a coroutine (it is freed
// twice): coroutine arguments below are always named objects, moved or referenced.

// Connection types are named (not anonymous) because the server's State holds them.
namespace server_detail {

struct Connection;

// The thread-safe way into one WebSocket from command answers and event sinks, which may
// outlive the connection (a long command) and even the server: once closed it drops
// everything and holds nothing of the server's io_context.
class Outbox {
 public:
  Outbox(Strand strand, std::weak_ptr<Connection> connection)
      : strand_(std::move(strand)), connection_(std::move(connection)) {}
  void send(std::string bytes, bool binary);
  void close() {
    std::lock_guard lock(mutex_);
    strand_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<Strand> strand_;
  std::weak_ptr<Connection> connection_;
};

}  // namespace server_detail

using server_detail::Connection;
using server_detail::Outbox;

struct ShellServer::State {
  State(CommandRouter& r, EventHub& h, AssetService& a, ShellServerOptions o)
      : router(r),
        hub(h),
        assets(a),
        options(std::move(o)),
        clock(options.clock ? *options.clock : system_clock()),
        secrets(clock, options.ticket_lifetime) {}

  bool register_connection(const std::shared_ptr<Connection>& c, std::uint64_t& key);
  void connection_ended(std::uint64_t key);

  CommandRouter& router;
  EventHub& hub;
  AssetService& assets;
  ShellServerOptions options;
  Clock& clock;
  LaunchSecrets secrets;

  std::uint16_t port = 0;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"

  // Declared before the io_context: connections still queued there at its destruction
  // report their end here.
  std::mutex mutex;
  std::condition_variable connections_changed;
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections;
  std::uint64_t next_connection = 1;
  bool running = false;
  bool stopping = false;

  asio::io_context io;
  std::optional<Strand> acceptor_strand;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  // File reads and unpacking stay off the io threads; declared last so that its jobs
  // end before the io_context goes.
  BlockingPool files{"wc-shell-files", std::chrono::seconds(5)};
};

using State = ShellServer::State;

namespace server_detail {

struct Frame {
  std::string bytes;
  bool binary = false;
};

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(State& s, Strand st, tcp::socket socket)
      : server(s), strand(st), http(std::move(socket)), wake(st) {}
  ~Connection() {
    if (outbox) outbox->close();
    server.connection_ended(key);
  }

  // All of these run on the strand.
  void close_now() {
    closing = true;
    wake.cancel();
    beast::error_code ec;
    if (http) http->socket().close(ec);
    if (ws) beast::get_lowest_layer(*ws).socket().close(ec);
  }
  void enqueue(Frame f) {
    if (closing) return;
    queued_bytes += f.bytes.size();
    if (queued_bytes > server.options.outbox_limit) {
      spdlog::warn("shell: closing a socket that stopped reading");
      close_now();
      return;
    }
    queue.push_back(std::move(f));
    wake.cancel();
  }

  State& server;
  std::uint64_t key = 0;
  Strand strand;
  std::optional<beast::tcp_stream> http;
  std::optional<websocket::stream<beast::tcp_stream>> ws;
  std::shared_ptr<Outbox> outbox;
  std::deque<Frame> queue;
  std::size_t queued_bytes = 0;
  asio::steady_timer wake;
  bool closing = false;
};

void Outbox::send(std::string bytes, bool binary) {
  std::lock_guard lock(mutex_);
  if (!strand_) return;
  asio::post(*strand_, [c = connection_, f = Frame{std::move(bytes), binary}]() mutable {
    if (auto connection = c.lock()) connection->enqueue(std::move(f));
  });
}

}  // namespace server_detail

using server_detail::Frame;

namespace {

void log_failure(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    spdlog::error("shell: connection failed: {}", ex.what());
  } catch (...) {
    spdlog::error("shell: connection failed");
  }
}

HttpAnswer plain(const State& s, unsigned status) {
  HttpAnswer a;
  a.status = status;
  a.set_header("Access-Control-Allow-Origin", s.origin);
  return a;
}

std::string cookies_of(const http::request<http::string_body>& req) {
  std::string all;
  for (auto it = req.find(http::field::cookie); it != req.end() && it->name() == http::field::cookie; ++it) {
    if (!all.empty()) all += "; ";
    all += it->value();
  }
  return all;
}

template <class Body>
void copy_headers(http::response<Body>& res, const HttpAnswer& a) {
  for (const auto& [name, value] : a.headers) res.set(name, value);
}

// Writes in steps, each with its own deadline, so a slow but live reader of a large file
// is served while a stalled one is dropped.
template <class Message>
asio::awaitable<bool> write_message(beast::tcp_stream& stream, Message& message, std::chrono::milliseconds timeout) {
  http::serializer<false, typename Message::body_type> sr(message);
  while (!sr.is_done()) {
    stream.expires_after(timeout);
    auto [ec, n] = co_await http::async_write_some(stream, sr, kTuple);
    if (ec) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> write_answer(Connection& c, HttpAnswer a, bool head, unsigned version, bool keep_alive) {
  auto& stream = *c.http;
  auto timeout = c.server.options.request_timeout;
  auto status = static_cast<http::status>(a.status);
  if (head) {
    http::response<http::empty_body> res{status, version};
    copy_headers(res, a);
    res.content_length(a.file.is_open() ? a.file.size() : a.body.size());
    res.keep_alive(keep_alive);
    co_return co_await write_message(stream, res, timeout);
  }
  if (a.file.is_open()) {
    http::response<http::file_body> res{status, version};
    copy_headers(res, a);
    beast::file file;
    file.native_handle(a.file.release());
    beast::error_code ec;
    res.body().reset(std::move(file), ec);
    if (ec) co_return false;
    res.keep_alive(keep_alive);
    res.prepare_payload();
    co_return co_await write_message(stream, res, timeout);
  }
  http::response<http::string_body> res{status, version};
  copy_headers(res, a);
  res.body() = std::move(a.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  co_return co_await write_message(stream, res, timeout);
}

// --- plain HTTP requests ----------------------------------------------------------

HttpAnswer boot_window(State& s, const boost::urls::url_view& target) {
  auto it = target.params().find("ticket");
  if (it == target.params().end() || !(*it).has_value) return plain(s, 403);
  auto label = s.secrets.redeem_ticket((*it).value);
  if (!label) return plain(s, 403);
  HttpAnswer a = plain(s, 303);
  a.set_header("Set-Cookie", window_cookie_name(*label) + "=" + s.secrets.window_secret(*label) +
                                 "; HttpOnly; SameSite=Strict; Path=/");
  a.set_header("Location", std::string(page_of_window(*label)));
  a.set_header("Cache-Control", "no-store");
  return a;
}

HttpAnswer boot_for_client(State& s, const http::request<http::string_body>& req) {
  if (!s.secrets.bearer_admits(req[http::field::authorization])) return plain(s, 401);
  auto parsed = parse_json(req.body());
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

asio::awaitable<HttpAnswer> answer_request(Connection& c, const http::request<http::string_body>& req) {
  State& s = c.server;
  // Exact Host: a foreign name that resolves to 127.0.0.1 (DNS rebinding) is refused.
  if (req[http::field::host] != s.host) co_return plain(s, 403);
  auto target = boost::urls::parse_origin_form(req.target());
  if (!target) co_return plain(s, 400);
  const std::string_view path = target->encoded_path();
  const auto method = req.method();

  if (path == "/__boot") co_return method == http::verb::get ? boot_window(s, *target) : plain(s, 405);
  if (path == "/__client/boot") co_return method == http::verb::post ? boot_for_client(s, req) : plain(s, 405);
  if (path.starts_with("/ipc/")) co_return plain(s, 426);
  if (method != http::verb::get && method != http::verb::head) co_return plain(s, 405);
  if (!s.secrets.cookie_admits_any(cookies_of(req))) co_return plain(s, 403);

  if (path.starts_with("/asset/")) {
    std::string encoded(path.substr(7));
    std::string range(req[http::field::range]);
    auto read_file = [&s, encoded, range] { return s.assets.local_file(encoded, range, s.origin); };
    co_return co_await run_blocking(s.files, std::move(read_file));
  }
  auto unpack = [&s, p = std::string(path)] { return s.assets.app_file(p, s.origin); };
  co_return co_await run_blocking(s.files, std::move(unpack));
}

// --- WebSocket sessions -------------------------------------------------------------

struct Subscription {
  EventHub& hub;
  EventHub::ListenerId id;
  ~Subscription() { hub.unlisten(id); }
};

void send_answer(Outbox& outbox, std::uint32_t id, Answer answer) {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&answer))
    outbox.send(binary_answer(id, *bytes), true);
  else
    outbox.send(answer_text(id, answer), false);
}

void run_invoke(State& s, const std::shared_ptr<Outbox>& outbox, const std::string& label, InvokeMessage m) {
  const std::string name = m.command;
  Invocation invocation{std::move(m.command), std::move(m.args), m.bytes_payload, label};
  invocation.unreadable_args = std::move(m.unreadable_args);
  invocation.message_bytes = m.message_bytes;
  Responder respond = [outbox, id = m.id](Answer answer) { send_answer(*outbox, id, std::move(answer)); };
  bool known = true;
  try {
    known = s.router.invoke(std::move(invocation), std::move(respond));
  } catch (const std::exception& e) {
    spdlog::error("shell: command {} failed: {}", name, e.what());
    send_answer(*outbox, m.id, CommandFailure{"Command " + name + " failed"});
  }
  if (!known) send_answer(*outbox, m.id, CommandFailure{command_not_found_text(name)});
}

void run_emit(State& s, Outbox& outbox, const std::string& label, EmitMessage m) {
  // Only the main window may emit; the tray panel and the command client may not.
  std::optional<std::string> refusal;
  if (label != "main")
    refusal = "Command plugin:event|emit not allowed on window \"" + (label.empty() ? std::string("client") : label) + "\"";
  else if (m.unreadable_payload)
    refusal = "invalid event payload: " + *m.unreadable_payload;
  else if (m.target && !is_window_label(*m.target))
    refusal = "unknown window " + *m.target;
  if (refusal) {
    if (m.id) send_answer(outbox, *m.id, CommandFailure{*refusal});
    return;
  }
  if (m.target)
    s.hub.emit_to(*m.target, m.event, std::move(m.payload));
  else
    s.hub.emit(m.event, std::move(m.payload));
  if (m.id) send_answer(outbox, *m.id, JsonText{"null"});
}

asio::awaitable<void> write_frames(std::shared_ptr<Connection> c) {
  while (!c->closing) {
    if (c->queue.empty()) {
      c->wake.expires_at(asio::steady_timer::time_point::max());
      co_await c->wake.async_wait(kTuple);
      continue;
    }
    Frame f = std::move(c->queue.front());
    c->queue.pop_front();
    c->queued_bytes -= f.bytes.size();
    c->ws->binary(f.binary);
    auto [ec, n] = co_await c->ws->async_write(asio::buffer(f.bytes), kTuple);
    if (ec) c->close_now();
  }
}

// `label` is "main" or "tray" for a page, "" for the command client.
asio::awaitable<void> run_socket(std::shared_ptr<Connection> c, const std::string& label) {
  State& s = c->server;
  c->outbox = std::make_shared<Outbox>(c->strand, c);
  auto sink = [outbox = c->outbox, client = label.empty()](const EventMessage& m) {
    outbox->send(event_text(m, client), false);
  };
  Subscription subscription{s.hub, label.empty() ? s.hub.subscribe_all_windows(sink)
                                                 : s.hub.subscribe_window(label, sink)};
  asio::co_spawn(c->strand, write_frames(c), log_failure);

  beast::flat_buffer buffer;
  while (!c->closing) {
    auto [ec, n] = co_await c->ws->async_read(buffer, kTuple);
    if (ec) break;
    auto data = buffer.cdata();
    if (c->ws->got_text()) {
      auto message = parse_page_text({static_cast<const char*>(data.data()), data.size()});
      if (!message)
        spdlog::debug("shell: dropped a page message: {}", message.error().text());
      else if (auto* invoke = std::get_if<InvokeMessage>(&*message))
        run_invoke(s, c->outbox, label, std::move(*invoke));
      else
        run_emit(s, *c->outbox, label, std::move(std::get<EmitMessage>(*message)));
    } else {
      auto message = parse_page_binary({static_cast<const std::uint8_t*>(data.data()), data.size()});
      if (message)
        run_invoke(s, c->outbox, label, std::move(*message));
      else
        spdlog::debug("shell: dropped a page message: {}", message.error().text());
    }
    buffer.consume(buffer.size());
    // One large message must not pin its size for the life of the socket.
    if (buffer.capacity() > kKeptReadBuffer) buffer.shrink_to_fit();
  }
  c->outbox->close();
  c->close_now();
}

asio::awaitable<void> serve_websocket(std::shared_ptr<Connection> c, const http::request<http::string_body>& req) {
  State& s = c->server;
  auto target = boost::urls::parse_origin_form(req.target());
  std::string label;
  unsigned refusal = 0;
  const std::string_view origin = req[http::field::origin];
  if (req[http::field::host] != s.host) {
    refusal = 403;
  } else if (!target) {
    refusal = 400;
  } else if (target->encoded_path() == "/ipc/client") {
    // Not a browser: no Origin is needed, but one that is sent must be ours.
    if (!origin.empty() && origin != s.origin) refusal = 403;
    else if (!s.secrets.bearer_admits(req[http::field::authorization])) refusal = 401;
  } else if (target->encoded_path().starts_with("/ipc/") &&
             is_window_label(target->encoded_path().substr(5))) {
    label = std::string(target->encoded_path().substr(5));
    // The label is the one whose cookie the page holds, never one it merely names.
    if (origin != s.origin || !s.secrets.cookie_admits(cookies_of(req), label)) refusal = 403;
  } else {
    refusal = 404;
  }
  if (refusal) {
    HttpAnswer answer = plain(s, refusal);
    co_await write_answer(*c, std::move(answer), false, req.version(), false);
    co_return;
  }

  c->ws.emplace(std::move(*c->http));
  c->http.reset();
  beast::get_lowest_layer(*c->ws).expires_never();
  // The command client answers pings only while it waits for something, so an idle
  // script would be dropped; on loopback a dead client closes its socket anyway.
  const bool client = label.empty();
  c->ws->set_option(websocket::stream_base::timeout{
      s.options.request_timeout, client ? websocket::stream_base::none() : s.options.websocket_idle_timeout,
      !client});
  c->ws->read_message_max(s.options.message_limit);
  auto [ec] = co_await c->ws->async_accept(req, kTuple);
  if (ec) co_return;
  co_await run_socket(c, label);
}

unsigned status_for_read_error(const beast::error_code& ec) {
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == http::error::short_read)
    return 0;
  return ec.category() == beast::error_code(http::error::bad_target).category() ? 400 : 0;
}

asio::awaitable<void> serve_http(std::shared_ptr<Connection> c) {
  State& s = c->server;
  beast::flat_buffer buffer;
  while (!c->closing) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(s.options.body_limit);
    c->http->expires_after(s.options.request_timeout);
    auto [ec, n] = co_await http::async_read(*c->http, buffer, parser, kTuple);
    if (ec) {
      if (auto status = status_for_read_error(ec); status && c->http) {
        HttpAnswer answer = plain(s, status);
        co_await write_answer(*c, std::move(answer), false, 11, false);
      }
      break;
    }
    auto req = parser.release();
    if (websocket::is_upgrade(req)) {
      co_await serve_websocket(c, req);
      co_return;
    }
    HttpAnswer answer = co_await answer_request(*c, req);
    if (c->closing) break;
    bool keep = req.keep_alive();
    if (!co_await write_answer(*c, std::move(answer), req.method() == http::verb::head, req.version(), keep) || !keep)
      break;
  }
  if (c->http) {
    beast::error_code ignored;
    c->http->socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
}

asio::awaitable<void> accept_connections(State& s) {
  for (;;) {
    auto strand = asio::make_strand(s.io);
    auto [ec, socket] = co_await s.acceptor->async_accept(strand, kTuple);
    if (!s.acceptor->is_open() || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a moment instead of spinning.
      spdlog::warn("shell: accept failed: {}", ec.message());
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    auto c = std::make_shared<Connection>(s, strand, std::move(socket));
    if (!s.register_connection(c, c->key)) continue;
    asio::co_spawn(strand, serve_http(c), log_failure);
  }
}

Status bind_acceptor(State& s, std::uint16_t port) {
  beast::error_code ec;
  tcp::acceptor acceptor(*s.acceptor_strand);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(codes::kBindFailed, "127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  s.port = acceptor.local_endpoint().port();
  s.acceptor.emplace(std::move(acceptor));
  return {};
}

}  // namespace

bool ShellServer::State::register_connection(const std::shared_ptr<Connection>& c, std::uint64_t& key) {
  std::lock_guard lock(mutex);
  if (stopping) return false;
  key = next_connection++;
  connections.emplace(key, c);
  return true;
}

void ShellServer::State::connection_ended(std::uint64_t key) {
  std::lock_guard lock(mutex);
  connections.erase(key);
  connections_changed.notify_all();
}

ShellServer::ShellServer(CommandRouter& router, EventHub& hub, AssetService& assets, ShellServerOptions options)
    : state_(std::make_unique<State>(router, hub, assets, std::move(options))) {}

ShellServer::~ShellServer() { stop(); }

Status ShellServer::start() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.running || s.stopping) return {};
  }
  s.acceptor_strand.emplace(asio::make_strand(s.io));
  auto stored = read_port_file(s.options.port_file);
  Status bound = stored ? bind_acceptor(s, *stored) : fail(codes::kBindFailed, "no stored port");
  if (!bound) {
    if (stored) spdlog::info("shell: port {} is taken, choosing another", *stored);
    bound = bind_acceptor(s, 0);
    if (!bound) return bound;
  }
  if (stored != s.port) {
    if (auto saved = write_port_file(s.options.port_file, s.port); !saved)
      spdlog::warn("shell: port not kept: {}", saved.error().text());
  }
  s.host = "127.0.0.1:" + std::to_string(s.port);
  s.origin = "http://" + s.host;

  auto session = write_session_file(
      s.options.session_file, SessionInfo{s.port, static_cast<std::int64_t>(::getpid()), s.secrets.client_token()});
  if (!session) {
    s.acceptor.reset();
    return session;
  }

  {
    std::lock_guard lock(s.mutex);
    s.running = true;
  }
  s.work.emplace(s.io.get_executor());
  asio::co_spawn(*s.acceptor_strand, accept_connections(s), log_failure);
  for (unsigned i = 0; i < std::max(1u, s.options.threads); ++i) {
    s.threads.emplace_back([&s] {
      set_thread_name("wc-shell-http");
      s.io.run();
    });
  }
  return {};
}

void ShellServer::stop() {
  State& s = *state_;
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(s.mutex);
    if (!s.running || s.stopping) return;
    s.stopping = true;
    for (auto& [key, weak] : s.connections)
      if (auto c = weak.lock()) open.push_back(std::move(c));
  }
  // Outside the lock: dropping the last reference to a connection ends it, which takes
  // the lock.
  asio::post(*s.acceptor_strand, [&s] {
    beast::error_code ignored;
    s.acceptor->close(ignored);
  });
  for (auto& c : open) asio::post(c->strand, [c] { c->close_now(); });
  open.clear();
  {
    // Closed sockets end their sessions at once; the bound only guards against a bug.
    std::unique_lock lock(s.mutex);
    s.connections_changed.wait_for(lock, std::chrono::seconds(5), [&] { return s.connections.empty(); });
  }
  s.work.reset();
  s.io.stop();
  for (auto& t : s.threads)
    if (t.joinable()) t.join();
  s.threads.clear();
  // The posted close may not have run before the stop; no thread touches it now.
  beast::error_code ignored;
  s.acceptor->close(ignored);
  remove_session_file(s.options.session_file, s.secrets.client_token());
}

std::uint16_t ShellServer::port() const { return state_->port; }

std::string ShellServer::origin() const { return state_->origin; }

Result<std::string> ShellServer::issue_boot_ticket(std::string_view label) {
  auto ticket = state_->secrets.issue_ticket(label);
  if (!ticket) return std::unexpected(ticket.error());
  return "/__boot?ticket=" + *ticket;
}

Result<std::string> ShellServer::boot_url(std::string_view label) {
  auto path = issue_boot_ticket(label);
  if (!path) return path;
  return state_->origin + *path;
}

}  // namespace wc::shell
