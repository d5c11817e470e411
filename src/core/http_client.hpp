#pragma once
// Outgoing HTTP(S) for the whole back end: a client is a cheap value holding its
// identity and limits; requests run on the calling thread and reuse that thread's
// pooled connections. HTTP statuses are never errors: only transport failures are.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace wc {

// Header fields in the order they were written or received; names compare
// without regard to letter case, and a name may occur more than once.
struct HttpHeaders {
  std::vector<std::pair<std::string, std::string>> fields;

  void add(std::string name, std::string value);
  // The first field of that name.
  const std::string* find(std::string_view name) const;
  std::string value(std::string_view name) const;  // empty when absent
  bool has(std::string_view name) const { return find(name) != nullptr; }
};

struct HttpRequest {
  std::string method = "GET";  // "HEAD" reads no body
  std::string url;
  HttpHeaders headers;  // a "User-Agent" here replaces the client's
  std::string body;
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // The whole-body form keeps at most this many bytes and then stops reading.
  std::optional<std::uint64_t> max_body_bytes;
  // Shoutcast servers answer "ICY 200 OK" in place of an HTTP status line.
  bool accept_icy_status = false;
  // For stations whose owner chose to accept broken TLS set-ups.
  bool allow_invalid_certs = false;
  // A long-running stream read in gathered pieces: once a piece has arrived, the next read
  // waits this long (a cancel ends the wait), so that what arrives meanwhile comes in one
  // read instead of one wake-up each. A read that fills the receive buffer is followed at
  // once, so a fast body is never held back.
  std::optional<std::chrono::milliseconds> read_gathering;
};

// The final answer's status and header fields, after any redirects.
struct HttpResponseHead {
  long status = 0;
  HttpHeaders headers;
  std::string final_url;

  // The announced body length, when the answer states one.
  std::optional<std::uint64_t> content_length() const;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;
  std::string body;
  std::string final_url;
  // The body was longer than the request's max_body_bytes and was cut there.
  bool truncated = false;
};

// For reading a body piece by piece as it arrives (streams, downloads). Either
// callback may answer false to stop the transfer; that ends it without an error.
struct HttpStreamHandlers {
  std::function<bool(const HttpResponseHead&)> on_headers;  // once, before the body
  std::function<bool(std::string_view piece)> on_data;
};

using Millis = std::chrono::milliseconds;

struct HttpClientSettings {
  std::string user_agent;  // empty: no User-Agent unless the request sets one
  // Longest wait for a connection to be established.
  std::optional<Millis> connect_timeout;
  // Longest wait for the next piece of the answer; restarts with every piece,
  // so a transfer that keeps flowing never runs into it.
  std::optional<Millis> read_timeout;
  // Longest time for a whole request, from connecting to the last body byte.
  std::optional<Millis> total_timeout;
  // Redirects followed before the request fails; 0 hands 3xx answers back as they are.
  int max_redirects = 10;
  bool verify_certificates = true;
  // Refuses plain http, on the first request and on every redirect.
  bool https_only = false;
  // How long an idle pooled connection may be reused.
  std::optional<std::chrono::seconds> idle_connection_lifetime;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings = {}) : settings_(std::move(settings)) {}

  const HttpClientSettings& settings() const { return settings_; }

  // Sends the request and reads the whole body (up to max_body_bytes).
  Result<HttpResponse> perform(const HttpRequest& request, std::stop_token cancel = {}) const;
  Result<HttpResponse> get(std::string url) const;

  // Sends the request and hands the body over piece by piece. Answers the final
  // head once the body has ended or a handler stopped the transfer.
  Result<HttpResponseHead> perform_streaming(const HttpRequest& request, const HttpStreamHandlers& handlers,
                                             std::stop_token cancel = {}) const;

 private:
  HttpClientSettings settings_;
};

// Checks the settings (a User-Agent must be a valid header value) and the
// network library's set-up.
Result<HttpClient> build_http_client(HttpClientSettings settings);

// Whether an address from outside starts with "http://" or "https://" (letter case ignored):
// the only addresses this application fetches.
bool is_web_address(std::string_view address);

inline constexpr std::string_view kSharedUserAgent = "Wavecask/1.0";
inline constexpr std::string_view kPodcastAppUserAgent = "WavecaskStudio/1.5.3 (Windows)";
inline constexpr std::string_view kPodcastBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

HttpClientSettings shared_client_settings();
HttpClientSettings podcast_client_settings(std::string user_agent);

// The process-wide client nearly every subsystem uses: "Wavecask/1.0", 20 s per
// request, up to 10 redirects.
const HttpClient& shared_http_client();
// 15 s to connect, 60 s read gap, no total limit, up to 20 redirects; the shared
// client when the user agent is unusable.
HttpClient build_podcast_http_client(std::string_view user_agent);
const HttpClient& podcast_app_client_init();
const HttpClient& podcast_browser_client_init();

}  // namespace wc
