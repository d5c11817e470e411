/*
 * Converts stations between JSON and the Station record, in both directions. The strict reader
 * takes an object or a positional array and stops with a message at the first value it cannot
 * read, and the list reader gives up the whole list on one such element. The directory mapper is
 * lenient instead: it answers none without an id, a name or an address, and leaves other unusable
 * fields at their defaults. Writing goes through one to_json, so single stations and lists share
 * the same key order and null handling. The readers and the mapper are templates because plain and
 * ordered JSON values are different types. Nothing here keeps state between calls.
 */
#include "stations/station.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "core/json_describe.hpp"
#include "core/json_parse.hpp"
#include "core/json_store.hpp"
#include "core/json_strict.hpp"
#include "core/white_space.hpp"

namespace wc {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Fault = std::unexpected<std::string>;

// The position in this table is the field's index everywhere: read_field switches on it, and an
// array form supplies its values in the same order. Reordering or inserting a key means changing
// that switch too.
constexpr std::array<std::string_view, 9> kKeys{"id",    "name",    "streamUrl", "country", "bitrate",
                                                "codec", "favicon", "geoLat",    "geoLong"};
// Works as a count only because the required keys stand first in kKeys.
constexpr std::size_t kRequired = 3;  // id, name, streamUrl

template <class Json>
Fault wrong_type(const Json& found, std::string_view expected) {
  return Fault(invalid_type_text(found, expected));
}

// Null is refused here as a wrong type, so an object may leave out "country" or "codec" but may
// not give them as null.
template <class Json>
std::expected<void, std::string> read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return wrong_type(v, "a string");
  out = v.template get<std::string>();
  return {};
}

// Null and an absent key both end as no value; any other non-text is an error.
template <class Json>
std::expected<void, std::string> read_optional_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return wrong_type(v, "a string");
  out = v.template get<std::string>();
  return {};
}

// The sign is not checked, so -5 is accepted, while 1.5 or "128" is a type error.
template <class Json>
std::expected<void, std::string> read_bitrate(const Json& v, std::int64_t& out) {
  // The JSON library also reports unsigned numbers as integers, so this test must come first.
  // Otherwise 9223372036854775808, one above the int64 maximum, would be converted below without
  // the range check.
  if (v.is_number_unsigned()) {
    auto n = v.template get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Fault(invalid_value_text(v, "int64"));
    out = static_cast<std::int64_t>(n);
    return {};
  }
  if (v.is_number_integer()) {
    out = v.template get<std::int64_t>();
    return {};
  }
  return wrong_type(v, "int64");
}

// Integers are accepted as well, so 48 is read as 48.0; a number given as text is not, unlike in
// directory_coordinate.
template <class Json>
std::expected<void, std::string> read_coordinate(const Json& v, std::optional<double>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_number()) return wrong_type(v, "float64");
  out = v.template get<double>();
  return {};
}

// The index must be below kKeys.size(); the default branch stands for the last key, "geoLong". On
// failure the station may be partly filled, and the caller drops it.
template <class Json>
std::expected<void, std::string> read_field(Station& s, std::size_t index, const Json& v) {
  switch (index) {
    case 0: return read_text(v, s.id);
    case 1: return read_text(v, s.name);
    case 2: return read_text(v, s.streamUrl);
    case 3: return read_text(v, s.country);
    case 4: return read_bitrate(v, s.bitrate);
    case 5: return read_text(v, s.codec);
    case 6: return read_optional_text(v, s.favicon);
    case 7: return read_coordinate(v, s.geoLat);
    default: return read_coordinate(v, s.geoLong);
  }
}

template <class Json>
StationRead read_station_value(const Json& value) {
  Station station;
  if (value.is_object()) {
    // A parsed object holds each key once; texts with a key given twice are refused by
    // parse_json_refusing_duplicates before they get here.
    std::array<bool, kKeys.size()> seen{};
    for (const auto& [key, member] : value.items()) {
      auto at = std::ranges::find(kKeys, key);
      // An unknown key is skipped before its value is looked at, so extra members of any form do
      // no harm.
      if (at == kKeys.end()) continue;
      auto index = static_cast<std::size_t>(at - kKeys.begin());
      seen[index] = true;
      if (auto read = read_field(station, index, member); !read) return Fault(read.error());
    }
    // Checked after all members are read, so a wrong type is reported ahead of a missing field.
    // Only the first missing key in table order is named.
    for (std::size_t i = 0; i < kRequired; ++i)
      if (!seen[i]) return Fault(fmt::format("missing field `{}`", kKeys[i]));
    return station;
  }
  if (value.is_array()) {
    const std::size_t count = value.size();
    // Values are read before the length is judged: [1] complains about the type of the 1, while
    // ["a"] gets as far as the length message. The bound keeps a tenth value from reaching
    // read_field.
    for (std::size_t i = 0; i < std::min(count, kKeys.size()); ++i)
      if (auto read = read_field(station, i, value[i]); !read) return Fault(read.error());
    if (count < kRequired)
      return Fault(fmt::format("invalid length {}, expected struct Station with {} elements", count, kKeys.size()));
    if (count > kKeys.size()) return Fault(fmt::format("invalid length {}, expected fewer elements in array", count));
    return station;
  }
  return wrong_type(value, "struct Station");
}

