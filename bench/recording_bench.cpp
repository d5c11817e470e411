// What recording costs: several Icecast mounts recorded at once, in real time, by the running
// application, and the application's CPU time and peak memory with its children included
// (FFmpeg runs of finalisation), read from /proc, in all and per stream.
//
//   bench_recording [--streams N] [--minutes M] [--reencode] [--keep]
//
// Starts Debian's icecast2 on 127.0.0.1 with N mounts (default 10), each fed by FFmpeg at real
// speed with three tagged 60-second songs in a loop and a title at every song start; starts the
// application below a private root (every web service on a closed port), records all mounts
// through the command client for M minutes (default 5), stops them and waits until every last
// track is finalised. Recording options: lossless on (the stream's own bytes are kept), or with
// --reencode the default re-encoding through FFmpeg. --keep leaves the private root in place.
//
// In the same run a general-purpose copier (one `curl` per mount writing the stream to a file)
// takes the same mounts for the same time; its CPU and memory are reported beside the
// application's. The FFmpeg programs the application starts are counted (a wrapper first on its
// PATH), in all and per stored track, and the application's CPU is also given for the first
// 50 seconds alone, before any track ends: the cost of streaming without filing; and for its
// steady part (10 to 50 s, the connections made) in all and by thread name, from
// /proc/<pid>/task. The application's process id is printed first, for a profiler.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "core/settings.hpp"
#include "core/tools.hpp"
#include "running_app.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/icecast_peer.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

struct ProcessFigures {
  int ppid = 0;
  double cpu_seconds = 0;       // its own user and system time
  double reaped_seconds = 0;    // of the children it has waited for
  std::uint64_t rss_bytes = 0;  // resident now
};

// A /proc file read whole. Processes come and go while the tree is walked: a read that fails
// because the process has just ended gives an empty text (a stream would throw here).
std::string read_proc_file(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

std::optional<ProcessFigures> read_process(int pid) {
  const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Fields from the 3rd (state) on; the name before may hold blanks.
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
  if (f.size() < 22) return std::nullopt;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  ProcessFigures p;
  p.ppid = std::stoi(f[1]);
  p.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / tick;
  p.reaped_seconds = (std::stod(f[13]) + std::stod(f[14])) / tick;
  p.rss_bytes = std::stoull(f[21]) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return p;
}

// The application and every process below it, as /proc shows them now.
std::map<int, ProcessFigures> process_tree(int root) {
  std::map<int, ProcessFigures> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = read_process(std::stoi(name))) all[std::stoi(name)] = *p;
  }
  std::map<int, ProcessFigures> tree;
  std::set<int> wanted{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, p] : all) {
      if (!tree.contains(pid) && (pid == root || wanted.contains(p.ppid))) {
        tree[pid] = p;
        wanted.insert(pid);
        grew = true;
      }
    }
  }
  return tree;
}

struct TreeFigures {
  double cpu_seconds = 0;  // the application's own, its reaped children's and the running ones'
  std::uint64_t rss_bytes = 0;
};

TreeFigures measure_tree(int root) {
  TreeFigures t;
  for (const auto& [pid, p] : process_tree(root)) {
    t.cpu_seconds += p.cpu_seconds + (pid == root ? p.reaped_seconds : 0);
    t.rss_bytes += p.rss_bytes;
  }
  return t;
}

