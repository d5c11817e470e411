/*
 * Works out the folder, the file name and the FFmpeg argument lists for a download. A name is made
 * in two stages: build_download_filename composes readable text from the item, and
 * place_download_file has download_name_stem shorten it for the disk before moving the file under
 * a lock. The remux and MP3 command lines share their input part and their tags through joined,
 * while the cover command, which reads two local files, has a list of its own.
 */
#include "mediathek/download_files.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <system_error>

#include "core/file_moves.hpp"
#include "core/file_names.hpp"
#include "core/folders.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "mediathek/codes.hpp"
#include "mediathek/request.hpp"
#include "mediathek/text.hpp"

namespace wc::mediathek {
namespace {

// Longest number the final name may carry: " (999)".
constexpr std::size_t kNumberRoom = 6;

// Both slashes are included, so a title cannot name a subfolder. Control characters below 32, such
// as tabs and line breaks, count as well.
bool forbidden_in_name(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      return c < 32;
  }
}

std::optional<std::string> local_date(double seconds) {
  // NaN becomes 0, the start of the Unix epoch, because it would pass both range checks below and
  // has no integer value.
  if (std::isnan(seconds)) seconds = 0;
  seconds = std::floor(seconds);
  constexpr double low = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  constexpr double high = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  // Converting a double outside the integer's range is undefined, so the value is clamped first.
  // The upper limit rounds up to 2^63 as a double, which is why the test is >= and not >.
  const auto whole = seconds <= low ? std::numeric_limits<std::int64_t>::min()
                     : seconds >= high ? std::numeric_limits<std::int64_t>::max()
                                       : static_cast<std::int64_t>(seconds);
  const std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  // Fails when the year does not fit into tm, as with clamped values; the file name then goes
  // without its date part.
  if (!localtime_r(&t, &tm)) return std::nullopt;
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d", &tm) == 0) return std::nullopt;
  return std::string(text);
}

std::string path_text(const std::filesystem::path& path) { return valid_utf8(path.native()); }

// One lock for the whole process, held from choosing a name to the move, so two downloads of the
// same programme do not race for one name.
std::mutex& download_file_name_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::filesystem::path mediathek_download_folder() { return videos_dir() / "Wavecask Mediatheken"; }
std::filesystem::path mediathek_audio_folder() { return music_output_dir() / "Mediatheken"; }

bool url_is_m3u8(std::string_view url) {
  std::string lower(url);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The whole address is searched, so a query after the path does no harm: "/a.M3U8?t=1" counts.
  return lower.find(".m3u8") != std::string::npos;
}

std::string build_download_filename(const MtItem& item, std::string_view label) {
  std::string name = item.title;
  if (!item.topic.empty() && !text_contains_ci(item.title, item.topic)) name = item.topic + " \u2013 " + item.title;
  if (!label.empty()) name += " (" + std::string(label) + ")";
  if (item.date)
    if (auto day = local_date(*item.date)) name += " [" + mediathek_channel_display(item.channel) + " " + *day + "]";
  std::u32string points = utf8_to_u32(name);
  // Forbidden characters become blanks before the folding, so they leave no gaps: "A: B/C" turns
  // into "A", two blanks, "B C", and then "A B C".
  for (auto& c : points)
    if (forbidden_in_name(c)) c = U' ';
  std::u32string folded;
  for (std::size_t i = 0; i < points.size();) {
    if (points[i] == U' ') {
      ++i;
      continue;
    }
    std::size_t end = points.find(U' ', i);
    if (end == std::u32string::npos) end = points.size();
    // A blank is added only in front of a further word, which drops leading and trailing ones.
    if (!folded.empty()) folded += U' ';
    folded.append(points, i, end - i);
    i = end;
  }
  // Counts code points, so no character is split. The cut takes from the end, so a very long title
  // loses its date and label first.
  if (folded.size() > 180) folded.resize(180);
  return u32_to_utf8(folded);
}

std::string download_name_stem(const std::filesystem::path& folder, std::string_view name, std::string_view extension) {
  const auto folder_chars = static_cast<long>(utf8_to_u32(path_text(folder)).size());
  // With a folder path of 60 characters and "mp4" this gives 250 - (60 + 8 + 3) = 179. A path of
  // 240 characters would give -1, which becomes 0 here and 16 in the next line, so some of the
  // name is kept. The sum is signed because an unsigned one would wrap round.
  const long room = std::max(0L, 250 - (folder_chars + 8 + static_cast<long>(extension.size())));
  const auto bound = static_cast<std::size_t>(std::max(room, 16L));
  std::u32string points = utf8_to_u32(name);
  if (points.size() > bound) points.resize(bound);
  // Linux bounds a name in bytes: leave room for the number and the extension.
  const std::size_t max_bytes = kMaxFileNameBytes - kNumberRoom - 1 - extension.size();
  std::string cut(utf8_prefix(u32_to_utf8(points), max_bytes));
  // Trimming comes after both cuts, as either can leave a blank at the end, and the device name
  // check then sees the trimmed text.
  std::string stem = escape_reserved_device_name(trim_white_space(cut));
  return stem.empty() ? std::string("Mediathek") : stem;
}

Result<std::filesystem::path> place_download_file(const std::filesystem::path& temporary,
                                                  const std::filesystem::path& folder, std::string_view name,
                                                  std::string_view extension) {
  const std::string stem = download_name_stem(folder, name, extension);
  std::lock_guard hold(download_file_name_lock());
  // Each pass takes the first free name; a file that appears there meanwhile (another program)
  // is never replaced, the next pass tries the next number.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto candidate = unique_file_name(folder / (stem + "." + std::string(extension)));
    if (!candidate) break;
    const auto moved = rename_no_replace(temporary, *candidate);
    if (moved) return *candidate;
    // Only a name taken in the meantime is worth another pass. Other errors end the loop at once,
    // and the temporary file is left to the caller.
    if (moved.error() == std::errc::file_exists) continue;
    break;
  }
  return std::unexpected(mt_error(codes::kFailed));
}

