#pragma once
// The one description of a radio station that the whole system passes around: command
// arguments, recording sessions, schedules, stores and events all read and write the JSON
// form here. The radio directory's own field names are mapped in by
// `station_from_radio_browser`.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace wc {

// Fields in declaration order, which is also the JSON key order on writing.
struct Station {
  std::string id;         // "id": the directory's station UUID, or whatever the front end sent
  std::string name;       // "name"
  std::string streamUrl;  // "streamUrl"
  std::string country;    // "country"
  std::int64_t bitrate = 0;  // "bitrate", kbit/s
  std::string codec;         // "codec": "MP3", "AAC", "AAC+", "OGG", "OPUS", "FLAC" or the directory's text
  std::optional<std::string> favicon;  // "favicon": a logo address
  std::optional<double> geoLat;        // "geoLat"
  std::optional<double> geoLong;       // "geoLong"

  bool operator==(const Station&) const = default;
};

// The reader's message on failure, e.g. "missing field `streamUrl`", "duplicate field `id`",
// "invalid type: floating point `1.5`, expected int64" or
// "invalid length 2, expected struct Station with 9 elements".
using StationRead = std::expected<Station, std::string>;

// An object read key by key (unknown keys ignored; "id", "name" and "streamUrl" required),
// or an array of 3 to 9 values in field order, absent trailing values taking their defaults.
StationRead station_from_json_value(const nlohmann::json& value);
StationRead station_from_json_value(const nlohmann::ordered_json& value);

// The command table's reader for `Station` arguments.
inline StationRead read_station(const nlohmann::json& value) { return station_from_json_value(value); }

StationRead station_from_json_text(std::string_view text);
// One JSON array of stations; any element that does not read refuses the whole list.
std::expected<std::vector<Station>, std::string> station_list_from_json_text(std::string_view text);

// All nine keys in order; a latitude or longitude that is not finite is written as null.
void to_json(nlohmann::ordered_json& json, const Station& station);
nlohmann::ordered_json station_json(const Station& station);
nlohmann::ordered_json station_list_json(std::span<const Station> stations);
// Compact JSON text, no white space between tokens.
std::string serialize_station(const Station& station);
std::string serialize_station_list(std::span<const Station> stations);

// One element of the radio directory's answer (also the favourites file's form); none when
// it has no usable "stationuuid", "name" (trimmed) or stream address ("url_resolved", else
// "url"). Every other field falls back to its default when it has the wrong form.
std::optional<Station> station_from_radio_browser(const nlohmann::json& value);
std::optional<Station> station_from_radio_browser(const nlohmann::ordered_json& value);

}  // namespace wc
