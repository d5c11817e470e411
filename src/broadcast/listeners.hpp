#pragma once
// Listener counts as stream servers publish them beside the stream.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace wc::broadcast {

inline constexpr std::int64_t kLargestListenerCount = 50'000'000;

// A count as a status document gives it: a non-negative integer, an integral non-negative
// number or a decimal text; none for anything else or a count above the plausible.
std::optional<std::int64_t> read_listener_count(const nlohmann::json& value);

// The listeners of the stream's source on its server's Icecast status document; none when
// the page cannot be had, is a stream rather than a page, or names no plausible count.
std::optional<std::int64_t> icecast_listener_count(std::string_view stream_url);

}  // namespace wc::broadcast
