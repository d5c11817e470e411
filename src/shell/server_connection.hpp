#pragma once
// Inside the shell server (server.cpp, server_http.cpp, server_websocket.cpp): its state and
// one connection's state, and the steps each file offers the others. Not for other
// includers: it brings in Asio and Beast.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "shell/http_answer.hpp"
#include "shell/launch_secrets.hpp"
#include "shell/server.hpp"

namespace wc::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Request = http::request<http::string_body>;
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// g++ 12 mishandles a class-type temporary passed by value to a coroutine (it is freed
// twice): coroutine arguments in the server are always named objects, moved or referenced.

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
  ~Connection();

  // All of these run on the strand.
  void close_now();
  void enqueue(Frame f);

  State& server;
  std::uint64_t key = 0;
  Strand strand;
  std::optional<beast::tcp_stream> http;
  // No permessage-deflate: every peer is a page or client on this machine, and the
  // compression code would otherwise be generated for every operation.
  std::optional<websocket::stream<beast::tcp_stream, false>> ws;
  std::shared_ptr<Outbox> outbox;
  std::deque<Frame> queue;
  std::size_t queued_bytes = 0;
  asio::steady_timer wake;
  bool closing = false;
};

}  // namespace server_detail

using server_detail::Frame;

namespace server_detail {

// server.cpp
void log_failure(std::exception_ptr e);

// server_http.cpp: one connection's requests, until it ends or becomes a WebSocket.
asio::awaitable<void> serve_http(std::shared_ptr<Connection> c);
// An answer with only a status (and the CORS header of our origin).
HttpAnswer plain(const State& s, unsigned status);
// Every Cookie header of the request, joined.
std::string cookies_of(const Request& req);
asio::awaitable<bool> write_answer(Connection& c, HttpAnswer a, bool head, unsigned version, bool keep_alive);

// server_websocket.cpp: checks an upgrade request and, when admitted, serves the socket.
asio::awaitable<void> serve_websocket(std::shared_ptr<Connection> c, const Request& req);

}  // namespace server_detail

using namespace server_detail;

}  // namespace wc::shell