// "-loglevel warning -stats": FFmpeg still reports its position ("time=") and every warning and
// error, but no longer a line per fetched segment, which cost the application a wake-up each.
std::vector<std::string> ffmpeg_input_args(const std::string& url, bool force_hls) {
  // FFmpeg applies options to the next file named, so all of these must stand before "-i". The
  // protocol list also covers addresses found inside a playlist, which keeps it from opening local
  // files.
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-y", "-xerror", "-loglevel", "warning", "-stats",
                                "-user_agent", std::string(kProductUserAgent),
                                "-reconnect", "1", "-reconnect_streamed", "1", "-reconnect_delay_max", "5",
                                "-protocol_whitelist", "http,https,tls,tcp,crypto"};
  // After "-i" the same option would set the output format instead.
  if (force_hls) args.insert(args.end(), {"-f", "hls"});
  args.insert(args.end(), {"-i", url});
  return args;
}

std::vector<std::string> ffmpeg_metadata_args(const MtItem& item) {
  auto description = utf8_to_u32(item.description);
  // Cut as code points and not as bytes, so that the comment tag stays valid UTF-8.
  if (description.size() > 500) description.resize(500);
  // An empty topic gives "album=", which makes FFmpeg drop that tag rather than carry over the
  // input's own.
  return {"-metadata", "title=" + item.title,
          "-metadata", "artist=" + mediathek_channel_display(item.channel),
          "-metadata", "album=" + item.topic,
          "-metadata", "comment=" + u32_to_utf8(description)};
}

namespace {
// The order matters: input, codec options, tags, and the output path last, since options after the
// last output would apply to nothing.
std::vector<std::string> joined(std::vector<std::string> head, std::initializer_list<std::string> middle,
                                const MtItem& item, const std::filesystem::path& output) {
  head.insert(head.end(), middle);
  auto metadata = ffmpeg_metadata_args(item);
  head.insert(head.end(), metadata.begin(), metadata.end());
  head.push_back(path_text(output));
  return head;
}
}  // namespace

std::vector<std::string> ffmpeg_remux_args(const std::string& url, bool force_hls, const MtItem& item,
                                           const std::filesystem::path& output) {
  // The streams are copied without encoding. "+faststart" moves the index to the front once the
  // file is written, so playback can begin before the whole file is read.
  return joined(ffmpeg_input_args(url, force_hls), {"-c", "copy", "-movflags", "+faststart"}, item, output);
}

std::vector<std::string> ffmpeg_mp3_args(const std::string& url, bool force_hls, const MtItem& item,
                                         const std::filesystem::path& output) {
  // "-vn" drops the picture stream, and "-q:a 2" selects a variable bit rate by quality.
  return joined(ffmpeg_input_args(url, force_hls),
                {"-vn", "-c:a", "libmp3lame", "-q:a", "2", "-id3v2_version", "3"}, item, output);
}

std::vector<std::string> ffmpeg_cover_args(const std::filesystem::path& sound, const std::filesystem::path& image,
                                           const std::filesystem::path& output) {
  // Input 0 is the sound and input 1 the picture, which the two "-map" options rely on. A 1920 x
  // 1080 picture becomes 560 x 315; one of 300 x 200 keeps its size because min() takes its own
  // width and height. Copying the sound avoids a second lossy encoding.
  return {"-hide_banner", "-nostdin", "-y", "-i", path_text(sound), "-i", path_text(image),
          "-map", "0:a", "-map", "1:v", "-c:a", "copy", "-c:v", "mjpeg",
          "-vf", "scale='min(560,iw)':'min(560,ih)':force_original_aspect_ratio=decrease",
          "-disposition:v", "attached_pic", "-id3v2_version", "3", path_text(output)};
}

}  // namespace wc::mediathek
