/*
 * Offers blocking calls over an asynchronous WebSocket by running a private io_context only while
 * a call is in progress. connect opens the loopback socket and performs the handshake; invoke then
 * sends a numbered request and reads until the result with that number arrives, queueing events it
 * meets for next_event. A failed write or read marks the connection broken, and later writes and
 * reads fail at once. A read that merely times out stays pending and is resumed by the next call.
 */
#include "shell/command_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <nlohmann/json.hpp>

#include "core/json_parse.hpp"
#include "core/codes.hpp"
#include "shell/codes.hpp"
#include "shell/command_client_boot.hpp"
#include "shell/socket_messages.hpp"

namespace wc::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using Deadline = std::optional<SteadyClock::time_point>;

namespace {
// Callers fix the deadline once before their loops, so skipped messages do not extend the wait.
Deadline deadline_after(CommandClient::Timeout timeout) {
  if (!timeout) return std::nullopt;
  return SteadyClock::now() + *timeout;
}
}  // namespace

// Held through a pointer so that moving a client leaves these members in place: a pending read
// refers to them through `this`.
struct CommandClient::Impl {
  explicit Impl(SessionInfo s) : session(std::move(s)), ws(io) {}

  // Runs the client's own io_context until `done` or the deadline. An operation still
  // running at the deadline stays pending and is picked up by the next call.
  bool run_until(const bool& done, Deadline deadline) {
    while (!done) {
      std::size_t ran = deadline ? io.run_one_until(*deadline) : io.run_one();
      if (ran == 0) {
        // A context that ran out of work returns at once from every run call until it is
        // restarted.
        if (io.stopped()) io.restart();
        if (deadline && SteadyClock::now() >= *deadline) return done;
      }
    }
    return true;
  }

