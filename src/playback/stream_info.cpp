/*
 * Collects what FFmpeg prints about an input and turns a failed decode into an error text. The
 * caller feeds lines one at a time into the same StreamParseState until the parser answers true;
 * from then on further lines change nothing, so the output's own stream lines can't replace the
 * input's. ErrorLineTail keeps the most recent lines, the form map_decoder_failure takes.
 */
#include "playback/stream_info.hpp"

#include <charconv>
#include <cmath>

#include "core/white_space.hpp"
#include "playback/codes.hpp"

namespace wc::playback {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The whole text must be a number: an empty piece or trailing characters give none. It does accept
// "inf" and "nan", which is why parse_duration tests for a finite result.
std::optional<double> parse_double(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes the text up to the first comma, so "00:03:25.50, start: 0.0" gives 0 * 3600 + 3 * 60 +
// 25.5 = 205.5 seconds. "N/A", a zero length or other than three parts give none.
std::optional<double> parse_duration(std::string_view rest) {
  rest = trim_white_space(rest);
  rest = trim_white_space(rest.substr(0, rest.find(',')));
  std::vector<double> parts;
  while (true) {
    auto colon = rest.find(':');
    auto value = parse_double(rest.substr(0, colon));
    if (!value) return std::nullopt;
    parts.push_back(*value);
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  if (parts.size() != 3) return std::nullopt;
  double seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  return seconds;
}

// Tries the comma-separated pieces in turn: "mp3, 44100 Hz, stereo" gives 44100. A piece that does
// not parse or overflows 32 bits is passed over.
std::uint32_t parse_native_rate(std::string_view audio) {
  while (!audio.empty()) {
    auto comma = audio.find(',');
    auto piece = trim_white_space(audio.substr(0, comma));
    if (piece.size() > 2 && piece.ends_with(" Hz")) {
      auto number = trim_white_space(piece.substr(0, piece.size() - 3));
      // from_chars accepts no leading plus sign.
      if (starts_with(number, "+")) number.remove_prefix(1);
      std::uint32_t rate = 0;
      auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), rate);
      if (ec == std::errc{} && end == number.data() + number.size() && !number.empty()) return rate;
    }
    if (comma == std::string_view::npos) break;
    audio = audio.substr(comma + 1);
  }
  return 0;
}

bool is_codec_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool parse_ffmpeg_stream_info(StreamParseState& state, std::string_view line) {
  if (state.output_reached) return true;
  auto t = trim_white_space(line);
  if (t.size() > 14 && starts_with(t, "Stream mapping:")) {
    state.output_reached = true;
    return true;
  }
  if (t.size() < 8) return false;
  if (starts_with(t, "Output #")) {
    state.output_reached = true;
    return true;
  }
  if (t.size() > 8 && starts_with(t, "Duration:")) {
    state.duration = parse_duration(t.substr(9));
    return false;
  }
  // The first audio stream wins; later ones leave codec and rate alone.
  if (state.audio_seen) return false;
  if (auto at = t.find("Audio: "); starts_with(t, "Stream #") && at != std::string_view::npos) {
    state.audio_seen = true;
    auto audio = t.substr(at + 7);
    std::size_t n = 0;
    while (n < audio.size() && is_codec_char(audio[n])) ++n;
    state.codec = std::string(audio.substr(0, n));
    state.native_rate = parse_native_rate(audio);
  }
  return false;
}

std::string map_decoder_failure(const std::vector<std::string>& lines, bool audio_seen) {
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  if (joined.find("matches no streams") != std::string::npos ||
      (!audio_seen && joined.find("does not contain any stream") != std::string::npos))
    return codes::kNoAudioStream;
  // Searches backwards: after "Conversion failed!" and then "size= 0kB", the result carries
  // "Conversion failed!".
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto t = trim_white_space(*it);
    if (t.empty()) continue;
    if (t.size() < 5 || !(starts_with(t, "size=") || starts_with(t, "[out#")))
      return std::string(codes::kFfmpegFailed) + ": " + std::string(t);
  }
  return codes::kFfmpegFailed;
}

void ErrorLineTail::add(std::string line) {
  if (lines_.size() >= kKept) lines_.pop_front();
  lines_.push_back(std::move(line));
}

}  // namespace wc::playback
