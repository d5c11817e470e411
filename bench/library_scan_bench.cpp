// How fast the library scan imports a fresh tree, next to running `ffmpeg -i` once per file
// in sequence on the same tree, and whether both give the same rows.
//
//   bench_library_scan [--files N] [--long N] [--lossless N] [--keep]
//
// Makes a private root (WAVECASK_TEST_ROOT) with N audio files (default 2000) in artist,
// album and first-level playlist folders, copied from a few dozen FFmpeg-made originals with
// different formats, tags and lengths at the bit rates music files have (a file averaging
// under 48 kbit/s is decoded in full by the FFmpeg program, as the scan's duration rule asks).
// Reports the first scan's files per second and the number of FFmpeg programs it started
// (counted by a wrapper the tool search finds first), two rescans of the unchanged tree, and
// the sequential baseline.
//
// Then two trees of real-length files. --long N (default 60) files of three to six minutes in
// the usual formats and bit rates are imported by a scan whose CPU time per file (its own
// threads and the programs it starts) is reported next to python3-mutagen reading the titles,
// artists, albums and lengths of the same files in one process. --lossless N (default 200)
// FLAC files of four minutes are imported, and the first rescan of that tree is timed.
// Exits 1 when a row differs from what the program's output gives.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/folders.hpp"
#include "core/memory.hpp"
#include "core/ffmpeg_probe.hpp"
#include "library/decoded_duration.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "library/database.hpp"
#include "library/file_metadata.hpp"
#include "library/library.hpp"
#include "library/scan.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Original {
  std::string format;
  const char* encoder;
  const char* bitrate;  // none for lossless
  double seconds;
  std::map<std::string, std::string> tags;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of this process (all its threads) and of the programs it has waited for.
struct CpuTimes {
  double own = 0;
  double children = 0;
  long own_faults = 0;  // minor page faults of this process: fresh memory touched
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

CpuTimes cpu_now() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return {seconds_of(self.ru_utime) + seconds_of(self.ru_stime),
          seconds_of(children.ru_utime) + seconds_of(children.ru_stime), self.ru_minflt};
}

// Stereo noise: encoders spend their usual bit rates on it, as on music. A real-length file
// gets a tone under the noise, so that lossless files shrink as music does.
std::string source_of(double seconds, bool quiet) {
  if (!quiet) return "anoisesrc=amplitude=0.2:duration=" + std::to_string(seconds);
  return "sine=frequency=220:sample_rate=44100:duration=" + std::to_string(seconds) +
         ",volume=0.5,aeval=val(0)+0.02*random(0),aformat=sample_fmts=s16";
}

bool make_original(const fs::path& ffmpeg, const fs::path& out, const Original& o, bool quiet = false) {
  auto command = wc::hidden_command(ffmpeg);
  command.arg("-hide_banner").arg("-loglevel").arg("error").arg("-y");
  command.arg("-f").arg("lavfi").arg("-i").arg(source_of(o.seconds, quiet));
  command.arg("-ac").arg("2");
  for (const auto& [k, v] : o.tags) command.arg("-metadata").arg(k + "=" + v);
  command.arg("-c:a").arg(o.encoder);
  if (o.bitrate) command.arg("-b:a").arg(o.bitrate);
  command.arg(out.string());
  auto run = wc::run_to_completion(command);
  return run && run->succeeded();
}

// The row the scan stores for a new file, derived from the program's output the same way.
struct ExpectedRow {
  std::string title, artist, album;
  double duration = 0;
};

ExpectedRow row_from_program(const fs::path& file, const std::string& text, const std::string& playlist) {
  auto meta = wc::library::metadata_from_info_text(text);
  if (meta.duration <= 0) {
    meta.duration = wc::measure_decoded_duration_by_program(file);
  } else if (double(fs::file_size(file)) * 8 / meta.duration / 1000 < 48) {
    if (double m = wc::measure_decoded_duration_by_program(file); m > 0) meta.duration = m;
  }
  ExpectedRow row;
  row.title = meta.title.empty() ? file.stem().string() : meta.title;
  row.artist = meta.artist;
  row.album = meta.album.empty() ? playlist : meta.album;
  row.duration = meta.duration;
  return row;
}

using Tree = std::vector<std::pair<fs::path, std::string>>;  // file, playlist name

std::string program_text(const fs::path& ffmpeg, const fs::path& file) {
  auto command = wc::hidden_command(ffmpeg);
  command.arg("-i").arg(file.string()).arg("-hide_banner");
  auto run = wc::run_to_completion(command);
  return run ? run->stderr_bytes : std::string();
}

