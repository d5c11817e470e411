/*
 * Turns the editor's options and what is known of a source file into an FFmpeg command, and runs
 * it. The source's information text yields codecs and a bitrate, the extension and audio codec
 * select an output format, and the bitrate rule rewrites that format's codec arguments. The
 * argument builder copies those arguments as they are, so the bitrate has to be applied before it
 * is called. The runner waits for the process and turns a failure into an error. No state is kept
 * between calls.
 */
#include "playback/editor_render.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/codes.hpp"
#include "core/ffmpeg_probe.hpp"
#include "core/json_describe.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "core/unicode_text.hpp"
#include "library/ffmpeg_run.hpp"
#include "library/file_metadata.hpp"
#include "library/path_text.hpp"
#include "library/random_uuid.hpp"
#include "playback/codes.hpp"

namespace fs = std::filesystem;

namespace wc::playback {
namespace {

constexpr std::size_t kErrorTailCharacters = 200;

// Ties a JSON key to the option it fills, so one loop can read and check all options of a type; a
// new number option needs only a new row in the table.
struct NumberKey {
  const char* key;
  double AudioEditOptions::*member;
};
struct FlagKey {
  const char* key;
  bool AudioEditOptions::*member;
};

constexpr std::array kNumberKeys{
    NumberKey{"startFraction", &AudioEditOptions::start_fraction},
    NumberKey{"endFraction", &AudioEditOptions::end_fraction},
    NumberKey{"fadeIn", &AudioEditOptions::fade_in},
    NumberKey{"fadeOut", &AudioEditOptions::fade_out},
    NumberKey{"loudnessTarget", &AudioEditOptions::loudness_target},
    NumberKey{"denoiseStrength", &AudioEditOptions::denoise_strength},
};
constexpr std::array kFlagKeys{
    FlagKey{"normalize", &AudioEditOptions::normalize},
    FlagKey{"denoise", &AudioEditOptions::denoise},
    FlagKey{"trimSilence", &AudioEditOptions::trim_silence},
    FlagKey{"makeCopy", &AudioEditOptions::make_copy},
};

std::string refused(const char* key, const nlohmann::json& found, std::string_view expected) {
  return "`" + std::string(key) + "`: " + invalid_type_text(found, expected);
}

// The word after `marker`: ASCII letters, digits and underscores.
std::optional<std::string> word_after(std::string_view line, std::string_view marker) {
  // For example, "Stream #0:0: Audio: pcm_s24le, 48000 Hz" with the marker "Audio: " gives
  // "pcm_s24le", as the comma ends the word.
  auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(at + marker.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::size_t n = 0;
  while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
  if (n == 0) return std::nullopt;
  return std::string(rest.substr(0, n));
}

// Splits at either line-end character, trims each line and drops empty ones, so "\r\n" adds no
// blank line. The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find_first_of("\r\n");
    auto line = text.substr(0, end);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string_view> first_line_with(const std::vector<std::string_view>& lines, std::string_view marker) {
  for (auto line : lines)
    if (line.find(marker) != std::string_view::npos) return line;
  return std::nullopt;
}

}  // namespace

std::expected<AudioEditOptions, std::string> read_audio_edit_options(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type_text(value, "an object"));
  AudioEditOptions options;
  for (const auto& [key, member] : kNumberKeys) {
    auto it = value.find(key);
    // A missing key keeps the struct's default; a key that is present with null goes on to the
    // type check and is refused.
    if (it == value.end()) continue;
    if (!it->is_number()) return std::unexpected(refused(key, *it, "f64"));
    options.*member = it->get<double>();
  }
  for (const auto& [key, member] : kFlagKeys) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_boolean()) return std::unexpected(refused(key, *it, "a boolean"));
    options.*member = it->get<bool>();
  }
  if (auto it = value.find("bitrate"); it != value.end()) {
    if (!it->is_number_integer()) return std::unexpected(refused("bitrate", *it, "u32"));
    // The JSON library holds integers as signed or unsigned, and each form needs its own range
    // check. A signed -1 read as unsigned would become a huge number, so it is compared as signed
    // first; 4294967296 is one too large and is refused as well.
    const bool fits = it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                               : it->get<std::int64_t>() >= 0 &&
                                                     it->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!fits)
      return std::unexpected("`bitrate`: " + invalid_value_text(*it, "u32"));
    options.bitrate = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  return options;
}

