// How long transition plans take, next to the decode every cold plan needs.
//
//   bench_transition [--pairs N] [--seconds S] [--format mp3|aac|flac] [--mode gapless|crossfade|automix]
//                    [--warm W]
//
// Makes S-second tracks (default 240: kicks at 120 and 124 BPM under noise) as MP3, AAC and
// FLAC, the outgoing and the incoming track of a format in folders of their own. For each
// format and mode it plans N pairs (default 20) through the command's own entry point at a
// player rate of 48000 Hz: cold (both files touched first, so no cache, store or session
// knows them) and warm (the same pair again). In the same run it decodes both files with
// `ffmpeg -nostdin -i X -map 0:a:0 -ac 2 -ar 48000 -f f32le -` into nothing. Reports the cold
// plan's median over that decode's median (goal: at most 1.3x; 2.3x for gapless from 44.1 kHz
// files, which decodes twice) and the warm plan's median (goal: under 5 ms) and 90th
// percentile. --format and --mode measure one row; --warm W repeats the warm plan W times after
// each cold one (for a profiler; the figures then cover them all).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "automix/planner.hpp"
#include "automix/store.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "playback/analysis_gate.hpp"
#include "playback/pcm_cache.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The value a share `q` of the samples lies below (0.5: the median).
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

bool make_track(const fs::path& ffmpeg, const fs::path& file, double bpm, double seconds,
                const std::vector<std::string>& codec) {
  auto beat = std::to_string(60 / bpm);
  auto command = wc::hidden_command(ffmpeg);
  for (const char* a : {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i"}) command.arg(a);
  command.arg("aevalsrc=exprs='(1+eq(mod(floor(t/" + beat + ")\\,4)\\,0))*0.25*sin(2*PI*60*mod(t\\," + beat +
              "))*exp(-mod(t\\," + beat + ")*20)+0.02*(2*random(0)-1)':s=44100:c=stereo:d=" +
              std::to_string(seconds));
  for (const auto& a : codec) command.arg(a);
  command.arg(file.string());
  auto made = wc::run_to_completion(command);
  return made && made->succeeded();
}

// The bare program's decode of one file, output thrown away.
double program_decode(const fs::path& file) {
  auto command = wc::ffmpeg_command();
  command->arg("-nostdin").arg("-i").arg(file.string());
  for (const char* a : {"-map", "0:a:0", "-ac", "2", "-ar", "48000", "-f", "f32le", "-"}) command->arg(a);
  auto start = Clock::now();
  auto child = wc::ChildProcess::start(*command);
  if (!child) return 0;
  while (child->read().kind == wc::ReadResult::Kind::data) {
  }
  child->wait();
  return since(start);
}

void touch(const fs::path& file, int step) {
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(step));
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 20;
  double seconds = 240;
  int warm_repeats = 1;  // warm plans after each cold one
  std::string only_format, only_mode;  // empty: all
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::stod(argv[i + 1]);
    if (std::strcmp(argv[i], "--format") == 0) only_format = argv[i + 1];
    if (std::strcmp(argv[i], "--mode") == 0) only_mode = argv[i + 1];
    if (std::strcmp(argv[i], "--warm") == 0) warm_repeats = std::max(1, std::stoi(argv[i + 1]));
  }
  auto root = fs::temp_directory_path() / ("wc-transition-bench-" + std::to_string(::getpid()));
  ::setenv("WAVECASK_TEST_ROOT", root.c_str(), 1);
  auto ffmpeg = wc::ffmpeg_path();
  if (!ffmpeg) {
    std::fprintf(stderr, "ffmpeg is missing\n");
    return 1;
  }
  struct Format {
    const char* name;
    const char* ending;
    std::vector<std::string> codec;
  };
  const std::vector<Format> formats{
      {"mp3", ".mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"aac", ".m4a", {"-c:a", "aac", "-b:a", "192k"}},
      {"flac", ".flac", {"-c:a", "flac"}},
  };
  std::vector<std::pair<fs::path, fs::path>> files;
  for (const auto& f : formats) {
    if (!only_format.empty() && only_format != f.name) {
      files.emplace_back();
      continue;
    }
    // Each track alone in its folder: the warm worker finds nothing beside it to analyse.
    auto out = root / (std::string("out-") + f.name) / (std::string("a") + f.ending);
    auto in = root / (std::string("in-") + f.name) / (std::string("b") + f.ending);
    fs::create_directories(out.parent_path());
    fs::create_directories(in.parent_path());
    if (!make_track(*ffmpeg, out, 120, seconds, f.codec) || !make_track(*ffmpeg, in, 124, seconds, f.codec)) {
      std::fprintf(stderr, "could not make the %s tracks\n", f.name);
      return 1;
    }
    files.emplace_back(out, in);
  }

  wc::playback::PcmCacheOptions options;
  options.folder = root / "pcm";
  auto cache = std::make_shared<wc::playback::PcmCache>(std::move(options));
  auto services = wc::automix::application_planner_services(cache);

  std::printf("%-6s %-10s %9s %9s %7s %6s %9s %9s %8s\n", "format", "mode", "decode s", "cold s", "ratio", "goal",
              "warm ms", "p90 ms", "planned");
  int step = 0;
  for (std::size_t n = 0; n < formats.size(); ++n) {
    const auto& [out, in] = files[n];
    if (out.empty()) continue;
    for (const char* mode : {"gapless", "crossfade", "automix"}) {
      if (!only_mode.empty() && only_mode != mode) continue;
      std::vector<double> decode, cold, warm;
      int planned = 0;
      for (int i = 0; i < pairs; ++i) {
        decode.push_back(program_decode(out) + program_decode(in));
        touch(out, ++step);
        touch(in, step);
        auto start = Clock::now();
        auto answer = wc::automix::transition_plan_answer(services, mode, out.string(), in.string(), 8, 48000);
        cold.push_back(since(start));
        if (answer != "null") ++planned;
        for (int w = 0; w < warm_repeats; ++w) {
          start = Clock::now();
          wc::automix::transition_plan_answer(services, mode, out.string(), in.string(), 8, 48000);
          warm.push_back(since(start));
        }
      }
      double ratio = median(cold) / median(decode);
      double goal = std::strcmp(mode, "gapless") == 0 ? 2.3 : 1.3;
      std::printf("%-6s %-10s %9.3f %9.3f %7.2f %6.1f %9.2f %9.2f %5d/%d\n", formats[n].name, mode, median(decode),
                  median(cold), ratio, goal, median(warm) * 1000, quantile(warm, 0.9) * 1000, planned, pairs);
      std::fflush(stdout);
    }
  }
  wc::playback::request_analysis_stop();
  cache->shutdown();
  cache->wait_idle(std::chrono::seconds(10));
  fs::remove_all(root);
  return 0;
}
