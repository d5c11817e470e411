#pragma once
// What FFmpeg says about an input while it decodes: the duration, codec and native rate of the
// first audio stream, read line by line from its error output (or the same text made in
// process), the last lines kept for the failure text, and how a decode that produced no audio
// is reported.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wc::playback {

struct StreamInfo {
  std::optional<double> duration;  // seconds; none when unknown
  std::string codec;               // empty when unknown
  std::uint32_t native_rate = 0;   // Hz; 0 when unknown

  bool operator==(const StreamInfo&) const = default;
};

// What has been read so far of one decode's output.
struct StreamParseState {
  std::optional<double> duration;
  std::string codec;
  std::uint32_t native_rate = 0;
  bool audio_seen = false;
  bool output_reached = false;  // FFmpeg has started describing its output

  StreamInfo info() const { return {duration, codec, native_rate}; }
};

// Reads one line into `state`; true once the line is at or after the start of the output
// description ("Stream mapping:", "Output #"), when the input's description is complete.
bool parse_ffmpeg_stream_info(StreamParseState& state, std::string_view line);

// The error of a decode that produced no audio: "NO_AUDIO_STREAM", or "FFMPEG_FAILED: " and
// the last line that is not a size or output summary, or "FFMPEG_FAILED".
std::string map_decoder_failure(const std::vector<std::string>& lines, bool audio_seen);

// The last 24 lines of an error output.
class ErrorLineTail {
 public:
  static constexpr std::size_t kKept = 24;
  void add(std::string line);
  std::vector<std::string> lines() const { return {lines_.begin(), lines_.end()}; }

 private:
  std::deque<std::string> lines_;
};

}  // namespace wc::playback
