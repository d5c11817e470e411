/*
 * Converts a local media file with FFmpeg into one of eleven audio or video formats. A job
 * reserves a free name by creating an empty file, lets FFmpeg write to a hidden sibling and
 * renames that over the reservation. FFmpeg's status lines are turned into progress when the
 * length of the source is known. Failures after the reservation delete it again, so the caller
 * sees either a whole file or an error.
 */
#include "downloads/convert.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <fmt/format.h>
#include <random>

#include "core/codes.hpp"
#include "core/ffmpeg_probe.hpp"
#include "core/file_names.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "core/white_space.hpp"
#include "library/decoded_duration.hpp"

namespace wc::downloads {
namespace {

namespace fs = std::filesystem;

// Indexed by the enum's value, so the order must match ConvertFormat; the names also serve as file
// extensions.
constexpr std::array<std::string_view, kConvertFormatCount> kNames{"mp3", "m4a", "m4r", "wav",  "flac", "opus",
                                                                   "mp4", "mov", "mkv", "webm", "avi"};

// Drops only the last extension: "a.tar.gz" gives "a.tar". A dot file such as ".profile" has no
// other dot and keeps its whole name.
std::string stem_of(const fs::path& source) {
  const std::string name = source.filename().string();
  if (name.empty()) return {};
  if (name == "..") return name;
  if (name.front() == '.' && name.find('.', 1) == std::string::npos) return name;
  return source.stem().string();
}

double read_number(std::string_view text) {
  text = trim_white_space(text);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number; "1.2.3" or an empty piece counts as 0.
  return (ec == std::errc() && end == text.data() + text.size()) ? value : 0;
}

std::string random_tag() {
  // One generator per thread needs no lock.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return fmt::format("{:016x}", generator());
}

}  // namespace

std::string_view format_name(ConvertFormat format) { return kNames[static_cast<std::size_t>(format)]; }

std::optional<ConvertFormat> format_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<ConvertFormat>(i);
  return std::nullopt;
}

// Value 5 is opus, the last audio format. A new format must keep audio before video, or this limit
// has to move.
bool is_video_format(ConvertFormat format) { return static_cast<int>(format) > 5; }

std::vector<std::string> format_args(ConvertFormat format) {
  const std::vector<std::string> x264{"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-c:a", "aac", "-b:a", "192k"};
  switch (format) {
    case ConvertFormat::mp3: return {"-vn", "-c:a", "libmp3lame", "-q:a", "2"};
    case ConvertFormat::m4a: return {"-vn", "-c:a", "aac", "-b:a", "256k"};
    // The container is named outright instead of being left to FFmpeg's choice by extension.
    case ConvertFormat::m4r: return {"-vn", "-c:a", "aac", "-b:a", "256k", "-f", "ipod"};
    case ConvertFormat::wav: return {"-vn", "-c:a", "pcm_s16le"};
    case ConvertFormat::flac: return {"-vn", "-c:a", "flac"};
    case ConvertFormat::opus: return {"-vn", "-c:a", "libopus", "-b:a", "192k"};
    case ConvertFormat::mp4: {
      auto args = x264;
      // Moves the index to the front of the file, so playback can begin before all of it has
      // loaded.
      args.insert(args.end(), {"-movflags", "+faststart"});
      return args;
    }
    case ConvertFormat::mov:
    case ConvertFormat::mkv: return x264;
    // With VP9, a bit rate of 0 lets the CRF value alone set the quality.
    case ConvertFormat::webm: return {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "32", "-c:a", "libopus"};
    case ConvertFormat::avi: return {"-c:v", "mpeg4", "-qscale:v", "3", "-c:a", "libmp3lame", "-q:a", "2"};
  }
  return {};
}

