#pragma once
// Listener counts as stream servers publish them beside the stream.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.hpp"

namespace wc::broadcast {

inline constexpr std::int64_t kLargestListenerCount = 50'000'000;

// A count as a status document gives it: a non-negative integer, an integral non-negative
// number or a decimal text; none for anything else or a count above the plausible.
std::optional<std::int64_t> read_listener_count(const nlohmann::json& value);

// The listeners of the stream's source on its server's Icecast status document; none when
// the page cannot be had, is a stream rather than a page, or names no plausible count.
std::optional<std::int64_t> icecast_listener_count(std::string_view stream_url);

// The first plausible count of the stream's server, asked in order: the Icecast document,
// the SHOUTcast statistics page (JSON, else XML) and the SHOUTcast "/7.html" summary, the
// latter two for the stream number the address names ("sid=" in the query, else
// "/stream/<n>/" in the path, else 1).
std::optional<std::int64_t> server_listener_count(std::string_view stream_url);

// One listener poll of a stream: its own server first, then, when that names no count, the
// server the stream address redirects to (the answer's head awaited 8 s on `clock`).
std::optional<std::int64_t> poll_listener_count(std::string_view stream_url, Clock& clock);

}  // namespace wc::broadcast