  // Sending a frame to a live instance takes no time; the caller's timeout is for the answer.
  Status write(std::string text) {
    if (broken) return fail(codes::kConnectionLost);
    const Deadline deadline = SteadyClock::now() + std::chrono::seconds(10);
    bool done = false;
    beast::error_code ec;
    ws.text(true);
    ws.async_write(asio::buffer(text), [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (!run_until(done, deadline)) {
      // A half-written frame leaves nothing usable behind.
      broken = true;
      // Closing the socket makes the pending write complete with an error. Its handler must run
      // before this function returns, because it refers to the local text, done and ec.
      beast::get_lowest_layer(ws).close();
      run_until(done, std::nullopt);
      return fail(wc::codes::kTimeout);
    }
    if (ec) {
      broken = true;
      return fail(codes::kConnectionLost, ec.message());
    }
    return {};
  }

  Result<ServerMessage> read(Deadline deadline) {
    if (broken) return fail(codes::kConnectionLost);
    // Only one read may be active on the stream, so a read left over from an earlier time-out is
    // waited for instead of starting another.
    if (!reading) {
      reading = true;
      read_done = false;
      ws.async_read(buffer, [this](beast::error_code e, std::size_t) {
        read_ec = e;
        read_done = true;
      });
    }
    // `reading` stays true here, which is how the next call knows that a read is pending.
    if (!run_until(read_done, deadline)) return fail(wc::codes::kTimeout);
    reading = false;
    if (read_ec) {
      broken = true;
      return fail(codes::kConnectionLost, read_ec.message());
    }
    auto data = buffer.cdata();
    Result<ServerMessage> message = fail(codes::kProtocolError);
    if (ws.got_text()) {
      message = parse_server_text({static_cast<const char*>(data.data()), data.size()});
    } else if (auto binary = parse_server_binary({static_cast<const std::uint8_t*>(data.data()), data.size()})) {
      message = ServerMessage(std::move(*binary));
    }
    // Parsing works on a view into the buffer, so the bytes are released only afterwards. They are
    // released for unparsable messages too, or the next message would be appended to them.
    buffer.consume(buffer.size());
    return message;
  }

  SessionInfo session;
  asio::io_context io;
  websocket::stream<beast::tcp_stream, false> ws;  // no permessage-deflate on a local socket
  beast::flat_buffer buffer;
  bool reading = false;
  bool read_done = false;
  beast::error_code read_ec;
  bool broken = false;
  std::deque<EventMessage> events;
  std::uint32_t next_id = 1;
};

CommandClient::CommandClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CommandClient::CommandClient(CommandClient&&) noexcept = default;
CommandClient& CommandClient::operator=(CommandClient&&) noexcept = default;

CommandClient::~CommandClient() {
  // A moved-from client has no Impl, and a broken connection cannot carry a closing handshake.
  if (!impl_ || impl_->broken) return;
  bool done = false;
  impl_->ws.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
  impl_->run_until(done, SteadyClock::now() + std::chrono::milliseconds(200));
}

Result<CommandClient> CommandClient::connect(const std::filesystem::path& session_file,
                                             std::chrono::milliseconds timeout) {
  auto session = read_session_file(session_file);
  if (!session) return std::unexpected(session.error());
  return connect(*session, timeout);
}

Result<CommandClient> CommandClient::connect(const SessionInfo& session, std::chrono::milliseconds timeout) {
  auto impl = std::make_unique<Impl>(session);
  // One deadline covers both the TCP connection and the handshake.
  auto deadline = SteadyClock::now() + timeout;
  bool done = false;
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), session.port);
  beast::get_lowest_layer(impl->ws).async_connect(endpoint, [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  if (!impl->run_until(done, deadline)) return fail(wc::codes::kTimeout, "connect");
  if (ec) return fail(codes::kNoRunningInstance, "127.0.0.1:" + std::to_string(session.port) + ": " + ec.message());

  // Limits the handshake but sets no idle time-out and no pings: the io_context stands still
  // between calls, however long the caller pauses.
  impl->ws.set_option(websocket::stream_base::timeout{timeout, websocket::stream_base::none(), false});
  // The decorator edits the upgrade request, so it must be set before the handshake starts.
  impl->ws.set_option(websocket::stream_base::decorator([token = session.token](websocket::request_type& req) {
    req.set(http::field::authorization, "Bearer " + token);
  }));
  impl->ws.read_message_max(std::size_t{256} << 20);
  done = false;
  websocket::response_type response;
  impl->ws.async_handshake(response, "127.0.0.1:" + std::to_string(session.port), "/ipc/client",
                           [&](beast::error_code e) {
                             ec = e;
                             done = true;
                           });
  if (!impl->run_until(done, deadline)) return fail(wc::codes::kTimeout, "handshake");
  if (ec)
    return fail(codes::kConnectFailed,
                ec.message() + (response.result_int() ? " (HTTP " + std::to_string(response.result_int()) + ")" : ""));
  return CommandClient(std::move(impl));
}

Result<Answer> CommandClient::invoke(std::string_view command, const nlohmann::json& args, Timeout timeout) {
  // Taken before the write, so time spent sending counts against the wait for the answer.
  auto deadline = deadline_after(timeout);
  const std::uint32_t id = impl_->next_id++;
  if (auto sent = impl_->write(invoke_text(id, command, args)); !sent) return std::unexpected(sent.error());
  for (;;) {
    auto message = impl_->read(deadline);
    if (!message) {
      if (message.error().code == codes::kProtocolError) continue;
      return std::unexpected(message.error());
    }
    if (auto* event = std::get_if<EventMessage>(&*message)) {
      impl_->events.push_back(std::move(*event));
      continue;
    }
    auto& result = std::get<ResultMessage>(*message);
    // A result with another number answers an earlier invoke that timed out, so it is dropped.
    if (result.id == id) return std::move(result.answer);
  }
}

Result<EventMessage> CommandClient::next_event(Timeout timeout) {
  // Events queued by invoke come first, in order of arrival, and are handed out even if the
  // connection has since broken.
  if (!impl_->events.empty()) {
    auto event = std::move(impl_->events.front());
    impl_->events.pop_front();
    return event;
  }
  auto deadline = deadline_after(timeout);
  for (;;) {
    auto message = impl_->read(deadline);
    if (!message) {
      if (message.error().code == codes::kProtocolError) continue;
      return std::unexpected(message.error());
    }
    // Results met here are late answers to invokes that timed out; nobody waits for them any more.
    if (auto* event = std::get_if<EventMessage>(&*message)) return std::move(*event);
  }
}

// Uses a separate HTTP connection, so it needs only the session data and leaves the WebSocket and
// its pending read alone.
Result<std::string> CommandClient::boot_url(std::string_view label, std::chrono::milliseconds timeout) {
  return request_boot_url(impl_->session, label, timeout);
}

std::uint16_t CommandClient::port() const { return impl_->session.port; }

}  // namespace wc::shell
