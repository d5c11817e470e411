#pragma once
// The text of playlist files (M3U, PLS, HLS) that the recorder and the retro buffer read
// before they connect to a stream. Addresses come from outside, so only http and https
// are fetched (on every redirect too) and the body is capped.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace wc::stations {

inline constexpr std::string_view kPlaylistUserAgent = "Mozilla/5.0 Wavecask/1.0";
// Playlists are small; an address that keeps sending past this is a stream, not a list.
inline constexpr std::uint64_t kPlaylistMaxBytes = 1 << 20;

// GET on the shared HTTP client (its own time-outs apply) with kPlaylistUserAgent; the
// whole body as text, invalid UTF-8 replaced by U+FFFD. None when the request fails, is
// cancelled, or the body is longer than kPlaylistMaxBytes. The status is not looked at:
// an error page comes back as text.
std::optional<std::string> fetch_playlist_text(std::string_view url, std::stop_token cancel = {});

// `bytes` as UTF-8 text, each ill-formed sequence replaced by U+FFFD. For the capped
// bodies read here: texts must stay below 2 GiB.
std::string utf8_lossy(std::string_view bytes);

}  // namespace wc::stations
