#pragma once
// Pictures for items that carry only their web page: the page's sharing image ("og:image",
// "twitter:image"), upgraded to a useful size for three broadcasters' image services and
// remembered per page in "Mediathek/thumbnails.json" of the cache folder, so that a page is
// normally fetched once. Lookups block (the commands run them on the pool).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wc {
class BlockingPool;
class Clock;
class FetchLimiter;
}  // namespace wc

namespace wc::mediathek {

// Most of a page that is read and searched.
inline constexpr std::uint64_t kThumbnailPageBytes = 600000;
// A save that finds more entries than this empties the index first.
inline constexpr std::size_t kThumbnailIndexLimit = 5000;

class ThumbnailIndex {
 public:
  // `clock` times the save 3 s after a change; `pool` runs it. Null: the process-wide ones.
  ThumbnailIndex(std::filesystem::path file, Clock* clock = nullptr, BlockingPool* pool = nullptr);
  ~ThumbnailIndex();
  ThumbnailIndex(const ThumbnailIndex&) = delete;
  ThumbnailIndex& operator=(const ThumbnailIndex&) = delete;

  // The image address for a page, fitted to the size wanted; none when the page has none.
  std::optional<std::string> fetch(const std::string& page_url, bool large);
  // Sets a page's entry (the empty text: the page has no picture) and schedules the save.
  void remember(const std::string& page_url, std::string value);
  // Writes the index when it was loaded (atomically, through a ".json.tmp" sibling).
  void save();

  const std::filesystem::path& file() const { return file_; }

 private:
  struct PageLock;
  std::optional<std::string> stored(const std::string& page_url);
  void load_locked();
  std::shared_ptr<PageLock> page_lock(const std::string& page_url);
  void drop_page_lock(const std::string& page_url);

  std::filesystem::path file_;
  Clock* clock_;
  BlockingPool* pool_;
  std::mutex lock_;
  bool loaded_ = false;
  std::unordered_map<std::string, std::string> index_;
  std::mutex pages_lock_;
  std::map<std::string, std::shared_ptr<PageLock>> pages_;
  std::shared_ptr<FetchLimiter> limiter_;
  std::shared_ptr<std::atomic<bool>> save_pending_;
  std::shared_ptr<std::atomic<int>> saves_running_;
  std::stop_source stop_;
};

// "Mediathek/thumbnails.json" in the cache folder (the folder is created).
std::filesystem::path thumbnails_index_path();
ThumbnailIndex& process_thumbnail_index();
// Saves the process-wide index if it was ever used (the exit sequence).
void save_process_thumbnail_index();

// The first sharing-image address of a page, "&amp;" read as "&"; empty when there is none.
std::string thumbnail_in_page(std::string_view html);
// A stored address as handed out: "//" and "http://" made https, the size upgraded; none when
// the result is no absolute web address.
std::optional<std::string> thumbnail_hand_out(std::string value, bool large);
// "jpg", "png", "gif" or "webp" from an image's first bytes.
std::optional<std::string> image_type_from_bytes(std::string_view bytes);

}  // namespace wc::mediathek
