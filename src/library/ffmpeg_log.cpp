#include "library/ffmpeg_log.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string_view>

namespace wc::library {

constexpr std::size_t kRepeatCompareBytes = 1023;  // the default log compares lines this long

struct FfmpegLogCapture::State {
  std::string text;
  int print_prefix = 1;
  std::string previous;
  int repeated = 0;
};

namespace {

thread_local FfmpegLogCapture::State* t_capture = nullptr;

void sanitize(std::string& line) {
  for (auto& c : line) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x08 || (b > 0x0D && b < 0x20)) c = '?';
  }
}

void capture_log(void* context, int level, const char* format, va_list arguments) {
  FfmpegLogCapture::State* capture = t_capture;
  if (!capture) return;
  if (level >= 0) level &= 0xff;
  if (level > AV_LOG_INFO) return;

  int prefix_before = capture->print_prefix;
  char small[1024];
  va_list copy;
  va_copy(copy, arguments);
  int needed = av_log_format_line2(context, level, format, copy, small, sizeof small, &capture->print_prefix);
  va_end(copy);
  if (needed < 0) return;
  std::string line;
  if (static_cast<std::size_t>(needed) < sizeof small) {
    line.assign(small, static_cast<std::size_t>(needed));
  } else {
    capture->print_prefix = prefix_before;
    line.resize(static_cast<std::size_t>(needed) + 1);
    va_copy(copy, arguments);
    av_log_format_line2(context, level, format, copy, line.data(), needed + 1, &capture->print_prefix);
    va_end(copy);
    line.resize(static_cast<std::size_t>(needed));
  }

  std::string_view compared = std::string_view(line).substr(0, kRepeatCompareBytes);
  if (capture->print_prefix && !compared.empty() && compared == capture->previous && compared.back() != '\r') {
    ++capture->repeated;
    return;
  }
  if (capture->repeated > 0) {
    capture->text += "    Last message repeated " + std::to_string(capture->repeated) + " times\n";
    capture->repeated = 0;
  }
  capture->previous = compared;
  sanitize(line);
  capture->text += line;
}

}  // namespace

FfmpegLogCapture::FfmpegLogCapture() : state_(std::make_unique<State>()), previous_(t_capture) {
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(capture_log); });
  t_capture = state_.get();
}

FfmpegLogCapture::~FfmpegLogCapture() { t_capture = previous_; }

std::string FfmpegLogCapture::take() {
  std::string text;
  text.swap(state_->text);
  return text;
}

}  // namespace wc::library