std::optional<double> status_line_time(std::string_view line) {
  auto at = line.find("time=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + 5);
  std::size_t n = 0;
  while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == ':' || rest[n] == '.')) ++n;
  // FFmpeg can print "time=N/A" before it has a position; that has no digits and gives none.
  if (n == 0) return std::nullopt;
  std::vector<double> pieces;
  std::string_view value = rest.substr(0, n);
  for (;;) {
    auto colon = value.find(':');
    pieces.push_back(read_number(value.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    value.remove_prefix(colon + 1);
  }
  if (pieces.size() == 2) return pieces[0] * 60 + pieces[1];
  // "00:01:23.45" splits into 0, 1 and 23.45 and gives 83.45 seconds.
  if (pieces.size() == 3) return pieces[0] * 3600 + pieces[1] * 60 + pieces[2];
  return pieces[0];
}

Result<fs::path> reserve_output_path(const fs::path& folder, std::string_view stem, std::string_view extension) {
  std::string base = is_blank(stem) ? std::string("converted") : clean_file_name(stem);
  if (base.empty()) base = "converted";
  // The first try has no number, then come "Song (2).mp3" and so on up to 999.
  for (int n = 1; n <= 999; ++n) {
    const std::string suffix = n == 1 ? fmt::format(".{}", extension) : fmt::format(" ({}).{}", n, extension);
    // The stem gives way (at a character boundary) so that the number and extension fit.
    std::string fitted = fit_file_name(base + ".x", kMaxFileNameBytes - suffix.size() + 2);
    // Takes the helper ".x" off again. The limit allowed for it: with " (2).mp3", 8 bytes long,
    // the stem may fill kMaxFileNameBytes - 8.
    fitted.resize(fitted.size() - 2);
    const fs::path candidate = folder / (fitted + suffix);
    // O_EXCL makes the check and the creation one step, so two jobs running together cannot get
    // the same name.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name is worth another number; a missing folder or a lack of rights would fail
    // each time.
    if (errno != EEXIST) return fail("CONVERT_FAILED", std::strerror(errno));
  }
  return fail("CONVERT_FAILED", "no free name");
}

Result<ConvertOutcome> run_convert_job(const ConvertJob& job) {
  std::error_code ec;
  if (!fs::is_regular_file(job.source, ec)) return fail("SOURCE_MISSING");
  auto command = ffmpeg_command();
  if (!command) return fail(codes::kFfmpegMissing);
  const fs::path folder = is_video_format(job.format) ? job.video_dir : job.audio_dir;
  // A failure is not tested here, as it surfaces when the reservation cannot create its file.
  fs::create_directories(folder, ec);
  const std::string extension(format_name(job.format));
  // The source's own name is taken if it lies in this folder, so converting "Song.mp3" to mp3
  // there gives "Song (2).mp3".
  auto output = reserve_output_path(folder, stem_of(job.source), extension);
  if (!output) return std::unexpected(output.error());
  // FFmpeg writes a hidden sibling; the reserved name only ever holds a whole file.
  const fs::path partial = folder / fmt::format(".wc-{}.{}", random_tag(), extension);
  const double expected = probe_duration(job.source);
  command->arg("-y").arg("-i").arg(job.source.string());
  for (auto& a : format_args(job.format)) command->arg(std::move(a));
  command->arg(partial.string());
  auto child = ChildProcess::start(*command);
  if (!child) {
    fs::remove(*output, ec);
    return std::unexpected(child.error());
  }
  // Reading to the end comes before the wait, since FFmpeg could otherwise block on a full pipe.
  child->drain_lines([&](OutputStream stream, std::string_view line) {
    if (stream != OutputStream::err || !(expected > 0) || !job.progress) return;
    // Capped because 1.0 is kept for the finished file: 30 of 120 seconds gives 0.25, 125 gives
    // 0.99.
    if (auto time = status_line_time(line)) job.progress(job.job_id, std::min(0.99, *time / expected));
  });
  auto status = child->wait();
  if (!status || status->exit_code != 0 || status->term_signal != 0) {
    fs::remove(partial, ec);
    fs::remove(*output, ec);
    return fail("CONVERT_FAILED");
  }
  // Both names are in one folder, so the rename replaces the empty reservation in a single step.
  fs::rename(partial, *output, ec);
  if (ec) {
    fs::remove(partial, ec);
    fs::remove(*output, ec);
    return fail("CONVERT_FAILED", ec.message());
  }
  // Deleted only once the result is in place; a failed deletion does not fail the job.
  if (job.delete_source) fs::remove(job.source, ec);
  ConvertOutcome outcome{*output, library::measure_decoded_duration(*output), is_video_format(job.format)};
  if (job.progress) job.progress(job.job_id, 1.0);
  return outcome;
}

}  // namespace wc::downloads