SourceProbe probe_from_info_text(std::string_view text) {
  SourceProbe probe;
  auto lines = lines_of(text);
  for (auto line : lines) {
    // The first match wins: later streams do not overwrite a codec that has been found.
    if (!probe.video_codec) probe.video_codec = word_after(line, "Video: ");
    if (!probe.audio_codec) probe.audio_codec = word_after(line, "Audio: ");
  }
  probe.bitrate = parse_ffmpeg_bitrate(first_line_with(lines, "Audio: "));
  // Reached when the audio line states no bitrate. The overall figure also counts any other
  // streams, so it is only the second choice.
  if (!probe.bitrate) probe.bitrate = parse_ffmpeg_bitrate(first_line_with(lines, "bitrate: "));
  return probe;
}

SourceProbe probe_source(const fs::path& path) {
  auto text = library::ffmpeg_info_text(path);
  return text ? probe_from_info_text(*text) : SourceProbe{};
}

std::string source_extension(const fs::path& path) {
  auto extension = path.extension().string();
  // A size of 1 is a name ending in a bare dot, which leaves nothing after it.
  if (extension.size() <= 1 || !library::is_valid_utf8(extension)) return "mp3";
  return unicode_lower(extension.substr(1));
}

// Picks the encoder arguments together with the container they fit. The copy extension can differ
// from the re-encoded one: an "aac" source stays "aac" when its stream is copied, but becomes
// "m4a" once it is encoded again.
EditorOutputFormat editor_output_format(std::string_view extension, const std::optional<std::string>& audio_codec) {
  using Args = std::vector<std::string>;
  const Args mp3{"-c:a", "libmp3lame", "-q:a", "2"};
  const Args aac{"-c:a", "aac", "-b:a", "256k"};
  const Args opus{"-c:a", "libopus", "-b:a", "192k"};
  if (extension == "mp3") return {mp3, "mp3", "mp3", true};
  if (extension == "m4a" || extension == "mp4") return {aac, "m4a", "m4a", true};
  if (extension == "aac") return {aac, "m4a", "aac", false};
  if (extension == "ogg" || extension == "oga") {
    // An Ogg file can hold either codec, so the extension alone does not decide; an unknown codec
    // falls to Vorbis.
    if (audio_codec == "opus") return {opus, "ogg", "ogg", false};
    return {{"-c:a", "libvorbis", "-q:a", "6"}, "ogg", "ogg", false};
  }
  if (extension == "opus") return {opus, "opus", "opus", false};
  if (extension == "flac") return {{"-c:a", "flac"}, "flac", std::nullopt, true};
  if (extension == "wav") {
    // A 24-bit or float file keeps its resolution.
    std::string pcm = audio_codec && audio_codec->starts_with("pcm_") ? *audio_codec : "pcm_s16le";
    return {{"-c:a", pcm}, "wav", std::nullopt, false};
  }
  // Any other extension is encoded to MP3, and without a copy extension its stream is never
  // copied.
  return {mp3, "mp3", std::nullopt, true};
}

// With 0 requested and a source of 500, the value is clamped to 320, and the MP3 arguments "-q:a
// 2" become "-b:a 320k". A request of 16 becomes "32k". FLAC and PCM arguments hold neither
// option, so nothing is replaced.
void apply_output_bitrate(EditorOutputFormat& format, std::uint32_t requested, std::optional<std::uint32_t> source) {
  std::uint32_t value = requested > 0 ? requested : source.value_or(0);
  // With neither bitrate known, the format keeps its own default quality.
  if (value == 0) return;
  auto text = std::to_string(std::clamp<std::uint32_t>(value, 32, 320)) + "k";
  auto& args = format.codec_args;
  auto find = [&](std::string_view option) { return std::find(args.begin(), args.end(), option); };
  if (auto it = find("-b:a"); it != args.end() && it + 1 != args.end()) {
    *(it + 1) = text;
  } else if (auto q = find("-q:a"); q != args.end() && q + 1 != args.end()) {
    *q = "-b:a";
    *(q + 1) = text;
  }
}

