#include "library/file_metadata.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/ffmpeg_probe.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "core/white_space.hpp"
#include "library/path_text.hpp"

namespace fs = std::filesystem;

namespace wc::library {
namespace {

// ---------------------------------------------------------------- the library's log, per thread
//
// FFmpeg's log is one process-wide callback. Ours hands each message to the capture bound to
// the calling thread and drops messages of threads that capture nothing. It writes what the
// program's default log writes at its default level: messages up to "info", the
// "[name @ 0x…] " prefix at line starts, control characters shown as "?", and a repeated line
// folded into "Last message repeated n times" (the program asks for that folding).

constexpr std::size_t kRepeatCompareBytes = 1023;  // the default log compares lines this long

struct LogCapture {
  std::string text;
  int print_prefix = 1;
  std::string previous;
  int repeated = 0;
};

thread_local LogCapture* t_capture = nullptr;

void sanitize(std::string& line) {
  for (auto& c : line) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x08 || (b > 0x0D && b < 0x20)) c = '?';
  }
}

void capture_log(void* context, int level, const char* format, va_list arguments) {
  LogCapture* capture = t_capture;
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

// Binds a capture to this thread for its lifetime.
class CaptureScope {
 public:
  explicit CaptureScope(LogCapture& capture) : previous_(t_capture) {
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(capture_log); });
    t_capture = &capture;
  }
  ~CaptureScope() { t_capture = previous_; }
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  LogCapture* previous_;
};

struct InputCloser {
  AVFormatContext* context = nullptr;
  ~InputCloser() { avformat_close_input(&context); }
};

// What the program prints for `-i <path>`: its input opening, stream-information search and
// format dump, then its complaint that no output was named. None when libavformat cannot open
// the file at all.
std::optional<std::string> in_process_text(const fs::path& path) {
  LogCapture capture;
  CaptureScope scope(capture);
  const char* name = path.c_str();

  InputCloser input;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);  // as the program sets it
  int err = avformat_open_input(&input.context, name, nullptr, &options);
  av_dict_free(&options);
  if (err < 0) return std::nullopt;

  if (avformat_find_stream_info(input.context, nullptr) < 0) {
    av_log(nullptr, AV_LOG_FATAL, "%s: could not find codec parameters\n", name);
  } else {
    av_dump_format(input.context, 0, name, 0);
    av_log(nullptr, AV_LOG_FATAL, "At least one output file must be specified\n");
  }
  return lossy_utf8(capture.text);
}

std::optional<std::string> external_text(const fs::path& path) {
  auto command = ffmpeg_command();
  if (!command) return std::nullopt;
  command->arg("-hide_banner").arg("-i").arg(path.string());
  auto run = run_to_completion(*command);  // exits 1 (no output named): expected
  if (!run) return std::nullopt;
  return lossy_utf8(run->stderr_bytes);
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::optional<std::string> ffmpeg_info_text(const fs::path& path, ProbeRoute route) {
  // Only absolute paths: anything else could name one of FFmpeg's protocols.
  if (!path.is_absolute() || !ffmpeg_path()) return std::nullopt;
  if (route == ProbeRoute::in_process) {
    if (auto text = in_process_text(path)) return text;
  }
  return external_text(path);
}

FileMetadata metadata_from_info_text(std::string_view text) {
  FileMetadata meta;
  bool seen_title = false, seen_artist = false, seen_album = false, seen_genre = false;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = trim_white_space(text.substr(start, end - start));
    start = end + 1;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto raw_key = trim_white_space(line.substr(0, colon));
    auto value = trim_white_space(line.substr(colon + 1));
    if (value.empty()) continue;
    auto key = is_ascii(raw_key) ? ascii_lower(raw_key) : unicode_lower(raw_key);
    auto keep = [&](bool& seen, std::string& field) {
      if (seen) return;
      seen = true;
      field = value;
    };
    if (key == "title") keep(seen_title, meta.title);
    else if (key == "artist") keep(seen_artist, meta.artist);
    else if (key == "album") keep(seen_album, meta.album);
    else if (key == "genre") keep(seen_genre, meta.genre);
  }
  meta.duration = parse_duration_line(text);
  return meta;
}

std::optional<FileMetadata> read_file_metadata(const fs::path& path, ProbeRoute route) {
  auto text = ffmpeg_info_text(path, route);
  if (!text) return std::nullopt;
  auto meta = metadata_from_info_text(*text);
  if (meta.duration <= 0) {
    meta.duration = measure_decoded_duration(path);
    return meta;
  }
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec && static_cast<double>(size) * 8 / meta.duration / 1000 < 48) {
    if (double measured = measure_decoded_duration(path); measured > 0) meta.duration = measured;
  }
  return meta;
}

}  // namespace wc::library
