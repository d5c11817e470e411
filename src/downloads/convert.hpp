#pragma once
// Converting one local media file with FFmpeg into one of eleven formats: audio into the music
// folder, video into its "Konvertiert" subfolder. The output name is reserved atomically
// before FFmpeg starts (so concurrent jobs for one name never share a file) and FFmpeg writes
// a hidden sibling that one rename puts in place.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace wc::downloads {

enum class ConvertFormat { mp3, m4a, m4r, wav, flac, opus, mp4, mov, mkv, webm, avi };
inline constexpr std::size_t kConvertFormatCount = 11;

std::string_view format_name(ConvertFormat format);
std::optional<ConvertFormat> format_from_name(std::string_view name);
bool is_video_format(ConvertFormat format);
// The FFmpeg arguments between input and output.
std::vector<std::string> format_args(ConvertFormat format);

struct ConvertOutcome {
  std::filesystem::path path;
  double duration = 0;
  bool is_video = false;
};

struct ConvertJob {
  std::string job_id;
  std::filesystem::path source;
  ConvertFormat format = ConvertFormat::mp3;
  bool delete_source = false;
  std::filesystem::path audio_dir;  // the music folder
  std::filesystem::path video_dir;  // its "Konvertiert"
  // "convert-progress" with the job id and a fraction (below 1 until the result is in place).
  std::function<void(const std::string& job_id, double progress)> progress;
};

// "SOURCE_MISSING", "FFMPEG_MISSING", "CONVERT_FAILED" or a start failure's text.
Result<ConvertOutcome> run_convert_job(const ConvertJob& job);

// A free name "<base>.<ext>", else "<base> (n).<ext>" (n from 2), created empty with O_EXCL so
// no other job takes it; the name is fitted to 255 bytes. Base "converted" for a blank stem.
Result<std::filesystem::path> reserve_output_path(const std::filesystem::path& folder, std::string_view stem,
                                                  std::string_view extension);

// Seconds of the first "time=" in an FFmpeg status line; none without a usable value.
std::optional<double> status_line_time(std::string_view line);

}  // namespace wc::downloads
