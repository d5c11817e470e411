// How fast the PCM cache decodes, next to the ffmpeg program with the same arguments.
//
//   bench_pcm_decode [--seconds S]
//
// Makes S-second files (default 240) as MP3, AAC, FLAC 16/44.1, FLAC 24/96, Opus and Vorbis,
// then for each, interleaved: the cache's decode at 48000 Hz (open until the stream
// information is known, then to the end), and `ffmpeg ... -ar 48000 -f f32le pipe:1` with
// its output thrown away (start until "Stream mapping:", then to its exit). Reports audio
// seconds per second of both, their ratio, and the ratio of the open time to the program's
// mapping time. Goals: 1.0x or better overall, 0.9x per file, the open under a quarter.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/folders.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "playback/decode.hpp"
#include "playback/pcm_cache.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Format {
  const char* name;
  const char* file;
  std::vector<std::string> args;
};

struct Timing {
  double open = 0;   // until the stream information is known
  double total = 0;  // until the last byte
};

Timing program_decode(const fs::path& file) {
  auto command = wc::ffmpeg_command();
  for (const char* a : {"-nostdin", "-hide_banner", "-nostats", "-loglevel", "info", "-i"}) command->arg(a);
  command->arg(file.string());
  for (const char* a : {"-map", "0:a:0", "-vn", "-sn", "-dn", "-ac", "2", "-ar", "48000", "-f", "f32le", "pipe:1"})
    command->arg(a);
  Timing t;
  auto start = Clock::now();
  auto child = wc::ChildProcess::start(*command);
  if (!child) return t;
  std::string errors;
  while (true) {
    auto chunk = child->read();
    if (chunk.kind != wc::ReadResult::Kind::data) break;
    if (chunk.stream == wc::OutputStream::err && t.open == 0) {
      errors.append(chunk.bytes);
      if (errors.find("Stream mapping:") != std::string::npos) t.open = since(start);
    }
  }
  child->wait();
  t.total = since(start);
  return t;
}

Timing cache_decode(wc::playback::PcmCache& cache, const fs::path& file) {
  Timing t;
  auto start = Clock::now();
  auto session = cache.open(file.string(), 48000, false, false);
  if (!session) return t;
  (*session)->wait_info();
  t.open = since(start);
  (*session)->wait_done(Clock::now() + std::chrono::minutes(10), [] { return false; });
  t.total = since(start);
  cache.close((*session)->id());
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 240;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::stod(argv[i + 1]);
  auto root = fs::temp_directory_path() / ("wc-pcm-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  ::setenv("WAVECASK_TEST_ROOT", root.c_str(), 1);
  auto ffmpeg = wc::ffmpeg_path();
  if (!ffmpeg) {
    std::fprintf(stderr, "ffmpeg is missing\n");
    return 1;
  }
  auto length = std::to_string(seconds);
  const std::vector<Format> formats{
      {"mp3", "a.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"aac", "a.m4a", {"-c:a", "aac", "-b:a", "192k"}},
      {"flac 16/44.1", "a.flac", {"-c:a", "flac", "-sample_fmt", "s16"}},
      {"flac 24/96", "b.flac", {"-c:a", "flac", "-sample_fmt", "s32", "-ar", "96000"}},
      {"opus", "a.opus", {"-c:a", "libopus", "-b:a", "128k"}},
      {"vorbis", "a.ogg", {"-c:a", "libvorbis", "-q:a", "5"}},
  };
  for (const auto& f : formats) {
    auto command = wc::hidden_command(*ffmpeg);
    for (const char* a : {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i"}) command.arg(a);
    command.arg("anoisesrc=c=pink:r=44100:a=0.3:d=" + length).arg("-ac").arg("2");
    for (const auto& a : f.args) command.arg(a);
    command.arg((root / f.file).string());
    auto made = wc::run_to_completion(command);
    if (!made || !made->succeeded()) {
      std::fprintf(stderr, "could not make %s\n", f.file);
      return 1;
    }
  }

  wc::playback::PcmCacheOptions options;
  options.folder = root / "pcm";
  wc::playback::PcmCache cache(std::move(options));
  double ours_total = 0, program_total = 0;
  std::printf("%-14s %10s %10s %7s %8s\n", "file", "ours x", "program x", "ratio", "open/map");
  for (const auto& f : formats) {
    auto file = root / f.file;
    auto program = program_decode(file);
    auto ours = cache_decode(cache, file);
    ours_total += ours.total;
    program_total += program.total;
    std::printf("%-14s %10.1f %10.1f %7.2f %8.2f\n", f.name, seconds / ours.total, seconds / program.total,
                program.total / ours.total, program.open > 0 ? ours.open / program.open : 0.0);
  }
  std::printf("%-14s %10.1f %10.1f %7.2f\n", "overall", seconds * formats.size() / ours_total,
              seconds * formats.size() / program_total, program_total / ours_total);
  cache.shutdown();
  cache.wait_idle(std::chrono::seconds(10));
  fs::remove_all(root);
  return 0;
}
