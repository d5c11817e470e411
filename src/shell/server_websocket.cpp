// The shell server's WebSockets: the admission rules of each socket, then commands in and
// answers and events out.
#include <spdlog/spdlog.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "shell/server_connection.hpp"
#include "shell/socket_messages.hpp"

namespace wc::shell::server_detail {
namespace {

constexpr std::size_t kKeptReadBuffer = std::size_t{1} << 20;

struct Subscription {
  EventHub& hub;
  EventHub::ListenerId id;
  ~Subscription() { hub.unlisten(id); }
};

void send_answer(Outbox& outbox, std::uint32_t id, Answer answer) {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&answer))
    outbox.send(binary_answer(id, *bytes), true);
  else if (auto* value = std::get_if<JsonText>(&answer))
    outbox.send(answer_text(id, std::move(*value)), false);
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

}  // namespace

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

  // The socket alone goes on: the WebSocket's own timer keeps its time-outs.
  c->ws.emplace(c->http->release_socket());
  c->http.reset();
  // The command client answers pings only while it waits for something, so an idle
  // script would be dropped; on loopback a dead client closes its socket anyway.
  const bool client = label.empty();
  c->ws->set_option(websocket::stream_base::timeout{
      s.options.request_timeout, client ? websocket::stream_base::none() : s.options.websocket_idle_timeout,
      !client});
  c->ws->read_message_max(s.options.message_limit);
  // A large answer (a whole library's tracks) goes out as one frame in one write, not as a
  // thousand 4 KB frames each written on its own.
  c->ws->auto_fragment(false);
  auto [ec] = co_await c->ws->async_accept(req, kTuple);
  if (ec) co_return;
  co_await run_socket(c, label);
}

}  // namespace wc::shell::server_detail
