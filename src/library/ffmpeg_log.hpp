#pragma once
// FFmpeg's library log, captured per thread. The log is one process-wide callback; every
// module that runs FFmpeg's libraries in process binds a capture to its thread for the time
// it works, and gets the text the ffmpeg program would have written to its error output at
// its default level ("info"): the "[name @ 0x…] " prefixes, control characters shown as "?"
// and repeated lines folded into "Last message repeated n times".
#include <memory>
#include <string>

namespace wc::library {

class FfmpegLogCapture {
 public:
  FfmpegLogCapture();  // binds to the calling thread (a capture bound before is restored after)
  ~FfmpegLogCapture();
  FfmpegLogCapture(const FfmpegLogCapture&) = delete;
  FfmpegLogCapture& operator=(const FfmpegLogCapture&) = delete;

  // The text logged on this thread since the capture began or since the last take.
  std::string take();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace wc::library
