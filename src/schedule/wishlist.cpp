/*
 * Keeps the wishlist as one in-memory record that is read from its JSON file on first use and
 * written back after each edit that reports a change. Reading tolerates bad fields, and matching
 * compares normalised text padded with blanks, so wishes hit whole words. A command edits under
 * the file lock, releases it, runs the attached watch pass, sends the status if it differs from
 * the last one sent and then answers. Three locks guard the record, the last sent status and the
 * two watch callbacks; the watch callbacks are called with neither the record's nor the callbacks'
 * lock held.
 */
#include "schedule/wishlist.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/byte_order_mark.hpp"
#include "core/codes.hpp"
#include "core/folders.hpp"
#include "core/json_store.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "library/random_uuid.hpp"
#include "stations/store_file.hpp"

namespace wc::schedule {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Seconds from 1970 to 2001-01-01, the epoch of the earlier file format.
constexpr double kEarlierEpoch = 978307200.0;

// After NFD an accent is a code point of its own in one of these Unicode blocks, so dropping them
// turns "é" into "e".
bool combining_mark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// Casting a double outside the 64-bit range is undefined, so such values are clamped first. The
// upper test is `>=` because the constant is 2^63, one more than the largest value. With the
// earlier format's shift, 0 becomes 978307200.
std::int64_t seconds_from(const Json& value, double shift) {
  double v = value.get<double>() + shift;
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A wrongly typed field keeps its default instead of costing the whole wish. A missing or blank id
// gets a fresh one, since removing and re-arming find a wish by id alone.
std::optional<WishItem> item_from(const Json& value, double shift) {
  if (!value.is_object()) return std::nullopt;
  WishItem item;
  if (auto id = value.find("id"); id != value.end() && id->is_string() && !blank(id->get_ref<const std::string&>()))
    item.id = id->get<std::string>();
  else
    item.id = library::random_uuid();
  for (auto [key, field] : {std::pair{"artist", &item.artist}, std::pair{"title", &item.title}})
    if (auto found = value.find(key); found != value.end() && found->is_string()) *field = found->get<std::string>();
  if (auto added = value.find("added"); added != value.end() && added->is_number()) item.added = seconds_from(*added, shift);
  if (auto date = value.find("foundDate"); date != value.end() && date->is_number())
    item.foundDate = seconds_from(*date, shift);
  if (auto station = value.find("foundStation"); station != value.end() && station->is_string())
    item.foundStation = station->get<std::string>();
  if (auto count = value.find("foundCount"); count != value.end()) {
    // Unsigned is tested first, because a count above the signed range would turn negative if read
    // as signed. 5000000000 is capped at 4294967295; a negative or fractional count leaves 0.
    if (count->is_number_unsigned())
      item.foundCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(count->get<std::uint64_t>(), UINT32_MAX));
    else if (count->is_number_integer() && count->get<std::int64_t>() >= 0)
      item.foundCount = static_cast<std::uint32_t>(std::min<std::int64_t>(count->get<std::int64_t>(), UINT32_MAX));
  }
  if (blank(item.artist) && blank(item.title)) return std::nullopt;
  return item;
}

// The two optional fields are left out when unset, so reading the file back leaves them unset too.
OJson item_json(const WishItem& item) {
  OJson out;
  out["id"] = item.id;
  out["artist"] = item.artist;
  out["title"] = item.title;
  out["added"] = item.added;
  if (item.foundDate) out["foundDate"] = *item.foundDate;
  if (item.foundStation) out["foundStation"] = *item.foundStation;
  out["foundCount"] = item.foundCount;
  return out;
}

// The haystack must begin and end with a blank, or its first and last words could not match. "art"
// is found in " state of art " but not in " heart of gold ".
bool contains_words(const std::string& haystack, const std::string& words) {
  return haystack.find(" " + words + " ") != std::string::npos;
}

}  // namespace

