/*
 * Runs FFmpeg on a file and picks durations, bitrates and codec names out of the text it prints.
 * The probing functions build their command through probe_command, run it to the end and hand its
 * stderr to one of the parsers, which work on plain text and can be used without a process. Times
 * from both the declared duration and the progress output go through read_time_window. Failures do
 * not surface as errors: they become 0, an empty value or the declared duration.
 */
#include "core/ffmpeg_probe.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/process.hpp"
#include "core/tools.hpp"

namespace wc {
namespace {

// FFmpeg writes times as hh:mm:ss.ff; eleven characters cover that with up to three hour digits.
constexpr std::size_t kTimeWindowChars = 11;

// Length in bytes of the character at `pos`. A malformed sequence counts as one character per
// maximal invalid part, as it would after replacing it with U+FFFD.
std::size_t utf8_char_length(std::string_view s, std::size_t pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return 1;
  int need = 0;
  // These bounds apply to the second byte only. The lead bytes E0 and F0 raise the lower one to
  // shut out overlong forms, ED lowers the upper one to shut out surrogates, and F4 lowers it to
  // stay within U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t len = 1;
  for (int k = 0; k < need; ++k) {
    if (pos + len >= s.size()) return len;
    auto c = static_cast<unsigned char>(s[pos + len]);
    // The offending byte is not counted, so it starts the next character: E2 82 followed by "A"
    // gives length 2 and then "A" on its own.
    if (c < lo || c > hi) return len;
    lo = 0x80;
    hi = 0xBF;
    ++len;
  }
  return len;
}

std::string_view trim_ascii_blanks(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

// A piece that does not read as a finite decimal number counts 0.
double number_or_zero(std::string_view piece) {
  // from_chars does not accept a leading plus sign.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The whole piece must be consumed, so "12x" counts 0 instead of 12; the finite check is there
  // because from_chars also reads "inf" and "nan".
  if (ec != std::errc() || end != piece.data() + piece.size() || !std::isfinite(value)) return 0;
  return value;
}

// Reads hh:mm:ss.ff from the first eleven characters of `text`; none unless they hold exactly three
// colon-separated pieces. FFmpeg prints a negative time as "-" before the whole time, so a leading
// minus makes the whole value negative (otherwise "-00:00:01.50" would read as +1.5 s).
std::optional<double> read_time_window(std::string_view text) {
  std::size_t end = 0;
  // Counts characters but advances by bytes, so the window never ends inside a multi-byte
  // character.
  for (std::size_t n = 0; n < kTimeWindowChars && end < text.size(); ++n)
    end += utf8_char_length(text, end);
  std::string_view window = text.substr(0, end);

  std::string_view pieces[3];
  std::size_t count = 0;
  while (true) {
    auto colon = window.find(':');
    // Getting here with three pieces stored means the third one ended in a colon, so a fourth
    // would follow.
    if (count == 3) return std::nullopt;
    pieces[count++] = window.substr(0, colon);
    if (colon == std::string_view::npos) break;
    window.remove_prefix(colon + 1);
  }
  if (count != 3) return std::nullopt;

  std::string_view hours = trim_ascii_blanks(pieces[0]);
  // The sign is taken off the text and not left to the number, because hours of "-00" would parse
  // to a zero that carries no sign into the sum.
  bool negative = hours.starts_with('-');
  if (negative) hours.remove_prefix(1);
  // "00:03:25.48" gives 0 * 3600 + 3 * 60 + 25.48 = 205.48.
  double value = number_or_zero(hours) * 3600 + number_or_zero(trim_ascii_blanks(pieces[1])) * 60 +
                 number_or_zero(trim_ascii_blanks(pieces[2]));
  return negative ? -value : value;
}

std::optional<ProcessCommand> probe_command(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  auto command = ffmpeg_command();
  if (!command) return std::nullopt;
  // With -nostdin FFmpeg does not read from standard input. Arguments a caller adds later come
  // after the input and therefore describe the output.
  command->arg("-nostdin").arg("-hide_banner").arg("-i").arg(path.string());
  return command;
}

}  // namespace

double parse_duration_line(std::string_view output) {
  constexpr std::string_view kMarker = "Duration: ";
  auto at = output.find(kMarker);
  if (at == std::string_view::npos) return 0;
  // For "Duration: N/A, start: 0.00" the window is "N/A, start:", which has only two pieces, so
  // the answer is 0.
  return read_time_window(output.substr(at + kMarker.size())).value_or(0);
}

std::optional<std::uint32_t> parse_ffmpeg_bitrate(std::optional<std::string_view> line) {
  if (!line) return std::nullopt;
  auto at = line->find(" kb/s");
  if (at == std::string_view::npos) return std::nullopt;
  // Walks back over the digits that touch the marker: in "bitrate: 320 kb/s" it stops at the "3".
  std::size_t first = at;
  while (first > 0 && (*line)[first - 1] >= '0' && (*line)[first - 1] <= '9') --first;
  if (first == at) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = first; i < at; ++i) {
    value = value * 10 + static_cast<std::uint64_t>((*line)[i] - '0');
    // Checking after each digit keeps the 64-bit value from overflowing, however long the run of
    // digits is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

double largest_progress_time(std::string_view output) {
  constexpr std::string_view kMarker = "time=";
  double best = 0;
  for (auto at = output.find(kMarker); at != std::string_view::npos;
       at = output.find(kMarker, at + kMarker.size())) {
    auto value = read_time_window(output.substr(at + kMarker.size()));
    // Unreadable times such as "N/A" are skipped, and negative ones cannot beat the starting 0.
    if (value && *value > best) best = *value;
  }
  return best;
}

double probe_duration(const std::filesystem::path& path) {
  auto command = probe_command(path);
  if (!command) return 0;
  auto run = run_to_completion(*command);  // FFmpeg exits 1 here (no output named): expected
  if (!run) return 0;
  return parse_duration_line(run->stderr_bytes);
}

double measure_decoded_duration_by_program(const std::filesystem::path& path) {
  // Probed first so that every later failure has an answer ready; a successful measurement
  // therefore runs FFmpeg twice.
  double fallback = probe_duration(path);
  auto command = probe_command(path);
  if (!command) return fallback;
  // Leaves out video and sends the rest to the null muxer, so the streams are decoded without
  // writing a file.
  command->arg("-vn").arg("-f").arg("null").arg("-");
  auto run = run_to_completion(*command);
  if (!run) return fallback;
  double best = largest_progress_time(run->stderr_bytes);
  return best > 0 ? best : fallback;
}

StreamCodecs parse_stream_codecs(std::string_view output) {
  StreamCodecs codecs;
  // Gives the run of letters, digits and underscores after the marker: "Video: h264 (High)" yields
  // "h264". A marker with no such word after it yields an empty string, which still counts as
  // found.
  const auto word_after = [](std::string_view line, std::string_view marker) -> std::optional<std::string> {
    const auto at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + marker.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
    return std::string(rest.substr(0, n));
  };
  bool video_seen = false;
  bool audio_seen = false;
  while (!output.empty() && !(video_seen && audio_seen)) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // A last line without a newline empties the output, which ends the loop.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || !line.substr(first).starts_with("Stream #")) continue;
    if (!video_seen)
      if (auto word = word_after(line, "Video: ")) {
        codecs.video = std::move(*word);
        video_seen = true;
      }
    if (!audio_seen)
      if (auto word = word_after(line, "Audio: ")) {
        codecs.audio = std::move(*word);
        audio_seen = true;
      }
  }
  return codecs;
}

StreamCodecs ffmpeg_probe_av_lines(const std::filesystem::path& path) {
  auto command = probe_command(path);
  if (!command) return {};
  auto run = run_to_completion(*command);
  if (!run) return {};
  return parse_stream_codecs(run->stderr_bytes);
}

}  // namespace wc
