#pragma once
// Playing time and bitrate of media files, read from FFmpeg's text output.
//
// Only absolute file paths are handed to FFmpeg: anything else could be read as one of its
// protocols ("concat:", "http:", ...) or resolved against whatever the working folder is.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wc {

// Seconds after the first "Duration: " (hh:mm:ss.ff); 0 when missing or unreadable.
double parse_duration_line(std::string_view output);

// The number right before the first " kb/s" of `line`; none when absent or above 32 bits.
std::optional<std::uint32_t> parse_ffmpeg_bitrate(std::optional<std::string_view> line);

// The largest "time=" value of FFmpeg's progress output; 0 when no positive value is found.
double largest_progress_time(std::string_view output);

// The duration FFmpeg declares for the file; 0 when FFmpeg is missing, cannot start, prints no
// duration or the path is not absolute.
double probe_duration(const std::filesystem::path& path);

// How long the file really plays, from a full decode by the ffmpeg program to the null output;
// the declared duration when that measures nothing. Blocking. The library's
// measure_decoded_duration gives the same answer in process and runs this only as its fallback.
double measure_decoded_duration_by_program(const std::filesystem::path& path);

// The codec names of a file's first video and first audio stream ("h264", "aac"), each empty
// when there is none.
struct StreamCodecs {
  std::string video;
  std::string audio;
};

// The word after "Video: " and "Audio: " in the first stream lines ("Stream #...") of FFmpeg's
// description; a tag whose value happens to hold "Video: " is no stream line.
StreamCodecs parse_stream_codecs(std::string_view output);

// The codecs FFmpeg names for the file; both empty when FFmpeg is missing or cannot start or the
// path is not absolute. Blocking.
StreamCodecs ffmpeg_probe_av_lines(const std::filesystem::path& path);

}  // namespace wc
