#pragma once
// The public radio directory: its search address, the query rules, and the three lookups
// the front end asks for (search by name, one random station, the short list of
// recommendations). Every lookup is one GET on the shared HTTP client; any failure gives
// no stations, never an error, and says beside them that the directory was not reached.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stations/station.hpp"

namespace wc::stations {

inline constexpr std::string_view kDirectorySearchPath = "/json/stations/search";
inline constexpr std::uint64_t kSearchPageSize = 40;

// The built-in first recommendation. Its stream address is a setting of the composition
// root (StationServices); this is the value it starts with.
inline constexpr std::string_view kDefaultStationName = "Steel Radio";
inline constexpr std::string_view kDefaultStationStreamUrl = "https://stream.laut.fm/steelradio";
// Names looked up in the directory, each adding its best match after the default station.
inline constexpr std::string_view kRecommendationNames[] = {"i love radio - hip hop turnup"};

// The directory's base (service_urls().radio_directory) followed by kDirectorySearchPath.
std::string directory_search_url();

// UTF-8 bytes percent-encoded with upper-case digits; only ASCII letters, digits and
// "-", ".", "_", "~" stay as they are (a blank is "%20", never "+").
std::string encode_query_text(std::string_view text);

// The request addresses, in the directory's parameter order.
std::string station_search_url(std::string_view search_url, std::string_view trimmed_query, std::uint64_t offset);
std::string station_random_url(std::string_view search_url, const std::optional<std::string>& genre);
std::string station_lookup_url(std::string_view search_url, std::string_view name);

// The stations of one directory request, and whether the directory answered with a station
// list at all: no connection, a time-out or an answer that is not a JSON array leave
// `reached` false, so that a caller can tell "not reached" from "nothing found".
struct DirectoryAnswer {
  std::vector<Station> stations;
  bool reached = true;
};

// GET of `url`; the elements of a JSON array answer mapped with station_from_radio_browser,
// those without a usable id, name or stream address left out. Whatever else happens (no
// connection, time-out, not JSON, not an array): no stations, not reached. The status is
// not looked at.
DirectoryAnswer fetch_directory(const std::string& url);
std::vector<Station> fetch_radio_browser_stations(const std::string& url);

// Up to 40 stations whose name matches the trimmed query, from `offset`; a blank query
// asks nothing and gives none (reached: nothing was asked).
DirectoryAnswer station_search(std::string_view query, std::uint64_t offset);
// One random station that is not broken, of the genre tag when one is given and not empty
// (at most one in the list).
DirectoryAnswer station_random(const std::optional<std::string>& genre);

// "custom:" and the host part of the address (the text between "//" and the next "/").
Station default_station(std::string_view stream_url);
// The default station, then the best match of each lookup name unless its id is listed; not
// reached when a lookup did not reach the directory (the default station is still there).
DirectoryAnswer station_recommendations(std::string_view default_stream_url = kDefaultStationStreamUrl);

}  // namespace wc::stations
