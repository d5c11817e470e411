#include "shell/command_client_boot.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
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

// Each step ends in the stream's own time-out when the deadline passes first.
std::unexpected<Error> step_failed(beast::error_code ec, const char* step, std::string_view failure_code) {
  if (ec == beast::error::timeout) return fail(wc::codes::kTimeout, step);
  return fail(std::string(failure_code), ec.message());
}

}  // namespace

Result<std::string> request_boot_url(const SessionInfo& session, std::string_view label,
                                     std::chrono::milliseconds timeout) {
  const std::string host = "127.0.0.1:" + std::to_string(session.port);
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(timeout);
  beast::error_code ec;

  stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), session.port),
                       [&](beast::error_code e) { ec = e; });
  io.run();
  if (ec) return step_failed(ec, "connect", codes::kNoRunningInstance);

  http::request<http::string_body> req{http::verb::post, "/__client/boot", 11};
  req.set(http::field::host, host);
  req.set(http::field::authorization, "Bearer " + session.token);
  req.set(http::field::content_type, "application/json");
  req.body() = dump_json(nlohmann::json{{"label", label}});
  req.prepare_payload();
  req.keep_alive(false);
  http::async_write(stream, req, [&](beast::error_code e, std::size_t) { ec = e; });
  io.restart();
  io.run();
  if (ec) return step_failed(ec, "request", codes::kConnectionLost);

  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::async_read(stream, buffer, res, [&](beast::error_code e, std::size_t) { ec = e; });
  io.restart();
  io.run();
  if (ec) return step_failed(ec, "answer", codes::kConnectionLost);
  if (res.result() != http::status::ok)
    return fail(codes::kConnectFailed, "HTTP " + std::to_string(res.result_int()));
  auto parsed = parse_json(res.body());
  auto body = parsed ? std::move(*parsed) : nlohmann::json();
  if (!body.is_object() || !body.contains("url") || !body["url"].is_string())
    return fail(codes::kProtocolError, "bad boot answer");
  return "http://" + host + body["url"].get<std::string>();
}

}  // namespace wc::shell