std::uint64_t peak_resident_of(int pid) {
  std::istringstream in(read_proc_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// CPU seconds of each thread of one process, by thread id, with the thread's name.
struct ThreadTime {
  std::string name;
  double cpu_seconds = 0;
};

std::map<int, ThreadTime> thread_times(int pid) {
  std::map<int, ThreadTime> threads;
  std::error_code ec;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const auto text = read_proc_file(entry.path().string() + "/stat");
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    if (f.size() < 13) continue;
    threads[std::stoi(entry.path().filename().string())] =
        ThreadTime{text.substr(open + 1, close - open - 1), (std::stod(f[11]) + std::stod(f[12])) / tick};
  }
  return threads;
}

// The CPU each kind of thread (by name) spent between two looks; a thread born meanwhile
// counts from zero, one that ended meanwhile is missing.
std::map<std::string, double> cpu_by_thread_name(const std::map<int, ThreadTime>& from,
                                                 const std::map<int, ThreadTime>& to) {
  std::map<std::string, double> by_name;
  for (const auto& [tid, later] : to) {
    auto earlier = from.find(tid);
    by_name[later.name] += later.cpu_seconds - (earlier != from.end() ? earlier->second.cpu_seconds : 0.0);
  }
  return by_name;
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

[[noreturn]] void give_up(const std::string& why) { wc::bench::give_up("bench_recording", why); }

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as they are measured
  int streams = 10;
  double minutes = 5;
  bool reencode = false;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--streams" && i + 1 < argc) streams = std::atoi(argv[++i]);
    else if (a == "--minutes" && i + 1 < argc) minutes = std::atof(argv[++i]);
    else if (a == "--reencode") reencode = true;
    else if (a == "--keep") keep = true;
    else give_up("usage: bench_recording [--streams N] [--minutes M] [--reencode] [--keep]");
  }
  if (streams < 1 || minutes <= 0) give_up("--streams and --minutes must be above 0");

  std::string pattern = (fs::temp_directory_path() / "wavecask-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) give_up("no temporary folder");
  const fs::path root = pattern;
  const fs::path data = root / "AppData" / "Wavecask";
  wc::testing::write_file(data / "services.json", nlohmann::json(wc::testing::unreachable_service_urls()).dump());
  wc::Settings settings;
  settings.engine.lossless = !reencode;
  // Every mount plays the same songs: one folder per station keeps their files apart.
  settings.folderPattern = "%station%";
  wc::testing::write_file(data / "settings.json", wc::settings_pretty(settings));

  wc::testing::IcecastPeer peer;
  if (!peer.running()) give_up(peer.failure());
  const std::vector<wc::testing::PeerSong> songs{
      {"Aurora Vale", "Northern Lights", 330}, {"Milo Grant", "Paper Boats", 440}, {"The Quiet Hours", "Lanterns", 550}};
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < songs.size(); ++i) {
    files.push_back(peer.folder() / ("song-" + std::to_string(i + 1) + ".mp3"));
    if (!wc::testing::make_peer_song(files.back(), songs[i], 60)) give_up("FFmpeg could not make the songs");
  }

  // Every mount starts with the first song; its titles follow its own start.
  std::vector<Steady::time_point> fed_since;
  for (int i = 0; i < streams; ++i) {
    std::string mount = "/s" + std::to_string(i + 1);
    if (!peer.start_source(mount, files)) give_up("no source on " + mount);
    fed_since.push_back(Steady::now());
    peer.set_title(mount, songs[0].stream_title());
  }
  std::atomic<bool> feeding{true};
  std::thread titles([&] {
    std::vector<std::size_t> next(streams, 1);
    while (feeding) {
      for (int i = 0; i < streams; ++i) {
        if (Steady::now() - fed_since[i] >= next[i] * 60s) {
          peer.set_title("/s" + std::to_string(i + 1), songs[next[i] % songs.size()].stream_title());
          ++next[i];
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  // Every FFmpeg program the application starts goes through this wrapper, which counts it.
  const fs::path bin = root / "counting-bin";
  const fs::path runs = root / "ffmpeg-runs";
  const auto real_ffmpeg = wc::find_tool_executable("ffmpeg");
  if (!real_ffmpeg) give_up("ffmpeg is needed");
  fs::create_directories(bin);
  wc::testing::write_file(bin / "ffmpeg", "#!/bin/sh\necho run >> '" + runs.string() + "'\nexec '" +
                                              real_ffmpeg->string() + "' \"$@\"\n");
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const char* path_value = std::getenv("PATH");

  wc::bench::RunningApp app("bench_recording", WAVECASK_APP, root,
                           {{"PATH", bin.string() + ":" + (path_value ? path_value : "/usr/bin:/bin")}});
  const int pid = app.pid();
  std::printf("the application runs as process %d\n", pid);  // for a profiler to attach to
  std::this_thread::sleep_for(3s);  // let the start-up tasks settle before the baseline

  const TreeFigures before = measure_tree(pid);
  const auto started = Steady::now();
  for (int i = 0; i < streams; ++i) {
    nlohmann::json station{{"id", "bench-" + std::to_string(i + 1)}, {"name", "Bench " + std::to_string(i + 1)},
                           {"streamUrl", peer.url("/s" + std::to_string(i + 1))}, {"country", ""},
                           {"bitrate", 128}, {"codec", "MP3"}};
    app.invoke("recording_start", {{"station", station}, {"fullShowTitle", nullptr}});
  }

  // The copier: one curl per mount, started with the recordings.
  std::vector<wc::ChildProcess> copiers;
  fs::create_directories(root / "copies");
  for (int i = 0; i < streams; ++i) {
    auto command = wc::hidden_command("curl");
    command.arg("-s").arg("-o").arg((root / "copies" / ("s" + std::to_string(i + 1) + ".mp3")).string());
    command.arg(peer.url("/s" + std::to_string(i + 1)));
    auto copier = wc::ChildProcess::start(command);
    if (!copier) give_up("curl did not start: " + copier.error().text());
    copiers.push_back(std::move(*copier));
  }
  auto copier_figures = [&] {
    TreeFigures t;
    for (const auto& copier : copiers) {
      const auto figures = measure_tree(copier.pid());
      t.cpu_seconds += figures.cpu_seconds;
      t.rss_bytes += figures.rss_bytes;
    }
    return t;
  };

  std::uint64_t peak_rss = before.rss_bytes;
  std::uint64_t copier_peak_rss = 0;
  std::optional<double> streaming_cpu;
  // The steady part of streaming: connections made, no track ended yet.
  constexpr auto kSteadyFrom = 10s;
  constexpr auto kSteadyTo = 50s;
  std::optional<double> steady_start_cpu, steady_cpu;
  std::map<int, ThreadTime> steady_threads;
  std::map<std::string, double> steady_by_name;
  const auto planned = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(minutes * 60));
  while (Steady::now() - started < planned) {
    peak_rss = std::max(peak_rss, measure_tree(pid).rss_bytes);
    copier_peak_rss = std::max(copier_peak_rss, copier_figures().rss_bytes);
    if (!steady_start_cpu && Steady::now() - started >= kSteadyFrom) {
      steady_start_cpu = measure_tree(pid).cpu_seconds;
      steady_threads = thread_times(pid);
    }
    if (!streaming_cpu && Steady::now() - started >= kSteadyTo) {
      const double now_cpu = measure_tree(pid).cpu_seconds;
      streaming_cpu = now_cpu - before.cpu_seconds;
      if (steady_start_cpu) {
        steady_cpu = now_cpu - *steady_start_cpu;
        steady_by_name = cpu_by_thread_name(steady_threads, thread_times(pid));
      }
    }
    std::this_thread::sleep_for(250ms);
  }
  const double copied_for = std::chrono::duration<double>(Steady::now() - started).count();
  const TreeFigures copied = copier_figures();
  for (auto& copier : copiers) {
    copier.terminate_tree();
    copier.wait();
  }
  app.invoke("recording_stop_all", nlohmann::json::object());
  for (auto end = Steady::now() + 180s;; std::this_thread::sleep_for(250ms)) {
    peak_rss = std::max(peak_rss, measure_tree(pid).rss_bytes);
    if (app.invoke("recording_sessions", nlohmann::json::object()).empty()) break;
    if (Steady::now() > end) give_up("the recordings did not end within 3 minutes of the stop");
  }
  const double wall = std::chrono::duration<double>(Steady::now() - started).count();
  const TreeFigures after = measure_tree(pid);
  const std::uint64_t app_peak = peak_resident_of(pid);
  std::size_t tracks = 0;
  for (const auto& track : app.invoke("library_tracks", nlohmann::json::object()))
    if (track.value("source", "") == "radio") ++tracks;

  feeding = false;
  titles.join();
  app.stop();

  const double cpu = after.cpu_seconds - before.cpu_seconds;
  std::size_t programs = 0;
  {
    std::ifstream in(runs);
    for (std::string line; std::getline(in, line);) ++programs;
  }
  std::printf("recording %d Icecast mounts (MP3, 128 kbit/s) for %.1f min, lossless %s\n", streams, minutes,
              reencode ? "off (re-encoded)" : "on");
  std::printf("  wall time, start to last track finalised: %.1f s\n", wall);
  std::printf("  tracks stored: %zu\n", tracks);
  std::printf("  CPU (application and children): %.2f s in all, %.3f s per stream, %.3f %% of one core per stream\n",
              cpu, cpu / streams, 100.0 * cpu / streams / wall);
  std::printf("  resident memory (application and children): %.1f MiB before, %.1f MiB at peak, %.2f MiB per stream\n",
              mib(before.rss_bytes), mib(peak_rss),
              mib(peak_rss > before.rss_bytes ? peak_rss - before.rss_bytes : 0) / streams);
  std::printf("  the application's own peak resident memory: %.1f MiB\n", mib(app_peak));
  if (streaming_cpu)
    std::printf("  streaming only (first 50 s, no track ended yet): %.3f s CPU, %.3f %% of one core per stream\n",
                *streaming_cpu, 100.0 * *streaming_cpu / streams / 50);
  if (steady_cpu) {
    const double seconds = std::chrono::duration<double>(kSteadyTo - kSteadyFrom).count();
    std::printf("  streaming, steady (%.0f to %.0f s): %.3f s CPU, %.3f %% of one core per stream; by thread "
                "(ms of CPU per second per stream):\n",
                std::chrono::duration<double>(kSteadyFrom).count(), std::chrono::duration<double>(kSteadyTo).count(),
                *steady_cpu, 100.0 * *steady_cpu / streams / seconds);
    std::vector<std::pair<double, std::string>> ranked;
    for (const auto& [name, spent] : steady_by_name)
      if (spent > 0) ranked.emplace_back(spent, name);
    std::ranges::sort(ranked, std::greater{});
    for (const auto& [spent, name] : ranked)
      std::printf("    %-16s %.3f\n", name.c_str(), 1000.0 * spent / streams / seconds);
  }
  std::printf("  FFmpeg programs started: %zu, %.2f per stored track\n", programs,
              tracks ? double(programs) / double(tracks) : 0.0);
  std::printf("copier: %d curl processes on the same mounts for %.1f s\n", streams, copied_for);
  std::printf("  CPU: %.2f s in all, %.3f %% of one core per stream; resident memory at peak %.1f MiB (%.2f MiB "
              "per stream)\n",
              copied.cpu_seconds, 100.0 * copied.cpu_seconds / streams / copied_for, mib(copier_peak_rss),
              mib(copier_peak_rss) / streams);
  std::printf("  the application needs %.2fx the copier's CPU (its whole run, filing included)\n",
              copied.cpu_seconds > 0 ? cpu / copied.cpu_seconds : 0.0);

  if (keep) std::printf("  kept: %s\n", root.c_str());
  else fs::remove_all(root);
  return 0;
}
