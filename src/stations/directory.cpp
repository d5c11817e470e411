/*
 * Builds the request addresses of the radio directory, sends them and maps the answers to
 * stations. The lookups compose an address from the configured base and pass it to
 * fetch_directory, the one place that sends a request and decides whether the directory was
 * reached. They wait for the response, so call them where blocking is allowed.
 */
#include "stations/directory.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json_parse.hpp"
#include "core/http_client.hpp"
#include "core/service_urls.hpp"
#include "core/white_space.hpp"

namespace wc::stations {

std::string directory_search_url() { return service_urls().radio_directory + std::string(kDirectorySearchPath); }

std::string encode_query_text(std::string_view text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

// The most clicked stations come first. The offset counts stations, not pages: 40 asks for the
// second page of 40.
std::string station_search_url(std::string_view search_url, std::string_view trimmed_query, std::uint64_t offset) {
  return fmt::format("{}?name={}&limit={}&offset={}&hidebroken=true&order=clickcount&reverse=true", search_url,
                     encode_query_text(trimmed_query), kSearchPageSize, offset);
}

std::string station_random_url(std::string_view search_url, const std::optional<std::string>& genre) {
  std::string url = fmt::format("{}?order=random&limit=1&hidebroken=true", search_url);
  // The genre is sent as given: a leading blank stays part of the tag.
  if (genre && !genre->empty()) url += "&tag=" + encode_query_text(*genre);
  return url;
}

std::string station_lookup_url(std::string_view search_url, std::string_view name) {
  return fmt::format("{}?name={}&limit=1&hidebroken=true&order=clickcount&reverse=true", search_url,
                     encode_query_text(name));
}

DirectoryAnswer fetch_directory(const std::string& url) {
  auto response = shared_http_client().get(url);
  if (!response) return {.reached = false};
  auto parsed = parse_json(response->body);
  if (!parsed || !parsed->is_array()) return {.reached = false};
  const auto& body = *parsed;
  DirectoryAnswer answer;
  answer.stations.reserve(body.size());
  for (const auto& element : body) {
    // An unusable element is skipped without touching reached: three elements with one unusable
    // give two stations, and an empty array still counts as reached.
    if (auto station = station_from_radio_browser(element)) answer.stations.push_back(std::move(*station));
  }
  return answer;
}

std::vector<Station> fetch_radio_browser_stations(const std::string& url) { return fetch_directory(url).stations; }

DirectoryAnswer station_search(std::string_view query, std::uint64_t offset) {
  std::string_view trimmed = trim_white_space(query);
  if (trimmed.empty()) return {};
  return fetch_directory(station_search_url(directory_search_url(), trimmed, offset));
}

DirectoryAnswer station_random(const std::optional<std::string>& genre) {
  auto answer = fetch_directory(station_random_url(directory_search_url(), genre));
  // The limit in the address is only a request; this keeps the list to one station even if more
  // come back.
  if (answer.stations.size() > 1) answer.stations.resize(1);
  return answer;
}

Station default_station(std::string_view stream_url) {
  std::string_view host = stream_url;
  if (auto scheme_end = stream_url.find("//"); scheme_end != std::string_view::npos) {
    host = stream_url.substr(scheme_end + 2);
    host = host.substr(0, host.find('/'));
  }
  Station station;
  station.id = "custom:" + std::string(host);
  station.name = std::string(trim_white_space(kDefaultStationName));
  station.streamUrl = std::string(stream_url);
  return station;
}

DirectoryAnswer station_recommendations(std::string_view default_stream_url) {
  DirectoryAnswer answer{.stations = {default_station(default_stream_url)}};
  auto& list = answer.stations;
  const std::string search_url = directory_search_url();
  for (std::string_view name : kRecommendationNames) {
    auto found = fetch_directory(station_lookup_url(search_url, name));
    // One failed lookup marks the whole answer as not reached, while the stations already found
    // stay and later names are still tried.
    answer.reached = answer.reached && found.reached;
    if (found.stations.empty()) continue;
    bool listed = std::ranges::any_of(list, [&](const Station& s) { return s.id == found.stations.front().id; });
    if (!listed) list.push_back(std::move(found.stations.front()));
  }
  return answer;
}

}  // namespace wc::stations
