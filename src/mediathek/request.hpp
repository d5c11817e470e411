#pragma once
// The one way the Mediathek sources talk to their web services: a request description, sent
// through the shared HTTP client with the Mediathek's user agents, "Accept: application/json"
// and a time-out per request, answered as parsed JSON or one of three failures. The sending
// blocks the calling thread; the commands run it on the blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace wc::mediathek {

inline constexpr std::string_view kProductUserAgent = "WavecaskStudio/1.5.3 (Windows)";
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Safari/605.1.15";
// JSON answers longer than this (announced or as they stream in) are refused unread.
inline constexpr std::uint64_t kMaxJsonBody = 32ull << 20;

struct MtRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
  bool browser_agent = false;
};

MtRequest mediathek_request_new(std::string url);
// A POST of `body` with "Content-Type" appended after any headers already present.
MtRequest mediathek_post_request(std::string url, std::string body, std::string_view content_type);

struct MtHttpFailure {
  enum class Kind { transport, status, decode };
  Kind kind = Kind::transport;
  long status = 0;
  std::string body;  // status failures: the first 2000 bytes, invalid UTF-8 replaced
};

using JsonAnswer = std::expected<nlohmann::json, MtHttpFailure>;
JsonAnswer mediathek_http_request(const MtRequest& request);

// "MT_SERVER: " and the trimmed message ("MT_SERVER" for a blank one), or the code alone.
std::string map_server_error(const Error& error);
Error mt_error(const char* code);
Error mt_server(std::string message);

// A failure of the TVP API: geo-blocking and paid content told by the error body.
Error tvp_map_error(const MtHttpFailure& failure);

// One log line with the detail an error text leaves out (status, body start).
void log_failure(std::string_view source, const MtRequest& request, const MtHttpFailure& failure);

}  // namespace wc::mediathek
