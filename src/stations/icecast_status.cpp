/*
 * Works out where the status page of a stream's server lives, then finds that stream's source and
 * title in the page's parsed document. The address step yields both the page's URL and the stream
 * path that the later lookups match against. The title lookup goes through the source lookup, and
 * the page itself is fetched and parsed by the caller.
 */
#include "stations/icecast_status.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include <charconv>
#include <vector>

namespace wc::stations {

namespace {

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length; ++count) U8_FWD_1(text.data(), i, length);
  return count;
}

// A missing, non-string or empty value comes back as an empty view; otherwise the view points into
// `source`, which must outlive it.
std::string_view non_empty_text(const nlohmann::json& source, const char* key) {
  auto it = source.find(key);
  if (it == source.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

bool source_serves(const nlohmann::json& source, std::string_view path, bool only) {
  if (!source.is_object()) return only;
  std::string_view mount = non_empty_text(source, "mount");
  // Either side may be the longer one: mount "/live" matches path "/radio/live", and mount
  // "/radio/live" matches path "/live".
  bool mount_matches = only || (!mount.empty() && (mount == path || path.ends_with(mount) || mount.ends_with(path)));

  std::string_view listen_url = non_empty_text(source, "listenurl");
  // A bare "/" is left out here, since it would match every listen address that ends in a slash.
  if (!listen_url.empty() && character_count(path) >= 2 && listen_url.size() >= path.size())
    return mount_matches || listen_url.ends_with(path);
  return mount_matches;
}

}  // namespace

std::optional<IcecastStatusAddress> icecast_status_address(std::string_view stream_url) {
  auto parsed = boost::urls::parse_uri(stream_url);
  if (!parsed || parsed->encoded_host().empty()) return std::nullopt;
  boost::urls::url normal(*parsed);
  normal.normalize_scheme();

  std::string url = std::string(normal.scheme()) + "://" + std::string(normal.encoded_host());
  if (std::string_view port = normal.port(); !port.empty()) {
    unsigned number = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc{} || end != port.data() + port.size() || number > 65535) return std::nullopt;
    if (number != boost::urls::default_port(normal.scheme_id())) url += ":" + std::to_string(number);
  }
  url += kIcecastStatusPath;

  std::string path(normal.encoded_path());
  if (path.empty()) path = "/";
  return IcecastStatusAddress{std::move(url), std::move(path)};
}

// The result points into `document`, so it is valid only while that lives unchanged.
const nlohmann::json* icecast_status_source(const nlohmann::json& document, std::string_view stream_path) {
  if (!document.is_object()) return nullptr;
  auto stats = document.find("icestats");
  if (stats == document.end() || !stats->is_object()) return nullptr;
  auto listed = stats->find("source");
  if (listed == stats->end()) return nullptr;

  std::vector<const nlohmann::json*> sources;
  if (listed->is_array()) {
    for (const auto& source : *listed) sources.push_back(&source);
  } else if (listed->is_object()) {
    sources.push_back(&*listed);
  }
  // An array of one counts as a lone source too, so its entry is taken even when its mount
  // differs.
  bool only = sources.size() == 1;
  for (const auto* source : sources)
    if (source_serves(*source, stream_path, only)) return source;
  return nullptr;
}

std::optional<std::string> icecast_status_title(const nlohmann::json& document, std::string_view stream_path) {
  const nlohmann::json* source = icecast_status_source(document, stream_path);
  // A lone source is returned whatever its JSON type, hence the object test.
  if (!source || !source->is_object()) return std::nullopt;
  std::string_view title = non_empty_text(*source, "title");
  if (title.empty()) return std::nullopt;
  return std::string(title);
}

}  // namespace wc::stations
