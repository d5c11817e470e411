#pragma once
// Decoding a file into 32-bit float stereo PCM (little-endian, left then right, no header) at a
// chosen rate. The bytes are those of
//   ffmpeg -nostdin -hide_banner -nostats -loglevel info -protocol_whitelist file -i F
//          -map 0:a:0 -vn -sn -dn -ac 2 [-ar R] -f f32le pipe:1
// made in process through FFmpeg's libraries (the same demuxer, decoder and filter graph as the
// program builds), or by that program for inputs the libraries refuse. Inputs are read through
// the file protocol only: a playlist-shaped file pulls in nothing else.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "playback/decoder_job.hpp"
#include "playback/stream_info.hpp"

namespace wc::playback {

struct DecodeRequest {
  DecoderJobPtr job;                   // registered while the decode runs
  std::string source;                  // the path as the caller gave it
  std::optional<std::uint32_t> rate;   // none keeps the input's rate
  bool background = false;             // nice 10
};

// What a decode that got as far as registering its job reports.
struct DecodeOutcome {
  std::optional<StreamInfo> info;   // present when an audio stream was described
  std::vector<std::string> error_lines;  // the last 24 lines of FFmpeg's messages
  std::uint64_t bytes = 0;          // PCM bytes produced
  bool cancelled = false;           // the job was cancelled (also by a sink that said stop)
  bool exit_ok = false;             // the decode ran to its end without an error exit
  bool audio_seen = false;
  bool in_process = false;          // made by the libraries, not the program
};

// Called at most once, when the input's description is complete.
using StreamInfoSink = std::function<void(const StreamInfo&)>;
// Each block of PCM bytes; false stops the decode.
using PcmDataSink = std::function<bool(std::string_view bytes)>;

using DecodeFunction =
    std::function<Result<DecodeOutcome>(const DecodeRequest&, StreamInfoSink, PcmDataSink)>;

// The program's arguments for `source`, without the program itself.
std::vector<std::string> ffmpeg_decode_args(std::string_view source, std::optional<std::uint32_t> rate);

enum class DecodeRoute {
  automatic,  // in process; the program for inputs the libraries refuse
  program,    // always the program
};

// Errors: "FFMPEG_MISSING" (no program located: it gates decoding on both routes) and
// "FFMPEG_FAILED: <reason>" (the program could not be started). Everything else, a failing
// input included, is reported in the outcome.
Result<DecodeOutcome> ffmpeg_decode_pcm(const DecodeRequest& request, StreamInfoSink on_info,
                                        PcmDataSink on_data, DecodeRoute route = DecodeRoute::automatic);

// The decode function cache sessions run by default.
DecodeFunction default_decode_function();

}  // namespace wc::playback
