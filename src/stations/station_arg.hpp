#pragma once
// The command-argument reader of `Station`: the record's own reader, its message (not its
// code) following "invalid args `station` for command …: ".
#include <expected>
#include <string>

#include "stations/station.hpp"

namespace wc::stations {

inline std::expected<Station, std::string> read_station_arg(const nlohmann::json& value) {
  auto read = station_from_json(value);
  if (read) return std::move(*read);
  return std::unexpected(read.error().detail);
}

}  // namespace wc::stations
