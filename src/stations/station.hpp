#pragma once
// One radio station, the record every subsystem passes around: command arguments, the
// station stores, recording sessions, schedules, events. Its JSON form keeps the nine keys
// in declaration order.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace wc::stations {

struct Station {
  std::string id;  // compared for equality only, never interpreted
  std::string name;
  std::string streamUrl;
  std::string country;
  std::int64_t bitrate = 0;  // kbit/s
  std::string codec;
  std::optional<std::string> favicon;  // a logo URL
  std::optional<double> geoLat;
  std::optional<double> geoLong;
};

// An object ("id", "name" and "streamUrl" required, other keys ignored) or an array of 3 to
// 9 values in key order. Fails with INVALID_VALUE whose detail is the reader's message:
// "missing field `streamUrl`", "invalid type: null, expected a string", ...
Result<Station> station_from_json(const nlohmann::json& value);

// All nine keys; a coordinate that is not finite is written as null.
void to_json(nlohmann::ordered_json& json, const Station& station);

}  // namespace wc::stations
