#pragma once
// The status document of an Icecast server ("/status-json.xsl"): where it lives for a given
// stream, and which of its sources is that stream. Shared by the recorder's title poller and
// the broadcast monitor, which ask the same page of the same server.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace wc::stations {

inline constexpr std::string_view kIcecastStatusPath = "/status-json.xsl";

struct IcecastStatusAddress {
  // scheme://host[:port]/status-json.xsl; the port only when it is not the scheme's default.
  std::string url;
  // The stream address's path, "/" when it has none: what the sources are matched against.
  std::string stream_path;
};

// None when the stream address does not parse or has no host. User name, password, path,
// query and fragment are not carried over.
std::optional<IcecastStatusAddress> icecast_status_address(std::string_view stream_url);

// The "title" of the source in `document` ({"icestats": {"source": [...] or {...}}}) that
// serves `stream_path`, matched by its "mount" or "listenurl" (a lone source always
// matches); none when no source matches or its title is missing or empty.
// The source in `document` that serves `stream_path` (the first match, which may be no
// object); none when no source matches.
const nlohmann::json* icecast_status_source(const nlohmann::json& document, std::string_view stream_path);

std::optional<std::string> icecast_status_title(const nlohmann::json& document, std::string_view stream_path);

}  // namespace wc::stations