// "Beyoncé & Jay-Z" becomes "beyonce and jay z", and "Don't" becomes "dont". The recomposition
// after removing the marks joins letters that NFD splits without accents, such as Korean
// syllables.
std::string normalize_wish_text(std::string_view text) {
  std::u32string stripped;
  for (char32_t c : utf8_to_u32(nfd(unicode_lower(text))))
    if (!combining_mark(c)) stripped.push_back(c);
  std::u32string replaced;
  for (char32_t c : utf8_to_u32(nfc(u32_to_utf8(stripped)))) {
    if (c == U'ß')
      replaced += U"ss";
    else if (c == U'&')
      replaced += U" and ";
    else if (c != U'\'' && c != U'\u2019')
      replaced.push_back(c);
  }
  std::string out;
  bool pending_blank = false;
  for (char32_t c : replaced) {
    if (!is_unicode_alphanumeric(c)) {
      // The blank is only noted here and written before the next letter or digit, so runs of
      // separators give one blank and none appears at either end.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    append_utf8(out, c);
  }
  return out;
}

bool wish_has_content(std::string_view artist, std::string_view title) {
  // "&" stands for a word only between others: a wish of ampersands alone would read "and" and
  // match every title holding that word.
  std::string joined = std::string(artist) + " " + std::string(title);
  std::ranges::replace(joined, '&', ' ');
  // Counted in code points, not bytes, so a lone "é" is one and is refused. A joining blank is
  // counted too, but it only occurs between two letters or digits, which already suffice.
  return utf8_to_u32(normalize_wish_text(joined)).size() >= 2;
}

bool is_open(const WishItem& item) { return blank(item.title) || item.foundCount == 0; }

bool has_open_item(std::span<const WishItem> items) { return std::ranges::any_of(items, is_open); }

// The result points into `items` and is valid only while that storage is unchanged. Heard "ABBA -
// SOS" becomes " abba sos ": artist "Abba" with title "SOS" matches, as does either alone. A wish
// that normalises to nothing on both sides matches nothing.
const WishItem* find_open_match(std::span<const WishItem> items, std::string_view stream_title) {
  const std::string heard = " " + normalize_wish_text(stream_title) + " ";
  for (const auto& item : items) {
    if (!is_open(item)) continue;
    const auto artist = normalize_wish_text(item.artist);
    const auto title = normalize_wish_text(item.title);
    if (!artist.empty() && !contains_words(heard, artist)) continue;
    if (!artist.empty() && title.empty()) return &item;
    if (!title.empty() && contains_words(heard, title)) return &item;
  }
  return nullptr;
}

std::optional<WishlistFile> wishlist_from_text(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // Parsing without exceptions: damaged text gives a discarded value, which the next line turns
  // into none.
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return std::nullopt;
  WishlistFile file;
  const Json* items = &parsed;
  double shift = kEarlierEpoch;
  if (parsed.is_object()) {
    shift = 0;
    if (auto v = parsed.find("enabled"); v != parsed.end() && v->is_boolean()) file.enabled = v->get<bool>();
    if (auto v = parsed.find("source"); v != parsed.end() && v->is_string() && v->get<std::string>() == "favorites")
      file.source = WishlistSource::favorites;
    if (auto v = parsed.find("maxStations"); v != parsed.end() && v->is_number_integer()) {
      const auto n = v->get<std::int64_t>();
      // Another number, such as 7, leaves the default of 10.
      if (n == 5 || n == 10 || n == 20 || n == 30) file.maxStations = static_cast<std::uint32_t>(n);
    }
    auto found = parsed.find("items");
    // No list at all is an empty wishlist with its settings kept, while a list of the wrong type
    // counts as damage.
    if (found == parsed.end()) return file;
    if (!found->is_array()) return std::nullopt;
    items = &*found;
  }
  for (const auto& element : *items) {
    auto item = item_from(element, shift);
    if (!item) continue;
    // The first wish with an id wins, so an id names one wish.
    if (std::ranges::find(file.items, item->id, &WishItem::id) != file.items.end()) continue;
    file.items.push_back(std::move(*item));
  }
  return file;
}

OJson wishlist_json(const WishlistFile& file) {
  OJson out;
  out["enabled"] = file.enabled;
  out["source"] = file.source == WishlistSource::favorites ? "favorites" : "popular";
  out["maxStations"] = file.maxStations;
  out["items"] = OJson::array();
  for (const auto& item : file.items) out["items"].push_back(item_json(item));
  return out;
}

std::string wishlist_region_from(const platform::RegionEnvironment& environment) {
  auto region = platform::system_region(environment);
  return region.empty() ? std::string("DE") : region;
}

std::string wishlist_region() { return wishlist_region_from(platform::process_region_environment()); }

std::filesystem::path wishlist_path() { return data_dir() / "wishlist.json"; }

Wishlist::Wishlist(WishlistContext context) : context_(std::move(context)) {}

// The caller holds `mutex_`. The flag is set before reading, so a failed read is not repeated over
// edits already made in memory.
void Wishlist::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  auto text = read_text_file(context_.file);
  if (!text) {
    // A missing file is normal and leaves the defaults. Any other failure is set aside, because
    // the next save writes to the same path.
    if (text.error().code != codes::kFileNotFound) stations::set_store_file_aside(context_.file, text.error().text());
    return;
  }
  if (auto read = wishlist_from_text(*text))
    file_ = std::move(*read);
  else
    stations::set_store_file_aside(context_.file, "not a wishlist");
}

