#pragma once
// What the audio editor's operations share: the edit options the panel sends, the output
// format picked from the source's extension, the bitrate rule, the filter chain, the FFmpeg
// argument list that renders a range of a file, and the runner that turns FFmpeg's failures
// into the texts the panel shows. Nothing here touches the library.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace wc::playback {

struct AudioEditOptions {
  double start_fraction = 0;  // kept range, as fractions of the source's duration
  double end_fraction = 1.0;
  double fade_in = 0;  // seconds
  double fade_out = 0;
  bool normalize = false;
  double loudness_target = -16;  // LUFS
  bool denoise = false;
  double denoise_strength = 12;  // dB
  bool trim_silence = false;
  bool make_copy = false;
  std::uint32_t bitrate = 0;  // kbit/s; 0 keeps the source's

  bool operator==(const AudioEditOptions&) const = default;
};

// The options object: every key optional, unknown keys ignored; null or a value of another
// type is refused with the reason.
std::expected<AudioEditOptions, std::string> read_audio_edit_options(const nlohmann::json& value);

struct EditorOutputFormat {
  std::vector<std::string> codec_args;
  std::string extension;                      // of a re-encoded result
  std::optional<std::string> copy_extension;  // of a stream copy; none: always re-encoded
  bool keeps_video = false;                   // pictures and video copied along

  bool operator==(const EditorOutputFormat&) const = default;
};

// What FFmpeg's information text says about a source.
struct SourceProbe {
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<std::uint32_t> bitrate;  // kbit/s: the audio line's, else the overall one
};

SourceProbe probe_from_info_text(std::string_view text);
// One in-process read of the file's information text; empty when there is none.
SourceProbe probe_source(const std::filesystem::path& path);

// The extension lower-cased, "mp3" when the path has none (or it is not UTF-8).
std::string source_extension(const std::filesystem::path& path);

// The format for a source extension (lower case). The audio codec tells Opus from Vorbis in
// Ogg files and keeps a WAV file's own PCM sample format.
EditorOutputFormat editor_output_format(std::string_view extension, const std::optional<std::string>& audio_codec);

// The requested bitrate, else the source's, clamped to 32..320 and written into the codec
// arguments ("-b:a" replaces its value or a "-q:a"); lossless formats stay as they are.
void apply_output_bitrate(EditorOutputFormat& format, std::uint32_t requested, std::optional<std::uint32_t> source);

// Denoise, silence trimming and loudness, in this order; fades are the edit's own.
std::vector<std::string> build_editor_filters(const AudioEditOptions& options);

// Seconds with exactly three decimals.
std::string three_decimals(double seconds);

// The arguments rendering `length` seconds from `start` (to the end when not bounded) of
// `input` into `output`: a stream copy when there are no filters and the format has a copy
// extension, otherwise "atrim" and the filters before the format's encoder.
std::vector<std::string> build_editor_ffmpeg_args(const std::filesystem::path& input, const EditorOutputFormat& format,
                                                  double start, bool bounded, double length,
                                                  const std::vector<std::string>& filters,
                                                  const std::filesystem::path& output);

// Runs FFmpeg with the arguments and waits. Fails with "FFMPEG_MISSING", "FFMPEG_CANT_START" or
// "ffmpeg error (exit N)" with the last 200 characters of its error output as the detail.
Status run_editor_ffmpeg(const std::vector<std::string>& args);

// "ffmpeg error (exit N)" with the tail of the error output, as the runner answers it.
Error ffmpeg_exit_error(int exit_code, std::string_view error_output);

// A hidden name for a render beside its target: "." + a random UUID + "." + extension.
std::filesystem::path hidden_render_path(const std::filesystem::path& folder, std::string_view extension);

}  // namespace wc::playback
