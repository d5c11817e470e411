#pragma once
// One check of one stream: does it answer, does it carry titles, what plays now. Follows
// playlists to level 2, reads the first in-band title within its byte budget and, for
// streams without in-band titles, asks the server's Icecast status page. Every failure is
// an outcome; nothing is reported.
#include <chrono>
#include <stop_token>
#include <string_view>

#include "broadcast/records.hpp"
#include "core/clock.hpp"
#include "core/http_client.hpp"

namespace wc::broadcast {

inline constexpr std::chrono::seconds kProbeTimeLimit{12};
// In-band titles are read only from streams whose interval lies in 1..this.
inline constexpr std::uint64_t kLargestMetadataInterval = 1048576;

// The GET of a stream as the monitor sends it: the agent, in-band titles asked for, any
// type, no compression; "ICY 200 OK" accepted.
HttpRequest monitor_stream_request(std::string_view url, std::string_view agent);

// The "icy-metaint" header of an answer: visible ASCII only, trimmed, unsigned decimal with
// an optional "+"; 0 when missing or invalid.
std::uint64_t icy_metadata_interval(const HttpHeaders& headers);

// The probe of `stream_url` under `limit` on `clock`: offline when the limit passes first,
// the transfers then ended through their stop token.
ProbeOutcome probe_station(std::string_view stream_url, Clock& clock, Clock::Duration limit = kProbeTimeLimit,
                           std::stop_token stop = {});

}  // namespace wc::broadcast
