#include "stations/globe.hpp"

#include <cmath>
#include <optional>
#include <system_error>

#include "core/byte_order_mark.hpp"
#include "core/folders.hpp"
#include "core/json_store.hpp"
#include "stations/directory.hpp"

namespace wc::stations {
namespace {

namespace fs = std::filesystem;

// The cache as written by us; a byte-order mark or any other fault makes it unusable.
std::optional<std::vector<Station>> read_cache(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text || text->starts_with(kByteOrderMark)) return std::nullopt;
  auto stations = station_list_from_json_text(*text);
  if (!stations) return std::nullopt;
  return std::move(*stations);
}

bool cache_is_fresh(const fs::path& path, const Clock& clock) {
  std::error_code error;
  auto written = fs::last_write_time(path, error);
  if (error) return false;
  auto written_at = std::chrono::file_clock::to_sys(written);
  auto now = clock.now();
  return written_at <= now && now - written_at < kGlobeCacheFreshFor;
}

}  // namespace

fs::path globe_stations_path() { return data_dir() / kGlobeStationsFile; }

std::string globe_stations_url() {
  return directory_search_url() + "?has_geo_info=true&hidebroken=true&order=clickcount&reverse=true&limit=3000";
}

bool has_globe_position(const Station& s) {
  if (!s.geoLat || !s.geoLong) return false;
  double lat = *s.geoLat;
  double lon = *s.geoLong;
  if (!(std::abs(lat) <= 90.0) || !(std::abs(lon) <= 180.0)) return false;
  return !(std::abs(lat) < 0.0001 && std::abs(lon) < 0.0001);
}

DirectoryAnswer globe_stations(bool force, Clock& clock) {
  const fs::path path = globe_stations_path();
  if (!force && cache_is_fresh(path, clock)) {
    if (auto cached = read_cache(path); cached && !cached->empty()) return {std::move(*cached)};
  }

  auto fetched = fetch_directory(globe_stations_url());
  std::vector<Station> kept;
  for (auto& station : fetched.stations) {
    if (has_globe_position(station)) kept.push_back(std::move(station));
  }
  if (kept.empty()) return {read_cache(path).value_or(std::vector<Station>{}), fetched.reached};

  // Through the atomic writer, so that a crash mid-write never leaves half a cache; a
  // failed write only costs the next start a fetch.
  (void)write_text_atomic(path, serialize_station_list(kept));
  return {std::move(kept)};
}

}  // namespace wc::stations
