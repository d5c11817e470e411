// How fast the library scan imports a fresh tree, next to running `ffmpeg -i` once per file
// in sequence on the same tree, and whether both give the same rows.
//
//   bench_library_scan [--files N] [--keep]
//
// Makes a private root (WAVECASK_TEST_ROOT) with N audio files (default 2000) in artist,
// album and first-level playlist folders, copied from a few dozen FFmpeg-made originals with
// different formats, tags and lengths at the bit rates music files have (a file averaging
// under 48 kbit/s is decoded in full by the FFmpeg program, as the scan's duration rule asks).
// Reports the first scan's files per second and the number of FFmpeg programs it started
// (counted by a wrapper the tool search finds first), two rescans of the unchanged tree, and
// the sequential baseline. Exits 1 when a row differs from what the program's output gives.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/folders.hpp"
#include "core/ffmpeg_probe.hpp"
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

bool make_original(const fs::path& ffmpeg, const fs::path& out, const Original& o) {
  auto command = wc::hidden_command(ffmpeg);
  command.arg("-hide_banner").arg("-loglevel").arg("error").arg("-y");
  // Stereo noise: encoders spend their usual bit rates on it, as on music.
  command.arg("-f").arg("lavfi").arg("-i").arg("anoisesrc=amplitude=0.2:duration=" + std::to_string(o.seconds));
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
    meta.duration = wc::measure_decoded_duration(file);
  } else if (double(fs::file_size(file)) * 8 / meta.duration / 1000 < 48) {
    if (double m = wc::measure_decoded_duration(file); m > 0) meta.duration = m;
  }
  ExpectedRow row;
  row.title = meta.title.empty() ? file.stem().string() : meta.title;
  row.artist = meta.artist;
  row.album = meta.album.empty() ? playlist : meta.album;
  row.duration = meta.duration;
  return row;
}

std::size_t count_lines(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 2000;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--files" && i + 1 < argc) files = std::stoul(argv[++i]);
    else if (arg == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: %s [--files N] [--keep]\n", argv[0]);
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
  std::vector<std::pair<fs::path, std::string>> tree;  // file, playlist name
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

  auto start = Clock::now();
  auto first = wc::library::library_scan_task();
  double scan_seconds = seconds_since(start);
  std::size_t scan_runs = count_lines(runs);
  // Rescans of the unchanged tree: the first decodes each file whose size looks too large for
  // its stored duration (lossless files) once; later ones read nothing but file sizes.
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

  std::printf("first scan: added %llu, total %llu in %.2f s = %.0f files/s; FFmpeg programs started: %zu\n",
              static_cast<unsigned long long>(first.added), static_cast<unsigned long long>(first.total),
              scan_seconds, double(files) / scan_seconds, scan_runs);
  for (const auto& r : rescans)
    std::printf("rescan:     added %llu, removed %llu, total %llu in %.2f s; FFmpeg programs started: %zu\n",
                static_cast<unsigned long long>(r.result.added), static_cast<unsigned long long>(r.result.removed),
                static_cast<unsigned long long>(r.result.total), r.seconds, r.runs);

  // The baseline: the program once per file, one after the other, as the scan once did.
  std::size_t mismatches = 0;
  start = Clock::now();
  std::vector<std::string> outputs;
  outputs.reserve(tree.size());
  for (const auto& [file, playlist] : tree) {
    auto command = wc::hidden_command(*real_ffmpeg);
    command.arg("-i").arg(file.string()).arg("-hide_banner");
    auto run = wc::run_to_completion(command);
    outputs.push_back(run ? run->stderr_bytes : std::string());
  }
  double baseline_seconds = seconds_since(start);
  std::printf("baseline:   ffmpeg -i once per file in sequence: %.1f s = %.0f files/s\n", baseline_seconds,
              double(files) / baseline_seconds);
  std::printf("speed-up:   %.1fx\n", baseline_seconds / scan_seconds);

  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto& [file, playlist] = tree[i];
    auto expected = row_from_program(file, outputs[i], playlist);
    auto stored = wc::library::library_track_by_path(file.string());
    if (!stored || stored->title != expected.title || stored->artist != expected.artist ||
        stored->album != expected.album || stored->duration != expected.duration) {
      if (++mismatches <= 5) std::printf("row differs: %s\n", file.c_str());
    }
  }
  std::printf("rows:       %zu of %zu as the program's output gives\n", tree.size() - mismatches, tree.size());

  if (!keep) {
    std::error_code ec;
    fs::remove_all(root, ec);
  } else {
    std::printf("kept: %s\n", root.c_str());
  }
  return mismatches == 0 ? 0 : 1;
}
