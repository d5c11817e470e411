// The broadcast monitor's figures over a long history, run by hand:
//
//   build/bench/bench_broadcast [--days 395] [--keep] [--root DIR]
//
// --root DIR uses DIR as the test root and keeps it; a history already there is used again
// rather than generated (handy while working on the figures).
// Generates 25 stations with 13 months of history (400 plays and 288 listener counts per
// station and day, a daily outage) in a fresh test root, starts the application on it, and
// times `broadcast_snapshot` and `broadcast_station_detail` for "month" through the command
// client: the first call and the median of warm calls. In the same run the snapshot's
// per-station aggregate is computed by one plain SQL statement in Debian's sqlite3 program on
// the same file, its time reported beside, and the figures compared (those of the warm answers,
// which come from the memory of spans that are over, also against the first). The memory's size is
// reported: the application's resident memory around the snapshots, and the memory itself as
// measured in the bench's own process on the same file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "broadcast/closed_days.hpp"
#include "broadcast/reports.hpp"
#include "broadcast/store.hpp"
#include "broadcast/store_private.hpp"
#include "core/identity.hpp"
#include "running_app.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kStations = 25;
constexpr int kPlaysPerDay = 400;
constexpr int kListenerCountsPerDay = 288;
constexpr int kWarmRuns = 9;

[[noreturn]] void give_up(const std::string& why) { wc::bench::give_up("bench_broadcast", why); }

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

std::string station_id(int s) { return "bench-" + std::to_string(s + 1); }

