#include "library/file_metadata.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <system_error>

#include "core/ffmpeg_probe.hpp"
#include "library/container_signature.hpp"
#include "library/decoded_duration.hpp"
#include "library/duration_checks.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "core/white_space.hpp"
#include "library/av_log.hpp"
#include "library/path_text.hpp"
#include "core/unicode_text.hpp"

namespace fs = std::filesystem;

namespace wc::library {
namespace {

struct OpenedInput {
  AVFormatContext* context = nullptr;
  bool described = false;  // its stream information was found and its format dump written
  ~OpenedInput() { avformat_close_input(&context); }
};

// What the program prints for `-i <path>`: its input opening, stream-information search and
// format dump, then its complaint that no output was named. None when libavformat cannot open
// the file at all. `input` stays open for further reading.
std::optional<std::string> in_process_text(const fs::path& path, OpenedInput& input) {
  AvLogCapture capture;
  AvLogScope scope(capture);
  const char* name = path.c_str();

  auto open = [&](const AVInputFormat* format) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);  // as the program sets it
    int err = avformat_open_input(&input.context, name, format, &options);
    av_dict_free(&options);
    return err;
  };
  // The demuxer the probe would settle on, where the file's signature names it beyond doubt.
  const AVInputFormat* known = nullptr;
  if (auto container = container_by_signature(path)) known = av_find_input_format(std::string(*container).c_str());
  int err = open(known);
  if (err < 0 && known) {
    // Not what the signature promised: the probe decides, and only its attempt is described.
    capture = AvLogCapture{};
    err = open(nullptr);
  }
  if (err < 0) return std::nullopt;

  if (avformat_find_stream_info(input.context, nullptr) < 0) {
    av_log(nullptr, AV_LOG_FATAL, "%s: could not find codec parameters\n", name);
  } else {
    av_dump_format(input.context, 0, name, 0);
    av_log(nullptr, AV_LOG_FATAL, "At least one output file must be specified\n");
    input.described = true;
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

// Only absolute paths: anything else could name one of FFmpeg's protocols.
bool probe_allowed(const fs::path& path) { return path.is_absolute() && ffmpeg_path(); }

std::optional<std::string> info_text(const fs::path& path, ProbeRoute route, OpenedInput& input) {
  if (route == ProbeRoute::in_process) {
    if (auto text = in_process_text(path, input)) return text;
  }
  return external_text(path);
}

}  // namespace

std::optional<std::string> ffmpeg_info_text(const fs::path& path, ProbeRoute route) {
  if (!probe_allowed(path)) return std::nullopt;
  OpenedInput input;
  return info_text(path, route, input);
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
    auto key = unicode_lower(raw_key);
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

std::optional<ProbedFile> probe_file(const fs::path& path, ProbeRoute route) {
  if (!probe_allowed(path)) return std::nullopt;
  OpenedInput input;
  auto text = info_text(path, route, input);
  if (!text) return std::nullopt;
  ProbedFile probed{metadata_from_info_text(*text), std::nullopt};
  auto& meta = probed.metadata;
  if (meta.duration <= 0) {
    probed.decoded = meta.duration = measure_decoded_duration(path);
    return probed;
  }
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return probed;
  if (static_cast<double>(size) * 8 / meta.duration / 1000 < 48) {
    probed.decoded = measure_decoded_duration(path);
    if (*probed.decoded > 0) meta.duration = *probed.decoded;
  } else if (duration_implausible(meta.duration, static_cast<double>(size))) {
    // The input read for the text is still open: its header answers without a second opening.
    probed.decoded = input.described ? exact_header_duration(*input.context) : exact_header_duration(path);
  }
  return probed;
}

std::optional<FileMetadata> read_file_metadata(const fs::path& path, ProbeRoute route) {
  auto probed = probe_file(path, route);
  if (!probed) return std::nullopt;
  return probed->metadata;
}

}  // namespace wc::library