// JSON has no notation for infinity or NaN, so to_json passes coordinates through here and writes
// null for them.
std::optional<double> finite(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

// The directory sends coordinates as numbers or as texts; a text must be a number as a
// whole, with no blanks around it: an optional sign, digits with an optional fraction and
// exponent, or inf, infinity and nan (not the "nan(...)" form the C library also takes).
template <class Json>
std::optional<double> directory_coordinate(const Json& v) {
  if (v.is_number()) return v.template get<double>();
  if (!v.is_string()) return std::nullopt;
  const auto& text = v.template get_ref<const typename Json::string_t&>();
  std::string_view digits = text;
  // std::from_chars takes a leading minus but no plus, so one plus is removed by hand. The second
  // test is needed because "+-5" would otherwise be left as "-5" and read as a number.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('+') || digits.starts_with('-')) return std::nullopt;
  }
  if (digits.empty() || digits.find('(') != std::string_view::npos) return std::nullopt;
  double parsed = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  // Both tests are needed: "1e999" is out of range and sets the error code, while "48.1x" parses
  // but stops before the end.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return parsed;
}

// The pointer refers into the object and is valid only while that object lives unchanged.
template <class Json>
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Accepts the null pointer that member gives for an absent key, so the two can be chained. Text
// made only of blanks counts as non-empty.
template <class Json>
std::optional<std::string> non_empty_text(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  auto text = v->template get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

template <class Json>
std::optional<Station> map_directory_station(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Station station;
  auto id = non_empty_text(member(value, "stationuuid"));
  if (!id) return std::nullopt;
  station.id = std::move(*id);

  const Json* name = member(value, "name");
  if (!name || !name->is_string()) return std::nullopt;
  station.name = std::string(trim_white_space(name->template get_ref<const typename Json::string_t&>()));
  if (station.name.empty()) return std::nullopt;

  // An empty or non-text "url_resolved" also falls through to "url", not just an absent one.
  auto url = non_empty_text(member(value, "url_resolved"));
  if (!url) url = non_empty_text(member(value, "url"));
  if (!url) return std::nullopt;
  station.streamUrl = std::move(*url);

  station.favicon = non_empty_text(member(value, "favicon"));
  if (const Json* country = member(value, "country"); country && country->is_string())
    station.country = country->template get<std::string>();
  if (const Json* bitrate = member(value, "bitrate"); bitrate && bitrate->is_number_integer()) {
    // A negative number is never stored as unsigned and always fits, so it skips the comparison,
    // where reading it as uint64 would turn it into a huge value. An unsigned number above the
    // int64 maximum leaves the bitrate at 0.
    if (!bitrate->is_number_unsigned() ||
        bitrate->template get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      station.bitrate = bitrate->template get<std::int64_t>();
  }
  if (const Json* codec = member(value, "codec"); codec && codec->is_string())
    station.codec = codec->template get<std::string>();
  if (const Json* lat = member(value, "geo_lat")) station.geoLat = directory_coordinate(*lat);
  if (const Json* lon = member(value, "geo_long")) station.geoLong = directory_coordinate(*lon);
  return station;
}

}  // namespace

StationRead station_from_json_value(const json& value) { return read_station_value(value); }
StationRead station_from_json_value(const ordered_json& value) { return read_station_value(value); }

// Duplicate keys have to be caught while parsing, because the parsed object no longer shows that a
// key came twice.
StationRead station_from_json_text(std::string_view text) {
  auto parsed = parse_json_refusing_duplicates(text);
  if (!parsed) return Fault(parsed.error());
  return station_from_json_value(*parsed);
}

std::expected<std::vector<Station>, std::string> station_list_from_json_text(std::string_view text) {
  auto parsed = parse_json_refusing_duplicates(text);
  if (!parsed) return Fault(parsed.error());
  if (!parsed->is_array()) return wrong_type(*parsed, "a sequence");
  std::vector<Station> stations;
  stations.reserve(parsed->size());
  for (const auto& element : *parsed) {
    auto station = station_from_json_value(element);
    if (!station) return Fault(station.error());
    stations.push_back(std::move(*station));
  }
  return stations;
}

// The ordered object keeps insertion order, so the order of these assignments is the order of the
// keys in the text.
void to_json(ordered_json& out, const Station& s) {
  out = ordered_json::object();
  out["id"] = s.id;
  out["name"] = s.name;
  out["streamUrl"] = s.streamUrl;
  out["country"] = s.country;
  out["bitrate"] = s.bitrate;
  out["codec"] = s.codec;
  // An absent favicon is written as null rather than left out; read_optional_text turns that null
  // back into no value.
  out["favicon"] = s.favicon ? ordered_json(*s.favicon) : ordered_json(nullptr);
  auto lat = finite(s.geoLat);
  auto lon = finite(s.geoLong);
  out["geoLat"] = lat ? ordered_json(*lat) : ordered_json(nullptr);
  out["geoLong"] = lon ? ordered_json(*lon) : ordered_json(nullptr);
}

ordered_json station_json(const Station& station) {
  ordered_json out;
  to_json(out, station);
  return out;
}

ordered_json station_list_json(std::span<const Station> stations) {
  ordered_json out = ordered_json::array();
  for (const auto& station : stations) out.push_back(station_json(station));
  return out;
}

std::string serialize_station(const Station& station) { return compact_json(station_json(station)); }

std::string serialize_station_list(std::span<const Station> stations) {
  return compact_json(station_list_json(stations));
}

std::optional<Station> station_from_radio_browser(const json& value) { return map_directory_station(value); }
std::optional<Station> station_from_radio_browser(const ordered_json& value) { return map_directory_station(value); }

}  // namespace wc
