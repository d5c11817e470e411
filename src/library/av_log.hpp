#pragma once
// FFmpeg's library log, which is one process-wide callback, routed per thread: a thread that
// binds a capture receives what FFmpeg logs while it works, written as the ffmpeg program's
// default log writes it; messages of every other thread are dropped (a decode's complaints
// about a damaged frame are nobody's business on the terminal).
#include <string>

namespace wc::library {

struct AvLogCapture {
  std::string text;
  int print_prefix = 1;
  std::string previous;
  int repeated = 0;
};

// Binds a capture to this thread for its lifetime (and routes the log on first use).
class AvLogScope {
 public:
  explicit AvLogScope(AvLogCapture& capture);
  ~AvLogScope();
  AvLogScope(const AvLogScope&) = delete;
  AvLogScope& operator=(const AvLogScope&) = delete;

 private:
  AvLogCapture* previous_;
};

// Routes the log once; from then on only bound captures receive messages.
void route_av_log();

}  // namespace wc::library