// The caller holds `mutex_`. The folder's error is ignored because the write's own result decides
// the answer.
Status Wishlist::save_locked() {
  std::error_code ec;
  std::filesystem::create_directories(context_.file.parent_path(), ec);
  auto written = write_json_atomic(context_.file, wishlist_json(file_));
  if (!written) spdlog::warn("wishlist not saved: {}", written.error().text());
  return written;
}

WishlistFile Wishlist::snapshot() {
  std::lock_guard lock(mutex_);
  load_locked();
  return file_;
}

// `edit` must not call back into methods that take `mutex_`, which is not recursive.
Status Wishlist::update(const std::function<bool(WishlistFile&)>& edit) {
  std::lock_guard lock(mutex_);
  load_locked();
  if (!edit(file_)) return {};
  return save_locked();
}

void Wishlist::attach_watch(std::function<void()> reconcile, std::function<void(OJson&)> fill) {
  std::lock_guard lock(watch_mutex_);
  reconcile_ = std::move(reconcile);
  fill_watch_ = std::move(fill);
}

void Wishlist::run_pass() {
  std::function<void()> reconcile;
  {
    std::lock_guard lock(watch_mutex_);
    // Copied out so that the pass runs without the lock; the status takes the same lock and would
    // block if the pass asked for it.
    reconcile = reconcile_;
  }
  if (reconcile) reconcile();
}

OJson Wishlist::state() {
  run_pass();
  return status();
}

OJson Wishlist::status() {
  const auto favorites = context_.favorites_count ? context_.favorites_count() : 0;
  auto region = context_.region ? context_.region() : std::string("DE");
  std::function<void(OJson&)> fill;
  {
    std::lock_guard lock(watch_mutex_);
    fill = fill_watch_;
  }
  // The watches first: the watch loop's lock comes before the file lock.
  OJson watches = OJson::object();
  if (fill) fill(watches);
  const auto file = snapshot();
  auto out = wishlist_json(file);
  const bool open = has_open_item(file.items);
  // Switched off wins over open wishes: "paused" even when some are open, "idle" when enabled with
  // none.
  out["status"] = !file.enabled ? "paused" : open ? "watching" : "idle";
  out["watchCount"] = watches.value("watchCount", 0);
  out["watches"] = watches.contains("watches") ? watches["watches"] : OJson::array();
  out["liveMatches"] = watches.contains("liveMatches") ? watches["liveMatches"] : OJson::object();
  out["region"] = region;
  out["favoritesCount"] = favorites;
  // Beside the status: watching, but the stations could not be reached, so that the page does
  // not show its wishes as searched for.
  out["unreachable"] = open && file.enabled && watches.value("unreachable", false);
  return out;
}