std::vector<std::string> build_editor_filters(const AudioEditOptions& options) {
  std::vector<std::string> filters;
  // Cuts toward zero: 12.9 gives "12" and -16.5 gives "-16".
  auto whole = [](double value) { return std::to_string(static_cast<long long>(std::trunc(value))); };
  if (options.denoise) filters.push_back("afftdn=nr=" + whole(options.denoise_strength));
  if (options.trim_silence) {
    const std::string silence = "silenceremove=start_periods=1:start_threshold=-50dB";
    // The silence filter with one start period trims only the beginning. Reversing the sound makes
    // its end the beginning for the second pass, and the last reversal restores the direction.
    filters.insert(filters.end(), {silence, "areverse", silence, "areverse"});
  }
  // Loudness comes last, so it is measured on the sound without the removed noise and silence.
  if (options.normalize) filters.push_back("loudnorm=I=" + whole(options.loudness_target) + ":TP=-1.5:LRA=11");
  return filters;
}

std::string three_decimals(double seconds) {
  char text[64];
  // Rounds to the nearest millisecond: 1.23456 gives "1.235".
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::vector<std::string> build_editor_ffmpeg_args(const fs::path& input, const EditorOutputFormat& format,
                                                  double start, bool bounded, double length,
                                                  const std::vector<std::string>& filters, const fs::path& output) {
  // Only the file protocol: a path must never be read as another of FFmpeg's protocols.
  std::vector<std::string> args{"-hide_banner", "-nostats", "-loglevel", "error", "-y",
                                "-protocol_whitelist", "file", "-i", input.string(), "-map", "0:a:0"};
  // The "?" makes the video map optional; without it FFmpeg fails on a file that has no picture.
  if (format.keeps_video) args.insert(args.end(), {"-map", "0:v?", "-c:v", "copy"});
  // Filters need decoded sound, so a single one rules out the stream copy. A copy can cut only
  // between packets, so its edges are less exact than those of "atrim".
  if (filters.empty() && format.copy_extension) {
    if (start > 0) args.insert(args.end(), {"-ss", three_decimals(start)});
    if (bounded) args.insert(args.end(), {"-t", three_decimals(length)});
    args.insert(args.end(), {"-c:a", "copy"});
  } else {
    std::string chain = "atrim=start=" + three_decimals(start);
    if (bounded) chain += ":duration=" + three_decimals(length);
    // Sets the timestamps back to zero after the cut, so that later filters count time from the
    // start of the kept range. A start of 1.5 and a length of 10 give
    // "atrim=start=1.500:duration=10.000,asetpts=PTS-STARTPTS".
    chain += ",asetpts=PTS-STARTPTS";
    for (const auto& filter : filters) chain += "," + filter;
    args.insert(args.end(), {"-af", chain});
    args.insert(args.end(), format.codec_args.begin(), format.codec_args.end());
  }
  // FFmpeg would otherwise write ID3v2.4 tags.
  if (output.extension() == ".mp3") args.insert(args.end(), {"-id3v2_version", "3"});
  args.push_back(output.string());
  return args;
}

Error ffmpeg_exit_error(int exit_code, std::string_view error_output) {
  // The tail is counted in code points after repair, so the cut cannot split a multi-byte
  // character. The end is kept, since the start of a long output is the part that gets dropped.
  auto points = utf8_to_u32(library::repaired_utf8(error_output));
  if (points.size() > kErrorTailCharacters) points.erase(0, points.size() - kErrorTailCharacters);
  return Error{"ffmpeg error (exit " + std::to_string(exit_code) + ")", u32_to_utf8(points)};
}

Status run_editor_ffmpeg(const std::vector<std::string>& args) {
  auto command = ffmpeg_command();
  if (!command) return fail(wc::codes::kFfmpegMissing);
  // The caller's arguments go after those the command already carries.
  command->args.insert(command->args.end(), args.begin(), args.end());
  auto output = run_to_completion(*command);
  if (!output) return fail(codes::kFfmpegCantStart);
  if (!output->succeeded()) return std::unexpected(ffmpeg_exit_error(output->exit_code, output->stderr_bytes));
  return {};
}

fs::path hidden_render_path(const fs::path& folder, std::string_view extension) {
  // The extension matters even for a hidden name, as FFmpeg chooses the container from it.
  return folder / ("." + library::random_uuid() + "." + std::string(extension));
}

}  // namespace wc::playback
