/*
 * Finds the picture address for a web page: first in a map that is filled from a JSON file on
 * first use, otherwise by downloading the page and searching its meta tags. Addresses are stored
 * as found, and scheme and size change only when one is handed out, so one entry serves both
 * sizes. A change is written back by a delayed pool task that later changes can share. lock_
 * guards the map and pages_lock_ the table of per-page locks; neither is held during a download.
 */
#include "mediathek/thumbnails.hpp"

#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/clock.hpp"
#include "core/fetch_limiter.hpp"
#include "core/folders.hpp"
#include "core/http_client.hpp"
#include "core/json_parse.hpp"
#include "core/json_store.hpp"
#include "core/runtime.hpp"
#include "core/unicode_text.hpp"
#include "mediathek/request.hpp"
#include "mediathek/text.hpp"

namespace wc::mediathek {
namespace {

// The image services whose addresses carry a size; the hosts are ours to choose, the paths fixed.
struct SizeUpgrade {
  std::string_view marker;
  const char* pattern;
  std::string_view large;
  std::string_view small;
};
// A match is replaced as a whole, so the replacement must restore the delimiters its pattern
// consumes: "/400x225?" becomes "/1280x720?" with slash and question mark intact.
constexpr SizeUpgrade kUpgrades[] = {
    {"api.ardmediathek.de/img", R"(imwidth=\d+)", "imwidth=1280", "imwidth=640"},
    {"www.zdf.de/assets/", R"(~\d+x\d+)", "~1280x720", "~768x432"},
    {"api-cdn.arte.tv/img/", R"(/\d+x\d+\?)", "/1280x720?", "/640x360?"},
};

// The order is the priority, because the first pattern that matches wins: an "og:image" tag is
// taken even when a "twitter:image" tag stands earlier in the page. Each name needs two patterns
// since the content attribute may follow or precede it.
const std::vector<std::unique_ptr<RE2>>& meta_patterns() {
  static const auto patterns = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (std::string_view tag : {"og:image", "twitter:image"}) {
      const std::string name(tag);
      out.push_back(std::make_unique<RE2>(R"((?i)<meta[^>]+(?:property|name)=["'])" + name +
                                          R"(["'][^>]*content=["']([^"']+)["'])"));
      out.push_back(std::make_unique<RE2>(R"((?i)<meta[^>]+content=["']([^"']+)["'][^>]*(?:property|name)=["'])" +
                                          name + R"(["'])"));
    }
    return out;
  }();
  return patterns;
}

// Entry i must belong to kUpgrades[i]; thumbnail_hand_out uses one index for both.
const std::vector<std::unique_ptr<RE2>>& size_patterns() {
  static const auto patterns = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (const auto& upgrade : kUpgrades) out.push_back(std::make_unique<RE2>(upgrade.pattern));
    return out;
  }();
  return patterns;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so "&amp;amp;" becomes "&amp;" and is not decoded
  // a second time. An empty `from` would never end the loop.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// What a page answer leaves in the index: an image, "" (known to have none), or nothing
// (not remembered, so a passing failure does not hide a picture for good).
std::optional<std::string> page_value(const std::string& page_url) {
  HttpRequest request;
  request.url = page_url;
  request.headers.add("User-Agent", std::string(kBrowserUserAgent));
  request.timeout = std::chrono::seconds(15);
  request.max_body_bytes = kThumbnailPageBytes;
  auto response = shared_http_client().perform(request);
  if (!response) return std::nullopt;
  if (response->status == 404 || response->status == 410) return std::string();
  if (response->status != 200) return std::nullopt;
  return thumbnail_in_page(valid_utf8(response->body));
}

}  // namespace

// `users` counts the threads holding or waiting for `lock` and changes only under pages_lock_.
struct ThumbnailIndex::PageLock {
  std::mutex lock;
  int users = 0;
};

std::string thumbnail_in_page(std::string_view html) {
  for (const auto& pattern : meta_patterns()) {
    std::string found;
    if (RE2::PartialMatch(html, *pattern, &found)) {
      replace_all(found, "&amp;", "&");
      return found;
    }
  }
  return {};
}

std::optional<std::string> thumbnail_hand_out(std::string value, bool large) {
  if (value.starts_with("//")) value = "https:" + value;
  if (value.starts_with("http://")) value = "https://" + value.substr(7);
  for (std::size_t i = 0; i < std::size(kUpgrades); ++i) {
    if (value.find(kUpgrades[i].marker) == std::string::npos) continue;
    RE2::GlobalReplace(&value, *size_patterns()[i], large ? kUpgrades[i].large : kUpgrades[i].small);
    break;
  }
  return mediathek_valid_url(value);
}

std::optional<std::string> image_type_from_bytes(std::string_view b) {
  // Where char is signed, the byte 0xFF would read as -1 and never equal 0xFF without this cast.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return "jpg";
  if (b.size() >= 4 && at(0) == 0x89 && b.substr(1, 3) == "PNG") return "png";
  if (b.size() >= 4 && b.substr(0, 4) == "GIF8") return "gif";
  if (b.size() >= 13 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

ThumbnailIndex::ThumbnailIndex(std::filesystem::path file, Clock* clock, BlockingPool* pool)
    : file_(std::move(file)),
      clock_(clock),
      pool_(pool),
      limiter_(fetch_limiter()),
      save_pending_(std::make_shared<std::atomic<bool>>(false)),
      saves_running_(std::make_shared<std::atomic<int>>(0)) {}

ThumbnailIndex::~ThumbnailIndex() {
  // A scheduled save refers to this index: wake it and wait until none is left.
  stop_.request_stop();
  while (saves_running_->load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void ThumbnailIndex::load_locked() {
  if (loaded_) return;
  // Set before reading, so a missing or unreadable file is not tried again on each lookup. The
  // caller must hold lock_.
  loaded_ = true;
  auto text = read_text_file(file_);
  // A byte-order mark is not ours: such a file starts the index empty.
  if (!text || text->starts_with("\xEF\xBB\xBF")) return;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return;
  std::unordered_map<std::string, std::string> loaded;
  for (const auto& [page, image] : parsed->items()) {
    // One value that is no string rejects the whole file; the separate map keeps index_ untouched
    // until everything has been read.
    if (!image.is_string()) return;
    loaded.emplace(page, image.get<std::string>());
  }
  index_ = std::move(loaded);
}

std::optional<std::string> ThumbnailIndex::stored(const std::string& page_url) {
  std::lock_guard hold(lock_);
  load_locked();
  auto found = index_.find(page_url);
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

void ThumbnailIndex::remember(const std::string& page_url, std::string value) {
  {
    std::lock_guard hold(lock_);
    // Loading must come first: a later load would replace index_ and lose the new entry.
    load_locked();
    index_.insert_or_assign(page_url, std::move(value));
  }
  // While a save is pending, further changes rely on it instead of posting their own. The count
  // rises before the post, so the destructor also waits for a task that has not started.
  if (save_pending_->exchange(true)) return;
  saves_running_->fetch_add(1);
  BlockingPool& pool = pool_ ? *pool_ : runtime().blocking_pool();
  pool.post([this] {
    if ((clock_ ? *clock_ : system_clock()).sleep_for(std::chrono::seconds(3), stop_.get_token())) save();
    saves_running_->fetch_sub(1);
  });
}

std::shared_ptr<ThumbnailIndex::PageLock> ThumbnailIndex::page_lock(const std::string& page_url) {
  std::lock_guard hold(pages_lock_);
  auto& entry = pages_[page_url];
  if (!entry) entry = std::make_shared<PageLock>();
  ++entry->users;
  return entry;
}

void ThumbnailIndex::drop_page_lock(const std::string& page_url) {
  std::lock_guard hold(pages_lock_);
  auto found = pages_.find(page_url);
  // The last user removes the entry, so the table holds only pages being looked up. Each page_lock
  // call therefore needs exactly one drop_page_lock.
  if (found != pages_.end() && --found->second->users == 0) pages_.erase(found);
}

std::optional<std::string> ThumbnailIndex::fetch(const std::string& page_url, bool large) {
  auto value = stored(page_url);
  if (!value) {
    if (!mediathek_valid_url(page_url)) return std::nullopt;
    auto entry = page_lock(page_url);
    {
      std::lock_guard page(entry->lock);
      // A thread that waited for the lock usually finds the value here, stored by the one before
      // it, and skips a second download.
      value = stored(page_url);
      if (!value) {
        auto permit = limiter_->acquire();
        value = page_value(page_url);
        permit.release();
        if (value) remember(page_url, *value);
      }
    }
    drop_page_lock(page_url);
  }
  if (!value || value->empty()) return std::nullopt;
  return thumbnail_hand_out(std::move(*value), large);
}

void ThumbnailIndex::save() {
  // Cleared before the copy is taken: a change arriving during the write then schedules another
  // save instead of relying on this one.
  save_pending_->store(false);
  nlohmann::json copy = nlohmann::json::object();
  {
    std::lock_guard hold(lock_);
    // Without this check, an index that was never used would overwrite the file with an empty
    // object.
    if (!loaded_) return;
    if (index_.size() > kThumbnailIndexLimit) index_.clear();
    for (const auto& [page, image] : index_) copy[page] = image;
  }
  std::error_code ignored;
  std::filesystem::create_directories(file_.parent_path(), ignored);
  if (auto saved = write_text_atomic(file_, copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); !saved)
    spdlog::warn("mediathek: thumbnail index not saved: {}", saved.error().text());
}

std::filesystem::path thumbnails_index_path() {
  auto folder = local_cache_dir() / "Mediathek";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder / "thumbnails.json";
}

namespace {
std::atomic<bool> process_index_made{false};
}

ThumbnailIndex& process_thumbnail_index() {
  // Never destroyed: a save scheduled at the very end may still run on the pool.
  static ThumbnailIndex* index = new ThumbnailIndex(thumbnails_index_path());
  process_index_made.store(true);
  return *index;
}

void save_process_thumbnail_index() {
  // The flag keeps the exit sequence from creating an index just to save it.
  if (process_index_made.load()) process_thumbnail_index().save();
}

}  // namespace wc::mediathek
