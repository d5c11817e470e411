// TEMPORARY stand-in for the recording statistics until stats.cpp arrives; deleted at merge.
// Answers the counts of a run that has stored nothing.
#include "radio/stats.hpp"

namespace wc::radio {

nlohmann::ordered_json recording_stats_json() {
  return {{"total", 0}, {"byDay", nlohmann::ordered_json::object()},
          {"byStation", nlohmann::ordered_json::object()}, {"todayCount", 0}};
}

}  // namespace wc::radio