void generate(const fs::path& file, int days, double now) {
  wc::broadcast::BroadcastStore store(file);
  if (!store.available()) give_up("cannot create " + file.string());
  for (int s = 0; s < kStations; ++s) {
    wc::broadcast::MonitoredStation station;
    station.id = station_id(s);
    station.name = "Bench Radio " + std::to_string(s + 1);
    station.stream_url = "http://127.0.0.1:1/" + station.id;
    station.added_at = now - days * 86400.0;
    store.upsert_station(station);
  }
  std::mt19937 random(7);
  store.with_connection([&](wc::SqliteDb& db) {
    if (!db.exec("BEGIN")) give_up("no transaction");
    auto play = db.prepare(
        "INSERT INTO plays (station_id, started_at, ended_at, raw_title, artist, title, track_key, is_song) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    auto listener = db.prepare("INSERT INTO listeners (station_id, at, count) VALUES (?1, ?2, ?3)");
    auto interval = db.prepare("INSERT INTO availability (station_id, from_ts, to_ts, state) VALUES (?1, ?2, ?3, ?4)");
    if (!play || !listener || !interval) give_up("cannot prepare the inserts");
    const double first_day = std::floor(now / 86400) * 86400 - days * 86400.0;
    // A rotation of its own per station plus shared hits; a few plays are no songs.
    std::uniform_int_distribution<int> own(0, 799), shared(0, 399), kind(0, 99), count(0, 500), hour(0, 23);
    for (int s = 0; s < kStations; ++s) {
      const std::string id = station_id(s);
      for (int d = 0; d < days; ++d) {
        const double day = first_day + d * 86400.0;
        for (int p = 0; p < kPlaysPerDay; ++p) {
          const double at = day + p * (86400.0 / kPlaysPerDay);
          if (at >= now - 60) break;
          const int k = kind(random);
          const bool song = k >= 8;
          std::string artist, title;
          if (!song) {
            title = "Station news";
          } else if (k < 40) {
            const int n = shared(random);
            artist = "Shared Artist " + std::to_string(n / 4);
            title = "Hit " + std::to_string(n);
          } else {
            const int n = own(random);
            artist = "Artist " + std::to_string(s) + "-" + std::to_string(n / 5);
            title = "Song " + std::to_string(n);
          }
          std::string key = song ? artist + "|" + title : "|station news";
          for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          const std::string raw = artist.empty() ? title : artist + " - " + title;
          if (!play->bind_all(id, at, at + 200, raw, artist, title, key, song) || !play->run() || !play->reset())
            give_up("a play insert failed");
        }
        for (int l = 0; l < kListenerCountsPerDay; ++l) {
          const double at = day + l * 300.0;
          if (at >= now - 60) break;
          if (!listener->bind_all(id, at, count(random)) || !listener->run() || !listener->reset())
            give_up("a listener insert failed");
        }
        const double down = day + hour(random) * 3600.0;
        const double end = std::min(day + 86400.0, now - 60);
        if (down + 120 >= end) continue;
        for (auto [from, to, state] : {std::tuple{day, down, "online"}, std::tuple{down, down + 120, "offline"},
                                       std::tuple{down + 120, end, "online"}})
          if (!interval->bind_all(id, from, to, std::string(state)) || !interval->run() || !interval->reset())
            give_up("an availability insert failed");
      }
    }
    if (!db.exec("COMMIT")) give_up("the commit failed");
  });
}

struct Timing {
  double first = 0;
  double median = 0;
  nlohmann::json answer;  // the first
  nlohmann::json warm;    // the last
};

Timing time_command(wc::bench::RunningApp& app, std::string_view command, const nlohmann::json& args) {
  Timing timing;
  auto start = Steady::now();
  timing.answer = app.invoke(command, args, 120s);
  timing.first = seconds_since(start);
  std::vector<double> warm;
  for (int i = 0; i < kWarmRuns; ++i) {
    start = Steady::now();
    timing.warm = app.invoke(command, args, 120s);
    warm.push_back(seconds_since(start));
  }
  std::ranges::sort(warm);
  timing.median = warm[warm.size() / 2];
  return timing;
}

// The resident memory of a process in kB, from /proc.
long resident_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

std::string run_sqlite3(const fs::path& file, const std::string& sql, double& took) {
  const auto start = Steady::now();
  std::string command = "sqlite3 -readonly -separator , '" + file.string() + "' \"" + sql + "\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) give_up("sqlite3 did not start");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (::pclose(pipe) != 0) give_up("sqlite3 failed (is Debian's sqlite3 installed?)");
  took = seconds_since(start);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int days = 395;
  bool keep = false;
  fs::path root = fs::temp_directory_path() / ("wavecask-broadcast-bench-" + std::to_string(::getpid()));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--days" && i + 1 < argc) days = std::atoi(argv[++i]);
    else if (arg == "--keep") keep = true;
    else if (arg == "--root" && i + 1 < argc) root = argv[++i], keep = true;
    else give_up("usage: bench_broadcast [--days N] [--keep] [--root DIR]");
  }
  const fs::path data = root / "AppData" / std::string(wc::kProductFolder);
  fs::create_directories(data);
  const fs::path file = data / "broadcast.sqlite";
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

  auto start = Steady::now();
  if (fs::exists(file)) {
    std::printf("history: %.0f MB, used again from %s\n", static_cast<double>(fs::file_size(file)) / 1e6,
                file.string().c_str());
  } else {
    generate(file, days, now);
    std::printf("history: %d stations, %d days, %.0f MB, generated in %.1f s\n", kStations, days,
                static_cast<double>(fs::file_size(file)) / 1e6, seconds_since(start));
  }

  wc::bench::RunningApp app("bench_broadcast", WAVECASK_APP, root);
  std::this_thread::sleep_for(2s);

  const long resident_before = resident_kb(app.pid());
  const Timing snapshot = time_command(app, "broadcast_snapshot", {{"range", "month"}});
  std::printf("broadcast_snapshot month: first %.0f ms, warm median %.0f ms (goal under 200 ms)\n", snapshot.first * 1e3,
              snapshot.median * 1e3);
  const bool same = snapshot.warm["stats"] == snapshot.answer["stats"] &&
                    snapshot.warm["topTracks"] == snapshot.answer["topTracks"] &&
                    snapshot.warm["summary"] == snapshot.answer["summary"];
  std::printf("warm answers %s the first (stats, top tracks, summary)\n", same ? "equal" : "DIFFER FROM");
  std::printf("the application's resident memory: %.1f MB before the snapshots, %.1f MB after\n",
              static_cast<double>(resident_before) / 1024, static_cast<double>(resident_kb(app.pid())) / 1024);
  const Timing detail =
      time_command(app, "broadcast_station_detail", {{"id", station_id(0)}, {"range", "month"}, {"songsOnly", true}});
  std::printf("broadcast_station_detail month: first %.0f ms, warm median %.0f ms (goal under 100 ms)\n",
              detail.first * 1e3, detail.median * 1e3);
  // A figure command with hardly any work or answer: what the command's way through the
  // application costs by itself.
  const Timing floor = time_command(app, "broadcast_listener_series", {{"id", station_id(0)}, {"range", "today"}});
  std::printf("broadcast_listener_series today (the command's way alone): warm median %.1f ms\n", floor.median * 1e3);
  app.stop();

  // The memory of spans that are over the snapshot keeps, measured in this process on the same file.
  // The same snapshot's warm median in this process tells the command's transport apart.
  {
    wc::broadcast::BroadcastStore store(file);
    (void)wc::broadcast::broadcast_snapshot(store, "month", now);
    (void)wc::broadcast::broadcast_snapshot(store, "week", now);
    std::printf("memory of spans that are over (finished days, today's quarter hours): %zu spans (%d stations), "
                "about %.1f MB\n",
                store.closed_days().span_count(), kStations, static_cast<double>(store.closed_days().bytes()) / 1e6);
    std::vector<double> warm;
    for (int i = 0; i < kWarmRuns; ++i) {
      const auto start = Steady::now();
      (void)wc::broadcast::broadcast_snapshot(store, "month", now);
      warm.push_back(seconds_since(start));
    }
    std::ranges::sort(warm);
    std::printf("broadcast_snapshot month in the bench's own process: warm median %.1f ms\n", warm[warm.size() / 2] * 1e3);
  }

  // The same per-station aggregate as one plain statement over the answer's range.
  std::ostringstream sql;
  sql.precision(17);
  sql << "SELECT station_id, COUNT(*), COUNT(DISTINCT track_key), "
         "COUNT(DISTINCT date(CAST(started_at AS INTEGER), 'unixepoch', 'localtime')) FROM plays "
         "WHERE is_song = 1 AND started_at >= "
      << snapshot.warm["from"].get<double>() << " AND started_at < " << snapshot.warm["to"].get<double>()
      << " GROUP BY station_id;";
  double took = 0;
  const std::string rows = run_sqlite3(file, sql.str(), took);
  std::printf("the statement in sqlite3: %.0f ms; snapshot warm median %.1f× faster (goal at least 10×)\n", took * 1e3,
              took / snapshot.median);
  std::istringstream lines(rows);
  int compared = 0, differing = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, plays, unique, active;
    std::getline(fields, id, ',');
    std::getline(fields, plays, ',');
    std::getline(fields, unique, ',');
    std::getline(fields, active, ',');
    const auto& stats = snapshot.warm["stats"][id];
    ++compared;
    if (stats["plays"].get<std::int64_t>() != std::stoll(plays) || stats["uniqueTracks"].get<std::int64_t>() != std::stoll(unique) ||
        stats["activeDays"].get<std::int64_t>() != std::stoll(active)) {
      ++differing;
      std::printf("  %s differs: statement %s/%s/%s, snapshot %s\n", id.c_str(), plays.c_str(), unique.c_str(),
                  active.c_str(), stats.dump().c_str());
    }
  }
  std::printf("figures compared for %d stations: %s\n", compared, differing == 0 && compared == kStations ? "equal" : "DIFFERENT");
  if (!keep) fs::remove_all(root);
  else std::printf("kept: %s\n", root.string().c_str());
  return same && differing == 0 && compared == kStations ? 0 : 1;
}
