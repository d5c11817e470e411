/*
 * Downloads one address into memory through two streaming callbacks: the head decides whether the
 * body is wanted at all, and each piece is measured before it is kept, with the verdict shared in
 * `refused`.
 */
#include "podcasts/fetch.hpp"

#include "core/http_client.hpp"

namespace wc::podcasts {

std::optional<FetchedBody> podcast_fetch(const HttpClient& client, const std::string& url,
                                         std::chrono::milliseconds time_limit, std::uint64_t max_bytes) {
  HttpRequest request;
  request.url = url;
  request.timeout = time_limit;
  FetchedBody fetched;
  bool refused = false;
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](const HttpResponseHead& head) {
    const auto length = head.content_length();
    refused = head.status < 200 || head.status > 299 || (length && *length > max_bytes);
    return !refused;
  };
  handlers.on_data = [&](std::string_view piece) {
    if (fetched.body.size() + piece.size() > max_bytes) {
      refused = true;
      return false;
    }
    fetched.body.append(piece);
    return true;
  };
  auto head = client.perform_streaming(request, handlers);
  // `refused` is tested beside the status because a body stopped for its size may still carry a
  // 2xx head.
  if (!head || refused || head->status < 200 || head->status > 299) return std::nullopt;
  fetched.final_url = head->final_url.empty() ? url : head->final_url;
  return fetched;
}

}  // namespace wc::podcasts
