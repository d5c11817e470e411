#pragma once
// The recording task: resolves the station's address, connects, follows playlists, reads
// plain streams directly and HLS streams through FFmpeg, feeds the containers and the
// splitter, reconnects with a back-off, and at its end finalises the last track.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "radio/context.hpp"
#include "radio/session.hpp"

namespace wc::radio {

inline constexpr std::string_view kRecorderUserAgent = "Mozilla/5.0 Wavecask/1.0";
inline constexpr std::string_view kWinampUserAgent = "WinampMPEG/5.0";
inline constexpr auto kStreamDeadline = std::chrono::seconds(30);

// Runs the whole task on the calling thread (a thread of its own per session). Ends when the
// session's stop is requested or the task gives up; the last track is finalised before it
// returns, and `on_end` (the registry's clean-up for origin 0) runs last.
void record_station(const ContextPtr& ctx, const SessionPtr& session);

// Starts `record_station` on a thread of its own ("aufnahme").
void spawn_record_station(const ContextPtr& ctx, const SessionPtr& session);

// The station's client: invalid certificates accepted when its options say so; 10 s to
// connect, no total or read time-out (the task's own deadlines limit a stream).
HttpClient station_http_client(std::string_view station_id);

// Lower-cased text after the last "." of the last path segment; empty when none.
std::string url_path_extension(std::string_view url);
bool is_playlist_url(std::string_view url);  // "pls", "m3u"
bool is_hls_url(std::string_view url);       // "m3u8"
// The first stream address of a PLS or M3U text.
std::optional<std::string> first_stream_url(std::string_view text);

enum class WaitResult { proceed, give_up };
// 2 s, 4 s, then 5 s, on the context's clock; gives up after 13 waits in a row unless
// `planned_end` lies ahead, and at once when the stop is requested (also during the wait).
WaitResult reconnect_wait(const RadioContext& ctx, std::uint32_t& attempts, std::optional<std::int64_t> planned_end,
                          std::stop_token stop);

}  // namespace wc::radio