// Rows that differ from what the program's output gives, each compared with the stored row.
std::size_t differing_rows(const Tree& tree, const std::vector<std::string>& outputs) {
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto& [file, playlist] = tree[i];
    auto expected = row_from_program(file, outputs[i], playlist);
    auto stored = wc::library::library_track_by_path(file.string());
    if (!stored || stored->title != expected.title || stored->artist != expected.artist ||
        stored->album != expected.album || stored->duration != expected.duration) {
      if (++mismatches <= 5)
        std::printf("row differs: %s (%.2f s stored, %.2f s from the program)\n", file.c_str(),
                    stored ? stored->duration : -1.0, expected.duration);
    }
  }
  return mismatches;
}

// What python3-mutagen needs to read title, artist, album and length of every file, in CPU
// seconds of its one process (the interpreter's start left out). Negative when it cannot run.
double mutagen_seconds(const Tree& tree) {
  static constexpr const char* kRead = R"(
import sys, time
from mutagen import File
start = time.process_time()
read = 0
for path in sys.argv[1:]:
    f = File(path, easy=True)
    tags = f.tags or {}
    values = [tags.get(k, [''])[0] for k in ('title', 'artist', 'album')]
    if f.info.length > 0: read += 1
print(time.process_time() - start, read)
)";
  auto command = wc::hidden_command(fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3");
  command.arg("-c").arg(kRead);
  for (const auto& [file, playlist] : tree) command.arg(file.string());
  auto run = wc::run_to_completion(command);
  if (!run || !run->succeeded()) return -1;
  return std::stod(run->stdout_bytes);
}

