#pragma once
// HLS streams, read through an FFmpeg child that copies the audio out as ADTS or MP3, with
// the optional segment timing that lines the audio up with timed titles.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/context.hpp"
#include "radio/session.hpp"
#include "radio/splitter.hpp"

namespace wc::radio {

enum class HlsFormat { adts, mp3 };

// What one HLS pass keeps across FFmpeg runs of the same task.
struct HlsState {
  HlsFormat outputFormat = HlsFormat::adts;
  bool formatConfirmed = false;
  std::string mediaPlaylistUrl;  // initially the stream address
  ChunkQueue queue;              // the timed path's queue
};

std::vector<std::string> ffmpeg_hls_args(std::string_view url, HlsFormat format, bool timing);

// One FFmpeg run. `delivered` tells whether any audio arrived; `stopped` that the session's
// stop ended it. The caller closes the temporary file and does the reconnect wait.
struct HlsRunResult {
  bool delivered = false;
  bool stopped = false;
};
HlsRunResult run_hls_pass(const RadioContext& ctx, const SessionPtr& session, const std::string& url, HlsState& state);

// The start time of FFmpeg's segment in a media playlist with program date-times.
std::optional<double> hls_segment_time(std::string_view media_playlist, std::string_view segment_url);
// The address inside an FFmpeg log line "Opening '<address>' for reading".
std::optional<std::string> ffmpeg_opening_address(std::string_view line);

}  // namespace wc::radio