void Wishlist::emit_update() {
  if (!context_.emit) return;
  // Held from building the status to sending it, so that two threads cannot send an older status
  // after a newer one. The `emit` callback must therefore not call this method.
  std::lock_guard lock(status_mutex_);
  auto current = status();
  auto text = current.dump();
  if (text == last_sent_) return;
  last_sent_ = std::move(text);
  context_.emit(current);
}

Result<OJson> Wishlist::change(const std::function<bool(WishlistFile&)>& edit) {
  Status saved;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    if (edit(file_)) saved = save_locked();
  }
  // The file lock is released by now, since the pass may take it through `snapshot` or `update`.
  // The pass comes before the event so that the status sent shows its result; both run even when
  // nothing changed or the save failed.
  run_pass();
  emit_update();
  if (!saved) return std::unexpected(saved.error());
  return status();
}

Result<OJson> Wishlist::add(std::string_view artist_text, std::string_view title_text) {
  const std::string artist(trim_white_space(artist_text));
  const std::string title(trim_white_space(title_text));
  bool accepted = false;
  Clock& clock = context_.clock ? *context_.clock : system_clock();
  auto state = change([&](WishlistFile& file) {
    if (!wish_has_content(artist, title)) return false;
    accepted = true;
    const auto a = normalize_wish_text(artist);
    const auto t = normalize_wish_text(title);
    for (auto& item : file.items) {
      if (normalize_wish_text(item.artist) != a || normalize_wish_text(item.title) != t) continue;
      // Only a found song needs re-arming; an artist wish is open whatever its count, which is
      // kept.
      if (!blank(item.title) && item.foundCount > 0) item.foundCount = 0;
      return true;
    }
    file.items.insert(file.items.begin(), WishItem{library::random_uuid(), artist, title, clock.unix_seconds()});
    return true;
  });
  if (!state) return std::unexpected(state.error());
  OJson out;
  out["accepted"] = accepted;
  out["state"] = std::move(*state);
  return out;
}

Result<OJson> Wishlist::remove(std::string_view id) {
  return change([&](WishlistFile& file) { return std::erase_if(file.items, [&](const WishItem& i) { return i.id == id; }) > 0; });
}

// Only the count is cleared; the date and station of the last find stay. An unknown id saves
// nothing.
Result<OJson> Wishlist::search_again(std::string_view id) {
  return change([&](WishlistFile& file) {
    auto found = std::ranges::find(file.items, id, &WishItem::id);
    if (found == file.items.end()) return false;
    found->foundCount = 0;
    return true;
  });
}

Result<OJson> Wishlist::set_enabled(bool enabled) {
  // The exchange sets the value and yields the old one, so the file is written only on a real
  // change.
  return change([&](WishlistFile& file) { return std::exchange(file.enabled, enabled) != enabled; });
}

Result<OJson> Wishlist::set_source(std::string_view source) {
  // Any text other than "favorites" selects the popular stations.
  const auto wanted = source == "favorites" ? WishlistSource::favorites : WishlistSource::popular;
  return change([&](WishlistFile& file) { return std::exchange(file.source, wanted) != wanted; });
}

Result<OJson> Wishlist::set_max_stations(std::uint32_t n) {
  // An unlisted number, such as 15, is answered with the unchanged status, without a pass or an
  // event.
  if (n != 5 && n != 10 && n != 20 && n != 30) return status();
  return change([&](WishlistFile& file) { return std::exchange(file.maxStations, n) != n; });
}

}  // namespace wc::schedule
