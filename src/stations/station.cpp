#include "stations/station.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "core/codes.hpp"
#include "core/json_describe.hpp"

namespace wc::stations {
namespace {

using nlohmann::json;

std::unexpected<Error> refuse(std::string message) { return fail(codes::kInvalidValue, std::move(message)); }

std::unexpected<Error> wrong_type(const json& found, std::string_view expected) {
  return refuse(invalid_type_text(found, expected));
}

constexpr std::array<std::string_view, 9> kKeys = {"id",    "name",  "streamUrl", "country", "bitrate",
                                                   "codec", "favicon", "geoLat",  "geoLong"};

Status read_text(const json& value, std::string& out) {
  if (!value.is_string()) return wrong_type(value, "a string");
  out = value.get<std::string>();
  return {};
}

Status read_coordinate(const json& value, std::optional<double>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_number()) return wrong_type(value, "f64");
  out = value.get<double>();
  return {};
}

// One field by its position in the key list.
Status read_field(std::size_t index, const json& value, Station& station) {
  switch (index) {
    case 0:
      return read_text(value, station.id);
    case 1:
      return read_text(value, station.name);
    case 2:
      return read_text(value, station.streamUrl);
    case 3:
      return read_text(value, station.country);
    case 4:
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        station.bitrate = value.get<std::int64_t>();
        return {};
      }
      if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return refuse(invalid_value_text(value, "i64"));
        station.bitrate = static_cast<std::int64_t>(n);
        return {};
      }
      return wrong_type(value, "i64");
    case 5:
      return read_text(value, station.codec);
    case 6:
      if (value.is_null()) {
        station.favicon.reset();
        return {};
      }
      return read_text(value, station.favicon.emplace());
    case 7:
      return read_coordinate(value, station.geoLat);
    default:
      return read_coordinate(value, station.geoLong);
  }
}

nlohmann::ordered_json coordinate(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

}  // namespace

Result<Station> station_from_json(const json& value) {
  Station station;
  if (value.is_object()) {
    std::array<bool, kKeys.size()> seen{};
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (key != kKeys[i]) continue;
        if (auto read = read_field(i, member, station); !read) return std::unexpected(read.error());
        seen[i] = true;
      }
    }
    for (std::size_t i = 0; i < 3; ++i)
      if (!seen[i]) return refuse(fmt::format("missing field `{}`", kKeys[i]));
    return station;
  }
  if (value.is_array()) {
    const auto count = value.size();
    for (std::size_t i = 0; i < count && i < kKeys.size(); ++i)
      if (auto read = read_field(i, value[i], station); !read) return std::unexpected(read.error());
    if (count < 3) return refuse(fmt::format("invalid length {}, expected struct Station with 9 elements", count));
    if (count > kKeys.size()) return refuse(fmt::format("invalid length {}, expected fewer elements in array", count));
    return station;
  }
  return wrong_type(value, "struct Station");
}

void to_json(nlohmann::ordered_json& json, const Station& station) {
  json = nlohmann::ordered_json::object();
  json["id"] = station.id;
  json["name"] = station.name;
  json["streamUrl"] = station.streamUrl;
  json["country"] = station.country;
  json["bitrate"] = station.bitrate;
  json["codec"] = station.codec;
  json["favicon"] = station.favicon ? nlohmann::ordered_json(*station.favicon) : nlohmann::ordered_json(nullptr);
  json["geoLat"] = coordinate(station.geoLat);
  json["geoLong"] = coordinate(station.geoLong);
}

}  // namespace wc::stations