std::size_t count_lines(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  wc::limit_allocator_slack();  // the allocator as the application sets it
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as they are measured
  std::size_t files = 2000;
  std::size_t long_files = 60;
  std::size_t lossless_files = 200;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--files" && i + 1 < argc) files = std::stoul(argv[++i]);
    else if (arg == "--long" && i + 1 < argc) long_files = std::stoul(argv[++i]);
    else if (arg == "--lossless" && i + 1 < argc) lossless_files = std::stoul(argv[++i]);
    else if (arg == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: %s [--files N] [--long N] [--lossless N] [--keep]\n", argv[0]);
      return 2;
    }
  }

  auto real_ffmpeg = wc::find_tool_executable("ffmpeg");
  if (!real_ffmpeg) {
    std::fprintf(stderr, "ffmpeg is needed\n");
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "wavecask-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 2;
  fs::path root = pattern;
  setenv("WAVECASK_TEST_ROOT", root.c_str(), 1);

  // Every FFmpeg program the library starts goes through this wrapper, which counts it.
  auto bin = root / "bin";
  auto runs = root / "ffmpeg-runs";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "ffmpeg");
    script << "#!/bin/sh\necho run >> '" << runs.string() << "'\nexec '" << real_ffmpeg->string() << "' \"$@\"\n";
  }
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  wc::set_tool_search(wc::ToolSearch{{}, bin, std::nullopt});

  // Originals: five formats, tagged and untagged, of several lengths.
  struct Format {
    std::string extension;
    const char* encoder;
    const char* bitrate;
  };
  const std::vector<Format> formats = {{"mp3", "libmp3lame", "192k"},
                                       {"flac", "flac", nullptr},
                                       {"m4a", "aac", "128k"},
                                       {"ogg", "libvorbis", "128k"},
                                       {"opus", "libopus", "96k"}};
  std::vector<fs::path> originals;
  auto made = Clock::now();
  for (std::size_t f = 0; f < formats.size(); ++f) {
    for (int v = 0; v < 6; ++v) {
      Original o{formats[f].extension, formats[f].encoder, formats[f].bitrate, 2.0 + v * 1.5, {}};
      if (v % 2 == 0) {
        o.tags = {{"title", "Song " + std::to_string(v) + " " + o.format},
                  {"artist", "Artist " + std::to_string(v)},
                  {"album", v == 4 ? "" : "Album " + std::to_string(f)}};
      }
      auto out = root / "originals" / ("o" + std::to_string(v) + "." + o.format);
      fs::create_directories(out.parent_path());
      if (!make_original(*real_ffmpeg, out, o)) {
        std::fprintf(stderr, "could not make %s\n", out.c_str());
        return 2;
      }
      originals.push_back(out);
    }
  }

  // The tree: a quarter in first-level playlist folders, the rest in artist/album folders.
  auto music = wc::music_output_dir();
  Tree tree;
  for (std::size_t i = 0; i < files; ++i) {
    const auto& original = originals[i % originals.size()];
    auto name = "track " + std::to_string(i) + original.extension().string();
    fs::path folder;
    std::string playlist;
    if (i % 4 == 0) {
      playlist = "Playlist " + std::to_string(i % 7);
      folder = music / playlist;
    } else {
      folder = music / ("Artist " + std::to_string(i % 23)) / ("Album " + std::to_string(i % 5));
    }
    fs::create_directories(folder);
    fs::copy_file(original, folder / name);
    tree.emplace_back(folder / name, playlist);
  }
  std::printf("tree: %zu files from %zu originals, made in %.1f s\n", files, originals.size(), seconds_since(made));

  if (!wc::library::library_reopen_at(wc::data_dir() / "library.sqlite")) return 2;

  const auto first_cpu = cpu_now();
  auto start = Clock::now();
  auto first = wc::library::library_scan_task();
  double scan_seconds = seconds_since(start);
  const auto first_cpu_end = cpu_now();
  std::size_t scan_runs = count_lines(runs);
  // Rescans of the unchanged tree: the import already learnt what the duration rule would ask
  // of a file whose size looks too large for its stored duration (lossless files), so both
  // read nothing but file sizes.
  struct Rescan {
    wc::library::LibraryScanResult result;
    double seconds;
    std::size_t runs;
  };
  std::vector<Rescan> rescans;
  for (int pass = 0; pass < 2; ++pass) {
    auto before = count_lines(runs);
    start = Clock::now();
    auto result = wc::library::library_scan_task();
    rescans.push_back({result, seconds_since(start), count_lines(runs) - before});
  }

  std::printf("first scan: added %llu, total %llu in %.2f s = %.0f files/s (CPU %.2f s own, %.2f s in programs); "
              "FFmpeg programs started: %zu\n",
              static_cast<unsigned long long>(first.added), static_cast<unsigned long long>(first.total),
              scan_seconds, double(files) / scan_seconds, first_cpu_end.own - first_cpu.own,
              first_cpu_end.children - first_cpu.children, scan_runs);
  for (const auto& r : rescans)
    std::printf("rescan:     added %llu, removed %llu, total %llu in %.2f s; FFmpeg programs started: %zu\n",
                static_cast<unsigned long long>(r.result.added), static_cast<unsigned long long>(r.result.removed),
                static_cast<unsigned long long>(r.result.total), r.seconds, r.runs);

  // The baseline: the program once per file, one after the other, as the scan once did.
  start = Clock::now();
  std::vector<std::string> outputs;
  outputs.reserve(tree.size());
  for (const auto& [file, playlist] : tree) outputs.push_back(program_text(*real_ffmpeg, file));
  double baseline_seconds = seconds_since(start);
  std::printf("baseline:   ffmpeg -i once per file in sequence: %.1f s = %.0f files/s\n", baseline_seconds,
              double(files) / baseline_seconds);
  std::printf("speed-up:   %.1fx\n", baseline_seconds / scan_seconds);
  std::size_t mismatches = differing_rows(tree, outputs);
  std::printf("rows:       %zu of %zu as the program's output gives\n", tree.size() - mismatches, tree.size());

  // ---- real-length files: the import's CPU per file next to mutagen's
  auto clear_music = [&] {
    fs::remove_all(music);
    wc::library::library_scan_task();  // the rows of the removed files go
  };
  if (long_files > 0) {
    clear_music();
    struct LongFormat {
      std::string extension;
      const char* encoder;
      const char* bitrate;
    };
    const std::vector<LongFormat> long_formats = {{"mp3", "libmp3lame", "192k"}, {"mp3", "libmp3lame", "320k"},
                                                  {"m4a", "aac", "256k"},        {"ogg", "libvorbis", "160k"},
                                                  {"opus", "libopus", "128k"},   {"flac", "flac", nullptr}};
    std::vector<fs::path> long_originals;
    made = Clock::now();
    for (std::size_t f = 0; f < long_formats.size(); ++f) {
      for (int v = 0; v < 2; ++v) {
        Original o{long_formats[f].extension, long_formats[f].encoder, long_formats[f].bitrate, 180.0 + v * 150.0,
                   {{"title", "Long Song " + std::to_string(f * 2 + v)}, {"artist", "Long Artist"},
                    {"album", "Long Album " + std::to_string(f)}}};
        auto out = root / "long-originals" / ("l" + std::to_string(f) + "-" + std::to_string(v) + "." + o.format);
        fs::create_directories(out.parent_path());
        if (!make_original(*real_ffmpeg, out, o, f + 1 == long_formats.size())) {
          std::fprintf(stderr, "could not make %s\n", out.c_str());
          return 2;
        }
        long_originals.push_back(out);
      }
    }
    Tree long_tree;
    for (std::size_t i = 0; i < long_files; ++i) {
      const auto& original = long_originals[i % long_originals.size()];
      auto folder = music / ("Long " + std::to_string(i % 9));
      fs::create_directories(folder);
      auto file = folder / ("long " + std::to_string(i) + original.extension().string());
      fs::copy_file(original, file);
      long_tree.emplace_back(file, "Long " + std::to_string(i % 9));
    }
    std::printf("\nlong files: %zu of 3 and 5.5 minutes (mp3 192k/320k, m4a 256k, ogg 160k, opus 128k, flac), "
                "made in %.1f s\n", long_files, seconds_since(made));
    const auto before_runs = count_lines(runs);
    const auto cpu_before = cpu_now();
    start = Clock::now();
    auto imported = wc::library::library_scan_task();
    const double wall = seconds_since(start);
    const auto cpu_after = cpu_now();
    const double own = cpu_after.own - cpu_before.own;
    const double children = cpu_after.children - cpu_before.children;
    std::printf("import:     added %llu in %.2f s; CPU %.3f s own + %.3f s in %zu FFmpeg programs = %.2f ms per file; "
                "%.0f page faults per file\n",
                static_cast<unsigned long long>(imported.added), wall, own, children, count_lines(runs) - before_runs,
                1000 * (own + children) / double(long_files),
                double(cpu_after.own_faults - cpu_before.own_faults) / double(long_files));
    const double mutagen = mutagen_seconds(long_tree);
    if (mutagen >= 0)
      std::printf("mutagen:    %.3f s CPU = %.2f ms per file; the import needs %.1fx\n", mutagen,
                  1000 * mutagen / double(long_files), (own + children) / mutagen);
    else
      std::printf("mutagen:    python3-mutagen could not run\n");
    std::vector<std::string> long_outputs;
    for (const auto& [file, playlist] : long_tree) long_outputs.push_back(program_text(*real_ffmpeg, file));
    const auto differing = differing_rows(long_tree, long_outputs);
    mismatches += differing;
    std::printf("rows:       %zu of %zu as the program's output gives\n", long_tree.size() - differing,
                long_tree.size());
  }

  // ---- long lossless files: the first rescan after their import
  if (lossless_files > 0) {
    clear_music();
    auto original = root / "lossless-original.flac";
    made = Clock::now();
    if (!make_original(*real_ffmpeg, original, Original{"flac", "flac", nullptr, 240.0, {{"title", "Lossless"}}}, true)) {
      std::fprintf(stderr, "could not make %s\n", original.c_str());
      return 2;
    }
    for (std::size_t i = 0; i < lossless_files; ++i) {
      auto folder = music / ("Lossless " + std::to_string(i % 10));
      fs::create_directories(folder);
      fs::create_hard_link(original, folder / ("lossless " + std::to_string(i) + ".flac"));
    }
    std::printf("\nlossless:   %zu FLAC files of 4 minutes (%.1f MB each, hard links of one), made in %.1f s\n",
                lossless_files, double(fs::file_size(original)) / 1e6, seconds_since(made));
    for (const char* pass : {"import", "first rescan", "second rescan"}) {
      const auto before = count_lines(runs);
      const auto cpu_before = cpu_now();
      start = Clock::now();
      auto result = wc::library::library_scan_task();
      const double wall = seconds_since(start);
      const auto cpu_after = cpu_now();
      std::printf("%-13s added %llu, total %llu in %.2f s (CPU %.2f s own, %.2f s in programs); FFmpeg programs "
                  "started: %zu\n",
                  (std::string(pass) + ":").c_str(), static_cast<unsigned long long>(result.added),
                  static_cast<unsigned long long>(result.total), wall, cpu_after.own - cpu_before.own,
                  cpu_after.children - cpu_before.children, count_lines(runs) - before);
    }
    const auto decode_start = cpu_now();
    const double decoded = wc::library::measure_decoded_duration(original);
    const auto decode_end = cpu_now();
    std::printf("one decode in process: %.2f s of audio in %.3f s CPU (what each file would cost a rescan that "
                "knew nothing)\n", decoded, decode_end.own - decode_start.own);
  }

  if (!keep) {
    std::error_code ec;
    fs::remove_all(root, ec);
  } else {
    std::printf("kept: %s\n", root.c_str());
  }
  return mismatches == 0 ? 0 : 1;
}
