#include "library/artwork_cache.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/fetch_limiter.hpp"
#include "core/folders.hpp"
#include "library/artwork_search.hpp"
#include "library/av_log.hpp"
#include "library/ffmpeg_run.hpp"
#include "library/random_uuid.hpp"
#include "core/unicode_text.hpp"

namespace wc::library {
namespace fs = std::filesystem;
namespace {

// A temporary name in the cache folder that no reader ever asks for.
fs::path cache_scratch_path() { return artwork_cache_dir() / (".tmp_" + random_uuid() + ".jpg"); }

// Lets `cover_extraction_limit()` extractions run at once; more FFmpeg programs than cores only
// slow each other down (and everything else on the machine).
FetchLimiter& extraction_turns() {
  static FetchLimiter turns(cover_extraction_limit());
  return turns;
}

// Whether the file may hold a picture: once its header is read, libavformat shows an embedded
// cover (ID3, FLAC and Ogg picture blocks, MP4 cover atoms) as a video stream. Most files hold
// none, and an FFmpeg program started to find that out for each row of a new list kept every
// core busy while the window was starting. A file that does not open here is left to FFmpeg.
bool may_hold_picture(const fs::path& file) {
  route_av_log();
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0) return true;
  bool video = false;
  for (unsigned i = 0; i < input->nb_streams && !video; ++i)
    video = input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  avformat_close_input(&input);
  return video;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Written beside the target, flushed and renamed, so a reader sees the whole picture or none.
bool write_cache_file(const fs::path& target, std::string_view bytes) {
  const auto scratch = cache_scratch_path();
  int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  std::error_code ec;
  if (ok) fs::rename(scratch, target, ec);
  if (!ok || ec) {
    fs::remove(scratch, ec);
    return false;
  }
  return true;
}

void write_miss_marker(const fs::path& marker, const Clock& clock) {
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::close(fd);
  // The marker's age is read against the same clock that sets it.
  std::error_code ec;
  fs::last_write_time(marker, std::chrono::file_clock::from_sys(clock.now()), ec);
}

bool fresh_miss_marker(const fs::path& marker, const Clock& clock) {
  std::error_code ec;
  if (!fs::exists(marker, ec)) return false;
  auto written = fs::last_write_time(marker, ec);
  if (ec) return false;
  auto age = clock.now() - std::chrono::file_clock::to_sys(written);
  return age >= Clock::Duration::zero() && age < kMissMarkerLifetime;
}

void remember_miss(const std::string& key, const Clock& clock) {
  write_miss_marker(artwork_cache_miss_path(key), clock);
  artwork_miss_set().insert(key);
}

bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

fs::path artwork_cache_dir() {
  auto dir = local_cache_dir() / "Artwork";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string artwork_cache_key(std::string_view a, std::string_view b) {
  const auto text = unicode_lower(b) + "|" + unicode_lower(a);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

fs::path artwork_cache_image_path(std::string_view key) { return artwork_cache_dir() / (std::string(key) + ".jpg"); }
fs::path artwork_cache_miss_path(std::string_view key) { return artwork_cache_dir() / (std::string(key) + ".miss"); }

bool ArtworkMissSet::contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(key);
}
void ArtworkMissSet::insert(const std::string& key) {
  std::lock_guard lock(mutex_);
  keys_.insert(key);
}
void ArtworkMissSet::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  keys_.erase(key);
}
void ArtworkMissSet::clear() {
  std::lock_guard lock(mutex_);
  keys_.clear();
}

ArtworkMissSet& artwork_miss_set() {
  static ArtworkMissSet set;
  return set;
}

bool artwork_cache_store(std::string_view a, std::string_view b, std::string_view image) {
  if (image.empty()) return true;
  const auto key = artwork_cache_key(a, b);
  if (!write_cache_file(artwork_cache_image_path(key), image)) return false;
  std::error_code ec;
  fs::remove(artwork_cache_miss_path(key), ec);
  artwork_miss_set().erase(key);
  return true;
}

bool extract_embedded_cover(const fs::path& file, const fs::path& target) {
  // FFmpeg reads any other path as a protocol or against its own working folder.
  if (!file.is_absolute() || !may_hold_picture(file)) return false;
  const auto scratch = cache_scratch_path();
  auto turn = extraction_turns().acquire();
  // Most files carry no picture, and FFmpeg fails on them: that is the answer, not news.
  bool ok = ffmpeg_run_ok({"-y", "-i", file.string(), "-an", "-map", "0:v", "-c:v", "copy", "-frames:v", "1",
                           scratch.string()},
                          RunFailure::expected);
  turn.release();
  std::error_code ec;
  if (ok) {
    auto size = fs::file_size(scratch, ec);
    ok = !ec && size >= kSmallestCoverBytes;
  }
  if (ok) {
    fs::rename(scratch, target, ec);
    ok = !ec;
  }
  if (!ok) fs::remove(scratch, ec);
  return ok;
}

std::size_t cover_extraction_limit() { return std::max(2u, std::thread::hardware_concurrency()); }

std::size_t cover_extractions_waiting() { return extraction_turns().waiting(); }

std::optional<fs::path> artwork_for(std::string_view title, std::string_view artist,
                                    const std::optional<fs::path>& file, const Clock& clock) {
  const auto key = artwork_cache_key(title, artist);
  const auto picture = artwork_cache_image_path(key);
  if (names_regular_file(picture)) return picture;
  if (artwork_miss_set().contains(key)) return std::nullopt;
  if (fresh_miss_marker(artwork_cache_miss_path(key), clock)) {
    artwork_miss_set().insert(key);
    return std::nullopt;
  }

  if (file && ffmpeg_input_usable(*file)) {
    if (extract_embedded_cover(*file, picture)) return picture;
  }

  auto search = search_artwork(title, artist, 400);
  if (search.outcome == SearchOutcome::no_match) {
    remember_miss(key, clock);
    return std::nullopt;
  }
  if (search.outcome != SearchOutcome::matched) return std::nullopt;  // no answer: ask again next time

  auto download = download_picture(search.match->picture_url);
  if (download.outcome == PictureOutcome::received && download.bytes.size() >= kSmallestCoverBytes) {
    if (write_cache_file(picture, download.bytes)) return picture;
    spdlog::warn("Cover for \"{}\" could not be stored in {}", title, picture.parent_path().string());
    return std::nullopt;
  }
  // A picture the server says is gone, or a placeholder too small to be a cover: nothing to find.
  if (download.outcome == PictureOutcome::missing || download.outcome == PictureOutcome::received)
    remember_miss(key, clock);
  return std::nullopt;
}

std::optional<fs::path> artwork_for(std::string_view title, std::string_view artist,
                                    const std::optional<fs::path>& file) {
  return artwork_for(title, artist, file, system_clock());
}

}  // namespace wc::library
