#include "mediathek/request.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "mediathek/codes.hpp"

namespace wc::mediathek {

MtRequest mediathek_request_new(std::string url) {
  MtRequest request;
  request.url = std::move(url);
  return request;
}

MtRequest mediathek_post_request(std::string url, std::string body, std::string_view content_type) {
  MtRequest request = mediathek_request_new(std::move(url));
  request.method = "POST";
  request.body = std::move(body);
  request.headers.emplace_back("Content-Type", std::string(content_type));
  return request;
}

JsonAnswer mediathek_http_request(const MtRequest& request) {
  HttpRequest http;
  http.method = request.method;
  http.url = request.url;
  http.headers.add("User-Agent", std::string(request.browser_agent ? kBrowserUserAgent : kProductUserAgent));
  http.headers.add("Accept", "application/json");
  for (const auto& [name, value] : request.headers) http.headers.add(name, value);
  if (request.body) http.body = *request.body;
  http.timeout = request.timeout;

  std::string body;
  bool too_long = false;
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](const HttpResponseHead& head) {
    auto announced = head.content_length();
    too_long = announced && *announced > kMaxJsonBody;
    return !too_long;
  };
  handlers.on_data = [&](std::string_view piece) {
    if (body.size() + piece.size() > kMaxJsonBody) {
      too_long = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  auto head = shared_http_client().perform_streaming(http, handlers);
  if (!head || too_long) return std::unexpected(MtHttpFailure{});
  if (head->status < 200 || head->status > 299) {
    if (body.size() > 2000) body.resize(2000);
    return std::unexpected(MtHttpFailure{MtHttpFailure::Kind::status, head->status, valid_utf8(body)});
  }
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(MtHttpFailure{MtHttpFailure::Kind::decode, head->status, {}});
  return parsed;
}

Error mt_error(const char* code) { return Error{code, {}}; }
Error mt_server(std::string message) { return Error{codes::kServer, std::move(message)}; }

std::string map_server_error(const Error& error) {
  if (error.code != codes::kServer) return error.code;
  auto message = trim_white_space(error.detail);
  return message.empty() ? std::string(codes::kServer) : std::string(codes::kServer) + ": " + std::string(message);
}

Error tvp_map_error(const MtHttpFailure& failure) {
  if (failure.kind != MtHttpFailure::Kind::status) return mt_error(codes::kBadResponse);
  const auto body = unicode_upper(failure.body);
  auto has = [&](std::string_view word) { return body.find(word) != std::string::npos; };
  if (has("GEOIP") || has("GEO_")) return mt_error(codes::kGeoBlocked);
  if (has("NOT_PAID") || has("LOGIN") || has("PAYMENT") || has("SUBSCRI")) return mt_error(codes::kUnavailable);
  if (failure.status == 401 || failure.status == 403 || failure.status == 404 || failure.status == 410)
    return mt_error(codes::kUnavailable);
  return mt_server("TVP HTTP " + std::to_string(failure.status));
}

void log_failure(std::string_view source, const MtRequest& request, const MtHttpFailure& failure) {
  // Archive queries run to kilobytes; the start names the request well enough.
  const std::string_view url = std::string_view(request.url).substr(0, 160);
  switch (failure.kind) {
    case MtHttpFailure::Kind::transport:
      spdlog::warn("mediathek {}: {} {} failed or was too long", source, request.method, url);
      break;
    case MtHttpFailure::Kind::status:
      spdlog::warn("mediathek {}: {} {} answered HTTP {}: {}", source, request.method, url, failure.status,
                   failure.body.substr(0, 200));
      break;
    case MtHttpFailure::Kind::decode:
      spdlog::warn("mediathek {}: {} {} answered no JSON", source, request.method, url);
      break;
  }
}

}  // namespace wc::mediathek
