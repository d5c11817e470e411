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

namespace wc::broadcast {

inline constexpr std::chrono::seconds kProbeTimeLimit{12};

// The probe of `stream_url` under `limit` on `clock`: offline when the limit passes first,
// the transfers then ended through their stop token.
ProbeOutcome probe_station(std::string_view stream_url, Clock& clock, Clock::Duration limit = kProbeTimeLimit,
                           std::stop_token stop = {});

}  // namespace wc::broadcast
