/*
 * Stands in for FFmpeg in the cache and command tests. The function it hands out reports stream
 * info first, then pushes zero bytes in blocks until the frame count is met, the sink refuses or
 * the job is cancelled. While hold is set it then stays running, so a test can act on an
 * unfinished decode.
 */
#pragma once
// A decode function that makes silence on demand: so many frames, optionally held open until
// released or cancelled, counting how often it ran.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "playback/decode.hpp"

namespace wc::playback::testing {

struct FakeDecoder {
  std::atomic<bool> hold{false};
  std::atomic<int> runs{0};
  std::uint64_t frames = 4800;
  std::optional<double> duration = 1.0;
  std::optional<std::string> error;  // returned instead of decoding

  // The returned function keeps a pointer to this object and reads the settings anew on each run.
  DecodeFunction function() {
    return [this](const DecodeRequest& request, StreamInfoSink on_info, PcmDataSink on_data) -> Result<DecodeOutcome> {
      // This path returns before the registration below exists, so it marks the job finished
      // itself and leaves runs unchanged.
      if (error) {
        request.job->mark_finished();
        return fail(*error);
      }
      DecoderRegistration registration(request.job);
      ++runs;
      DecodeOutcome outcome;
      outcome.audio_seen = true;
      outcome.info = StreamInfo{duration, "pcm_f32le", 48000};
      if (request.job->cancelled()) {
        outcome.cancelled = true;
        return outcome;
      }
      on_info(*outcome.info);
      std::string block(65536, '\0');
      // Eight bytes a frame: two float channels. The default 4800 frames make 38400 bytes, less
      // than one block.
      std::uint64_t left = frames * 8;
      while (left > 0 && !request.job->cancelled()) {
        auto n = std::min<std::uint64_t>(left, block.size());
        outcome.bytes += n;
        left -= n;
        if (!on_data(std::string_view(block).substr(0, n))) {
          request.job->cancel();
          break;
        }
      }
      while (hold.load() && !request.job->cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      outcome.cancelled = request.job->cancelled();
      outcome.exit_ok = !outcome.cancelled;
      return outcome;
    };
  }
};

}  // namespace wc::playback::testing
