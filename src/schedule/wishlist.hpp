#pragma once
// The wishlist: wished songs and artists and the three settings of background watching, in
// wishlist.json, behind one lock; the matching of stream titles against the open wishes; and
// the status the pages draw from (answered by the commands, sent as "wishlist-update").
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "platform/system_region.hpp"

namespace wc::schedule {

inline constexpr const char* kWishlistUpdateEvent = "wishlist-update";

struct WishItem {
  std::string id;
  std::string artist;
  std::string title;  // blank: every song of the artist
  std::int64_t added = 0;
  std::optional<std::int64_t> foundDate;
  std::optional<std::string> foundStation;
  std::uint32_t foundCount = 0;

  bool operator==(const WishItem&) const = default;
};

enum class WishlistSource : std::uint8_t { favorites, popular };

struct WishlistFile {
  bool enabled = true;
  WishlistSource source = WishlistSource::popular;
  std::uint32_t maxStations = 10;  // 5, 10, 20 or 30
  std::vector<WishItem> items;     // newest first
};

// Lower-cased, accents removed, "ß" as "ss", "&" as " and ", apostrophes dropped, and the
// words (runs of letters and digits) joined by single blanks.
std::string normalize_wish_text(std::string_view text);
// Whether artist and title together hold at least two letters or digits ("&" not counted).
bool wish_has_content(std::string_view artist, std::string_view title);
// A wish is open while it is an artist wish or has not been found yet.
bool is_open(const WishItem& item);
bool has_open_item(std::span<const WishItem> items);
// The first open wish whose artist and title each appear as whole words in the stream title.
const WishItem* find_open_match(std::span<const WishItem> items, std::string_view stream_title);

// wishlist.json read leniently: bad settings fall back one by one, bad wishes are dropped; a
// bare array is the earlier format (times counted from 2001). None: the text is damaged.
std::optional<WishlistFile> wishlist_from_text(std::string_view text);
nlohmann::ordered_json wishlist_json(const WishlistFile& file);

// The user's region as the TV archives read it (the time zone's country, else the locale's),
// "DE" when nothing names one.
std::string wishlist_region_from(const platform::RegionEnvironment& environment);
// The same from this process's environment.
std::string wishlist_region();

// "wishlist.json" in the data folder.
std::filesystem::path wishlist_path();

struct WishlistContext {
  std::filesystem::path file;
  Clock* clock = nullptr;  // none: the system clock
  std::function<std::size_t()> favorites_count;
  std::function<std::string()> region;  // two upper-case letters
  // "wishlist-update" to every window; none: nothing is sent.
  std::function<void(const nlohmann::ordered_json& status)> emit;
};

class Wishlist {
 public:
  explicit Wishlist(WishlistContext context);

  nlohmann::ordered_json status();
  // `wishlist_state`: one watch pass, then the status.
  nlohmann::ordered_json state();
  // The background watching: its pass runs after every change, and it fills the status's
  // watches. Set once at set-up, before the commands run.
  void attach_watch(std::function<void()> reconcile, std::function<void(nlohmann::ordered_json&)> fill);
  // Sends "wishlist-update" unless the status equals the last one sent.
  void emit_update();

  // The commands. A change whose file could not be written answers FILE_SAVE_FAILED; the change
  // stays for this run and the next save writes it.
  // {accepted, state}: refused when artist and title hold fewer than two letters or digits;
  // an equal wish (after normalising) is re-armed instead of added twice.
  Result<nlohmann::ordered_json> add(std::string_view artist, std::string_view title);
  Result<nlohmann::ordered_json> remove(std::string_view id);
  Result<nlohmann::ordered_json> search_again(std::string_view id);
  Result<nlohmann::ordered_json> set_enabled(bool enabled);
  Result<nlohmann::ordered_json> set_source(std::string_view source);
  Result<nlohmann::ordered_json> set_max_stations(std::uint32_t n);

  WishlistFile snapshot();
  // Runs `edit` under the file lock and saves when it answers true; no event, no pass (the
  // watch loop's own changes).
  Status update(const std::function<bool(WishlistFile&)>& edit);

 private:
  void load_locked();
  Status save_locked();
  // Runs `edit` under the file lock; saves when it answers true; then the status.
  Result<nlohmann::ordered_json> change(const std::function<bool(WishlistFile&)>& edit);

  WishlistContext context_;
  std::mutex mutex_;  // the record and its file
  bool loaded_ = false;
  WishlistFile file_;
  std::mutex status_mutex_;  // the last status sent
  std::string last_sent_;
  std::mutex watch_mutex_;  // the two below
  std::function<void()> reconcile_;
  std::function<void(nlohmann::ordered_json&)> fill_watch_;
  void run_pass();
};

}  // namespace wc::schedule
