#pragma once
// Counts of stored recordings per station, kept in recording_stats.json in the data folder.
#include <string_view>

#include <nlohmann/json.hpp>

namespace wc::radio {

void record_stats_update(std::string_view station_name);
// The answer of `recording_stats`.
nlohmann::ordered_json recording_stats_json();

}  // namespace wc::radio
