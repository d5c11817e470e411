/*
 * Binds the loopback port, accepts sockets, keeps the registry of live connections and shuts them
 * all down in order. start() puts the accept coroutine and the worker threads on one io_context;
 * each accepted socket gets its own strand and a serving coroutine that owns the connection, while
 * the registry holds it weakly. Other threads reach a connection by posting to its strand; the
 * registry and the running and stopping flags are guarded by the State's mutex. stop() acts only
 * after a start() that succeeded, and a stopped server does not start again.
 */
#include "shell/server.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "shell/codes.hpp"
#include "shell/server_connection.hpp"
#include "shell/session_file.hpp"

namespace wc::shell {

namespace server_detail {

// The outbox is closed first, so answers of commands still running drop their frames. A connection
// that was refused registration still has key 0, which erases nothing because keys start at 1.
Connection::~Connection() {
  if (outbox) outbox->close();
  server.connection_ended(key);
}

void Connection::close_now() {
  closing = true;
  wake.cancel();
  beast::error_code ec;
  if (http) http->socket().close(ec);
  if (ws) ws->next_layer().close(ec);
}

void Connection::enqueue(Frame f) {
  if (closing) return;
  // Counts waiting frames only: the writer subtracts a frame when it takes it, before the write.
  // One frame larger than the limit therefore closes the socket by itself.
  queued_bytes += f.bytes.size();
  if (queued_bytes > server.options.outbox_limit) {
    spdlog::warn("shell: closing a socket that stopped reading");
    close_now();
    return;
  }
  queue.push_back(std::move(f));
  // An idle writer sleeps on this timer without an expiry; the cancel ends the wait and it looks
  // at the queue again. A writer in the middle of a write finds the frame on its next pass.
  wake.cancel();
}

void Outbox::send(std::string bytes, bool binary) {
  std::lock_guard lock(mutex_);
  if (!strand_) return;
  asio::post(*strand_, [c = connection_, f = Frame{std::move(bytes), binary}]() mutable {
    // The weak pointer keeps a queued frame from prolonging the connection's life.
    if (auto connection = c.lock()) connection->enqueue(std::move(f));
  });
}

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

}  // namespace server_detail

namespace {

asio::awaitable<void> accept_connections(State& s) {
  for (;;) {
    auto strand = asio::make_strand(s.io);
    auto [ec, socket] = co_await s.acceptor->async_accept(strand, kTuple);
    // A close by stop() can come just after an accept succeeded, when there is no error to see;
    // hence the check of the acceptor itself.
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
  // Lets a relaunch bind its stored port while old connections on it still linger in TIME_WAIT.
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
  // Checked under the lock in which stop() lists the connections: a new one is either on that list
  // or refused here.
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
  // An empty `stored` differs from every port, so a first launch writes the file too. With 40000
  // stored but taken and 51234 given by the system, 51234 is kept for the next launch.
  if (stored != s.port) {
    if (auto saved = write_port_file(s.options.port_file, s.port); !saved)
      spdlog::warn("shell: port not kept: {}", saved.error().text());
  }
  s.host = "127.0.0.1:" + std::to_string(s.port);
  s.origin = "http://" + s.host;

  // The socket already listens, so a client that reads the file at once waits in the backlog until
  // the threads run.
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
  // Our own references must go before the wait below, or the registry could not become empty.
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
  // The origin is empty until start() has bound a port, so call this afterwards.
  return state_->origin + *path;
}

}  // namespace wc::shell
