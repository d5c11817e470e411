// Handlers of the station catalogue's directory and probe commands: each moves its
// blocking work (HTTP requests, the globe cache file) to the blocking pool and answers
// what that work found. None of them fails beyond its argument errors; a search, random
// station, recommendation or globe list that could not reach the directory says so beside
// its answer.
//
// Each job is a named local moved into run_blocking: g++ 12 copies a temporary inside a
// co_await expression bit by bit, which corrupts captured short strings.
#include "commands/stations.hpp"

#include <nlohmann/json.hpp>

#include "shell/service_reach.hpp"
#include "stations/directory.hpp"
#include "stations/globe.hpp"
#include "stations/probe.hpp"

namespace wc::stations::commands {

boost::asio::awaitable<shell::Reply> station_search(const StationServices& context, StationSearchArgs args) {
  auto job = [query = std::move(args.query), offset = args.offset] { return stations::station_search(query, offset); };
  auto found = co_await run_blocking(context.blocking_pool(), std::move(job));
  if (!found.reached) shell::announce_unreachable(context.events.get(), shell::kRadioDirectoryService, "station_search");
  co_return station_list_json(found.stations);
}

boost::asio::awaitable<shell::Reply> station_random(const StationServices& context, StationRandomArgs args) {
  auto job = [genre = std::move(args.genre)] { return stations::station_random(genre); };
  auto found = co_await run_blocking(context.blocking_pool(), std::move(job));
  if (!found.reached) shell::announce_unreachable(context.events.get(), shell::kRadioDirectoryService, "station_random");
  co_return found.stations.empty() ? nlohmann::ordered_json(nullptr) : station_json(found.stations.front());
}

boost::asio::awaitable<shell::Reply> station_recommendations(const StationServices& context) {
  auto job = [stream = context.default_station_stream] { return stations::station_recommendations(stream); };
  auto list = co_await run_blocking(context.blocking_pool(), std::move(job));
  if (!list.reached) shell::announce_unreachable(context.events.get(), shell::kRadioDirectoryService, "station_recommendations");
  co_return station_list_json(list.stations);
}

boost::asio::awaitable<shell::Reply> globe_stations(const StationServices& context, GlobeStationsArgs args) {
  auto job = [force = args.force, &clock = context.time()] { return stations::globe_stations(force, clock); };
  auto list = co_await run_blocking(context.blocking_pool(), std::move(job));
  if (!list.reached) shell::announce_unreachable(context.events.get(), shell::kRadioDirectoryService, "globe_stations");
  co_return station_list_json(list.stations);
}

boost::asio::awaitable<shell::Reply> station_probe(const StationServices& context, StationProbeArgs args) {
  auto job = [url = std::move(args.stream_url), &clock = context.time()] { return probe_stream(url, 0, clock); };
  auto result = co_await run_blocking(context.blocking_pool(), std::move(job));
  co_return probe_result_json(result);
}

boost::asio::awaitable<shell::Reply> station_check_icy(const StationServices& context, StationCheckIcyArgs args) {
  auto job = [url = std::move(args.stream_url)] { return stations::station_check_icy(url); };
  bool icy = co_await run_blocking(context.blocking_pool(), std::move(job));
  co_return nlohmann::ordered_json(icy);
}

}  // namespace wc::stations::commands
