#include "shell/command_client_boot.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

#include "core/codes.hpp"
#include "core/json_parse.hpp"
#include "shell/codes.hpp"
#include "shell/socket_messages.hpp"

namespace wc::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The request's steps on a plain socket under one deadline: a step still running when it
// passes is cancelled (the socket closed) and reported as a time-out. The socket needs no
// timers of its own, which keeps Beast's timed stream out of this unit.
class DeadlineRunner {
 public:
  DeadlineRunner(asio::io_context& io, tcp::socket& socket, std::chrono::milliseconds timeout)
      : io_(io), socket_(socket), deadline_(std::chrono::steady_clock::now() + timeout) {}

  // Runs the started step to its end; false when the deadline ended it.
  bool run() {
    io_.restart();
    io_.run_until(deadline_);
    if (io_.stopped()) return true;
    beast::error_code ignored;
    socket_.close(ignored);
    io_.run();
    return false;
  }

 private:
  asio::io_context& io_;
  tcp::socket& socket_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

Result<std::string> request_boot_url(const SessionInfo& session, std::string_view label,
                                     std::chrono::milliseconds timeout) {
  const std::string host = "127.0.0.1:" + std::to_string(session.port);
  asio::io_context io;
  tcp::socket socket(io);
  DeadlineRunner runner(io, socket, timeout);
  beast::error_code ec;

  socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), session.port),
                       [&](beast::error_code e) { ec = e; });
  if (!runner.run()) return fail(wc::codes::kTimeout, "connect");
  if (ec) return fail(codes::kNoRunningInstance, ec.message());

  http::request<http::string_body> req{http::verb::post, "/__client/boot", 11};
  req.set(http::field::host, host);
  req.set(http::field::authorization, "Bearer " + session.token);
  req.set(http::field::content_type, "application/json");
  req.body() = dump_json(nlohmann::json{{"label", label}});
  req.prepare_payload();
  req.keep_alive(false);
  http::async_write(socket, req, [&](beast::error_code e, std::size_t) { ec = e; });
  if (!runner.run()) return fail(wc::codes::kTimeout, "request");
  if (ec) return fail(codes::kConnectionLost, ec.message());

  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::async_read(socket, buffer, res, [&](beast::error_code e, std::size_t) { ec = e; });
  if (!runner.run()) return fail(wc::codes::kTimeout, "answer");
  if (ec) return fail(codes::kConnectionLost, ec.message());
  if (res.result() != http::status::ok)
    return fail(codes::kConnectFailed, "HTTP " + std::to_string(res.result_int()));
  auto parsed = parse_json(res.body());
  auto body = parsed ? std::move(*parsed) : nlohmann::json();
  if (!body.is_object() || !body.contains("url") || !body["url"].is_string())
    return fail(codes::kProtocolError, "bad boot answer");
  return "http://" + host + body["url"].get<std::string>();
}

}  // namespace wc::shell
