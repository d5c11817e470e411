/*
 * Downloads a playlist through the shared HTTP client and turns its bytes into well-formed UTF-8,
 * whatever encoding the server used.
 */
#include "stations/stream_request.hpp"

#include <unicode/utf8.h>

#include "core/http_client.hpp"

namespace wc::stations {

std::optional<std::string> fetch_playlist_text(std::string_view url, std::stop_token cancel) {
  HttpRequest request;
  request.url = std::string(url);
  request.headers.add("User-Agent", std::string(kPlaylistUserAgent));
  request.max_body_bytes = kPlaylistMaxBytes;
  // Some streaming servers answer "ICY 200 OK" in place of an HTTP status line.
  request.accept_icy_status = true;
  auto response = shared_http_client().perform(request, std::move(cancel));
  // A cut body is dropped whole, as its last address could be incomplete.
  if (!response || response->truncated) return std::nullopt;
  return utf8_lossy(response->body);
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  std::string text;
  text.reserve(bytes.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves `i` past the sequence and makes `c` negative when it is ill-formed: "a\xFF"
    // followed by "b" gives a, U+FFFD, b.
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      text += kReplacement;
    } else {
      text.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return text;
}

}  // namespace wc::stations
