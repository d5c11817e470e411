#include "library/ffmpeg_log.hpp"

#include "library/av_log.hpp"

namespace wc::library {

// One routing of FFmpeg's log serves every in-process user: this capture is a bound
// `AvLogCapture` whose text can be taken in steps.
struct FfmpegLogCapture::State {
  AvLogCapture capture;
  AvLogScope scope{capture};
};

FfmpegLogCapture::FfmpegLogCapture() : state_(std::make_unique<State>()) {}

FfmpegLogCapture::~FfmpegLogCapture() = default;

std::string FfmpegLogCapture::take() {
  std::string text = std::move(state_->capture.text);
  state_->capture.text.clear();
  return text;
}

}  // namespace wc::library
