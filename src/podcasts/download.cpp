/*
 * Streams an episode into a hidden part file and then gives it a final name in the same folder.
 * The header handler judges the status and opens the file, the data handler writes and reports
 * progress, and both leave their results in locals that podcast_download reads after the transfer.
 * From there the order matters: flush and close, cover, rename, duration, library row,
 * notification. PartFile removes its file when destroyed unless told to keep it, so a failure on
 * the way leaves no partial download behind.
 */
#include "podcasts/download.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/file_moves.hpp"
#include "core/file_names.hpp"
#include "core/http_client.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "library/artwork_cache.hpp"
#include "library/random_uuid.hpp"
#include "podcasts/artwork.hpp"
#include "podcasts/codes.hpp"
#include "podcasts/fetch.hpp"
#include "podcasts/text.hpp"

namespace fs = std::filesystem;

namespace wc::podcasts {
namespace {

constexpr std::array<std::string_view, 15> kUrlExtensions{"mp3", "m4a", "m4b", "aac",  "mp4", "m4v", "mov", "ogg",
                                                          "oga", "opus", "wav", "flac", "webm", "mka", "wma"};

struct TypeExtension {
  std::string_view type;
  std::string_view extension;
};
// Keys must be lower case, because content_type_extension lowers the header value before
// comparing.
constexpr std::array<TypeExtension, 25> kContentTypes{{
    {"audio/mpeg", "mp3"},  {"audio/mp3", "mp3"},   {"audio/mpeg3", "mp3"},  {"audio/x-mp3", "mp3"},
    {"audio/x-mpeg", "mp3"}, {"audio/mp4", "m4a"},  {"audio/m4a", "m4a"},    {"audio/x-m4a", "m4a"},
    {"audio/x-m4b", "m4b"}, {"audio/aac", "aac"},   {"audio/aacp", "aac"},   {"audio/x-aac", "aac"},
    {"audio/ogg", "ogg"},   {"application/ogg", "ogg"}, {"audio/opus", "opus"}, {"audio/flac", "flac"},
    {"audio/x-flac", "flac"}, {"audio/wav", "wav"}, {"audio/wave", "wav"},   {"audio/x-wav", "wav"},
    {"audio/webm", "webm"}, {"video/webm", "webm"}, {"video/mp4", "mp4"},    {"video/x-m4v", "m4v"},
    {"video/quicktime", "mov"},
}};

// Room a claimed name may still need: "-" and ten digits of time, " (999)" and ".opus".
constexpr std::size_t kNameReserve = 11 + 6 + 5;

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::unexpected<Error> save_failed(int error) { return fail(codes::kFileSaveFailed, system_error_text(error)); }

// The first UTF-8 characters of `text`, at most `count` of them.
std::string first_characters(std::string_view text, std::size_t count) {
  // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so no character is
  // split: two characters of "é–x" are five bytes.
  std::size_t i = 0, seen = 0;
  while (i < text.size() && seen < count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++seen;
  }
  return std::string(text.substr(0, i));
}

// Owns the descriptor and the file on disk. open, write and finish return 0 or an errno value, and
// must be called in that order.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  int open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ < 0 ? errno : 0;
  }
  // The system may accept only part of a piece, so the loop goes on with the rest: 4096 of 16384
  // bytes written leaves 12288. An interrupted call is simply repeated.
  int write(std::string_view piece) {
    while (!piece.empty()) {
      const auto n = ::write(fd_, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }
  int finish() {
    const int synced = ::fsync(fd_) == 0 ? 0 : errno;
    const int closed = ::close(fd_) == 0 ? 0 : errno;
    // Cleared even when the close fails, or the destructor would close the number again, which may
    // by then belong to another open file.
    fd_ = -1;
    return synced ? synced : closed;
  }
  // For use after the rename, when the old path no longer belongs to this download.
  void keep() { kept_ = true; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Best effort: each failure just returns, and the download goes on without a cover.
void store_cover(const DownloadEnvironment& env, const PodcastEpisode& episode, const PodcastShow& show) {
  if (!episode.artwork_url || !env.app) return;
  auto url = parse_web_url(*episode.artwork_url);
  if (!url) return;
  auto fetched = podcast_fetch(*env.app, *url, kPictureTimeLimit, kPictureBodyLimit);
  if (!fetched) return;
  auto picture = podcast_artwork_render(fetched->body, 600);
  if (!picture) return;
  library::artwork_cache_store(episode.title, show.name, picture->bytes);
}

}  // namespace

std::optional<std::string> audio_extension_from_url(std::string_view text) {
  auto url = boost::urls::parse_uri(text);
  if (!url) return std::nullopt;
  // Only the path is searched, so dots in the query do not count: "/a/ep.MP3?x=1.ogg" gives "mp3".
  // A segment such as ".mp3" has no stem and gives none.
  const std::string_view path(url->encoded_path().data(), url->encoded_path().size());
  const auto slash = path.find_last_of('/');
  const auto segment = slash == std::string_view::npos ? std::string_view(path) : path.substr(slash + 1);
  const auto dot = segment.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  auto extension = ascii_lower(segment.substr(dot + 1));
  for (auto known : kUrlExtensions)
    if (known == extension) return extension;
  return std::nullopt;
}

std::string content_type_extension(const std::optional<std::string>& content_type) {
  if (!content_type) return "mp3";
  auto type = std::string_view(*content_type);
  // "Audio/MP4; codecs=x" is cut to "Audio/MP4", lowered and found as "m4a".
  type = type.substr(0, type.find(';'));
  const auto key = ascii_lower(trim_white_space(type));
  for (const auto& entry : kContentTypes)
    if (entry.type == key) return std::string(entry.extension);
  return "mp3";
}

std::string episode_file_stem(std::string_view show_name, std::string_view title) {
  std::string text = std::string(show_name) + " \u2013 " + std::string(title);
  auto cleaned = clean_file_name(text);
  if (cleaned.empty()) cleaned = "Episode";
  // Trimmed after each cut, since a cut can end on a space. The byte limit is needed as well
  // because 120 characters can take up to 480 bytes in UTF-8.
  auto stem = std::string(trim_white_space(first_characters(cleaned, 120)));
  stem = std::string(trim_white_space(utf8_prefix(stem, kMaxFileNameBytes - kNameReserve)));
  // Checked last, on the name as it stands after the cuts.
  stem = escape_reserved_device_name(stem);
  return stem.empty() ? "Episode" : stem;
}

Result<library::LibraryTrack> podcast_download(const DownloadEnvironment& env, const PodcastEpisode& episode,
                                               const PodcastShow& show) {
  auto url = parse_web_url(episode.audio_url);
  if (!url) return fail(codes::kInvalidUrl);
  std::error_code ec;
  // An error is not reported here; without the folder, opening the part file fails and gives the
  // reason.
  fs::create_directories(env.music_dir, ec);
  // The name has the form that is_episode_part_name recognises, so the start-up clean-up can
  // collect a file left by a crash.
  PartFile part(env.music_dir / ("." + library::random_uuid() + ".part"));

  std::optional<std::string> content_type;
  std::optional<std::uint64_t> total;
  std::uint64_t written = 0;
  std::optional<std::uint64_t> last_percent;
  long status = 0;
  // Says why a handler stopped the transfer, so it is checked before the transfer's own result.
  std::optional<Error> failure;

  HttpRequest request;
  request.url = *url;
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](const HttpResponseHead& head) {
    status = head.status;
    // Stops before the file is opened, so the body of an error page is never stored.
    if (status < 200 || status > 299) return false;
    const auto* type = head.headers.find("Content-Type");
    if (type) {
      bool visible = true;
      for (const char c : *type) visible = visible && ((c >= 0x20 && c <= 0x7E) || c == '\t');
      if (visible) content_type = ascii_lower(*type);
    }
    // A length of 0 counts as unknown, which also keeps the percentage from dividing by zero.
    if (auto length = head.content_length(); length && *length > 0) total = length;
    if (int error = part.open(); error != 0) {
      failure = Error{codes::kFileSaveFailed, system_error_text(error)};
      return false;
    }
    return true;
  };
  handlers.on_data = [&](std::string_view piece) {
    // Tested before writing, so a body without a length never grows the file past the limit.
    if (!total && written + piece.size() > env.max_bytes) {
      failure = Error{codes::kFileSaveFailed, "the answer has no length and passed " +
                                                  std::to_string(env.max_bytes) + " bytes"};
      return false;
    }
    if (int error = part.write(piece); error != 0) {
      failure = Error{codes::kFileSaveFailed, system_error_text(error)};
      return false;
    }
    written += piece.size();
    if (total) {
      // Multiplying by 100 would wrap for huge counts, so the product is capped first. 1,500,000
      // of 6,000,000 bytes gives 25, reported as 0.25.
      const auto scaled = written > std::numeric_limits<std::uint64_t>::max() / 100
                              ? std::numeric_limits<std::uint64_t>::max()
                              : written * 100;
      const auto percent = std::min<std::uint64_t>(scaled / *total, 100);
      // Reports only a change of whole percent, at most 101 calls however many pieces arrive.
      if (!last_percent || *last_percent != percent) {
        last_percent = percent;
        if (env.progress) env.progress(episode.id, static_cast<double>(percent) / 100.0);
      }
    }
    return true;
  };
  auto head = env.browser->perform_streaming(request, handlers);
  if (failure) return std::unexpected(*failure);
  if (!head) return fail(codes::kNetworkFailed);
  if (status < 200 || status > 299) return fail(codes::kHttpStatus, std::to_string(status));
  // Data is flushed and the file closed before the rename, so the final name never shows a file
  // still being written.
  if (int error = part.finish(); error != 0) return save_failed(error);
  if (written == 0) return fail(codes::kNetworkFailed);

  store_cover(env, episode, show);

  const auto stem = episode_file_stem(show.name, episode.title);
  // The requested address comes first, then the one reached after redirects, then the content
  // type, which always yields something.
  auto extension = audio_extension_from_url(*url);
  if (!extension && !head->final_url.empty()) extension = audio_extension_from_url(head->final_url);
  if (!extension) extension = content_type_extension(content_type);

  fs::path final_path = env.music_dir / (stem + "." + *extension);
  auto moved = rename_no_replace(part.path(), final_path);
  // Reads `moved` by reference, so each call judges the latest attempt. Any error other than a
  // taken name ends the loop.
  auto taken = [&] { return !moved && moved.error() == std::errc::file_exists; };
  if (taken()) {
    const auto timed = stem + "-" + std::to_string(env.now_unix_seconds ? env.now_unix_seconds() : 0);
    // The time is read once: after "A – B.mp3" come "A – B-1700000000.mp3", then "A – B-1700000000
    // (2).mp3" and so on up to (999).
    for (int n = 1; n <= 999 && taken(); ++n) {
      final_path = env.music_dir / (n == 1 ? timed + "." + *extension
                                           : timed + " (" + std::to_string(n) + ")." + *extension);
      moved = rename_no_replace(part.path(), final_path);
    }
  }
  if (!moved) return save_failed(moved.error().value());
  part.keep();

  // A positive duration from the feed is trusted over measuring, which needs the file under its
  // final name.
  double duration = episode.duration > 0 ? episode.duration : 0;
  if (duration <= 0 && env.measure_duration) duration = env.measure_duration(final_path);

  auto track = library::library_track_new(episode.title, show.name, show.name, duration, library::kSourceLibrary,
                                          std::nullopt, final_path.string());
  track.id = library::library_add_or_update_track(track);
  // With id 0 there is no row to update, yet the track is still returned and the change announced,
  // as the file is in place.
  if (track.id != 0) {
    library::library_update_track_text(track.id, episode.title, show.name, show.name);
    library::library_set_track_duration(track.id, duration);
  }
  if (env.library_changed) env.library_changed();
  return track;
}

}  // namespace wc::podcasts
