#pragma once
// Probing a stream before it is saved or recorded: one GET with "Icy-MetaData: 1", the
// headers and at most about 64 KiB of body, then the connection is dropped. Best effort:
// every failure answers "nothing known", never an error. The broadcast monitor builds its
// own probe requests on probe_http_client.
#include <chrono>
#include <cstddef>
#include <string_view>

#include "core/clock.hpp"
#include "core/http_client.hpp"
#include "stations/probe_rules.hpp"

namespace wc::stations {

inline constexpr std::size_t kProbeBodyBytes = 65536;
// Counted on the probe's clock from the moment the headers were handled.
inline constexpr std::chrono::seconds kProbeBodyTime{4};
inline constexpr std::chrono::seconds kProbeChunkWait{3};

// "Wavecask/1.0", 6 s to connect, 8 s for the whole request, up to 10 redirects; only
// http and https, on the first request and on every redirect.
HttpClientSettings probe_client_settings();
// A new client per probe; the shared client when one cannot be built.
HttpClient probe_http_client();

// The GET every probe sends: "Icy-MetaData: 1", "Accept-Encoding: identity", and an
// "ICY 200 OK" status line accepted.
HttpRequest probe_request(std::string_view url);

// True when the answer's head has an "icy-metaint" field, whatever its value or the status;
// false when the request fails. The body is never read.
bool station_check_icy(std::string_view url);

// Depth 0 follows one M3U or PLS entry (depth 1 answers what its headers gave); HLS
// playlists are read at either depth. The body wait limits run on `clock`.
ProbeResult probe_stream(std::string_view url, int depth = 0, Clock& clock = system_clock());

}  // namespace wc::stations
