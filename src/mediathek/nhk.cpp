/*
 * Searches the NHK WORLD video list locally and builds home rows from it. nhk_fetch_page reads one
 * page of the service, nhk_parse_video turns each video into an entry with folded search texts,
 * and load_all joins the pages into the list that nhk_search keeps in a cache cell per language.
 * Home rows reuse that list when it is fresh and free, and otherwise fetch up to two pages of
 * their own. Each fetched page also records expiry times in a process-wide registry, which
 * nhk_expiry answers from.
 */
#include "mediathek/nhk.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/clock.hpp"
#include "core/time_text.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "mediathek/codes.hpp"
#include "mediathek/fan_out.hpp"
#include "mediathek/request.hpp"
#include "mediathek/text.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;

// Has to agree with the limit=100 in the address built by nhk_fetch_page, or the offsets would
// skip or repeat videos.
constexpr std::uint64_t kPageSize = 100;
// A load stops here whatever total the service claims.
constexpr std::uint64_t kMostPages = 50;
// Half an hour, compared in whole seconds: a list is fresh at 1799 and stale at 1800.
constexpr std::int64_t kCacheSeconds = 1800;

// Guards the registry below, which hands out a bare reference: hold this lock for as long as the
// reference is in use. The pair holds whether the item expires and when; the time means something
// only if the flag is true.
std::mutex expiry_lock;
std::map<std::string, std::pair<bool, double>>& expiry_registry() {
  static std::map<std::string, std::pair<bool, double>> registry;
  return registry;
}

std::optional<double> rfc3339(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return parse_rfc3339_seconds(trim_white_space(value->get_ref<const std::string&>()));
}

// Limits the language to the two values used in the address and as cache key. Only exactly "zh"
// selects Chinese; "zh-CN" falls back to "en".
std::string language_of(std::string_view language) { return language == "zh" ? "zh" : "en"; }

// Reads the cell without locking, so the caller must hold cell.lock. The steady clock keeps the
// age right when the system time is changed.
bool fresh(const NhkCache::Cell& cell, Clock& clock) {
  if (!cell.list) return false;
  auto age = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - cell.list->second).count();
  return age < kCacheSeconds;
}

// Every page of a language, in groups of 4 requests; the list without repeated ids.
Result<std::vector<NhkEntry>> load_all(const SourceContext& context, const std::string& language) {
  auto first = nhk_fetch_page(context, language, 0);
  if (!first) return std::unexpected(first.error());
  std::vector<NhkEntry> entries = std::move(first->entries);
  std::vector<std::uint64_t> offsets;
  // Page 0 is already there, so a total of 250 adds the offsets 100 and 200. The + 1 counts that
  // first page toward kMostPages, which caps a load at 5000 videos. The outer test also keeps a
  // negative total away from the unsigned cast.
  if (first->total > static_cast<std::int64_t>(kPageSize))
    for (std::uint64_t offset = kPageSize;
         offset < static_cast<std::uint64_t>(first->total) && offsets.size() + 1 < kMostPages; offset += kPageSize)
      offsets.push_back(offset);
  for (std::size_t start = 0; start < offsets.size(); start += 4) {
    const std::size_t count = std::min<std::size_t>(4, offsets.size() - start);
    auto pages = run_limited<Result<NhkPage>>(context.blocking(), count, 4, Window::unordered, [&](std::size_t i) {
      return nhk_fetch_page(context, language, offsets[start + i]);
    });
    bool empty_page = false;
    for (auto& page : pages) {
      // One failed page fails the whole load, so an incomplete list never reaches the cache.
      if (!page) return std::unexpected(page.error());
      empty_page = empty_page || page->entries.empty();
      std::move(page->entries.begin(), page->entries.end(), std::back_inserter(entries));
    }
    // Stops once a page of this group gave no usable entry, which spares further requests when the
    // claimed total is too high. The other pages of the group have been added by then.
    if (empty_page) break;
  }
  return nhk_dedupe(std::move(entries));
}

// Popular categories: at least 4 entries, most first, first seen first among equals.
std::vector<std::string> popular_categories(const std::vector<std::string>& names,
                                           const std::map<std::string, std::vector<const NhkEntry*>>& groups) {
  // Every name must be a key of groups, since at() throws otherwise. Group sizes 5, 7, 3 and 5 in
  // order of appearance give 7, 5, 5, with the two fives in their original order.
  std::vector<std::string> kept;
  for (const auto& name : names)
    if (groups.at(name).size() >= 4) kept.push_back(name);
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const auto& a, const auto& b) { return groups.at(a).size() > groups.at(b).size(); });
  return kept;
}

}  // namespace

NhkCache& process_nhk_cache() {
  static NhkCache cache;
  return cache;
}

std::optional<std::pair<bool, double>> nhk_expiry(const std::string& item_id) {
  std::lock_guard hold(expiry_lock);
  auto found = expiry_registry().find(item_id);
  if (found == expiry_registry().end()) return std::nullopt;
  return found->second;
}

// Makes texts comparable regardless of case and accents: NFKD splits "é" into "e" and a combining
// mark, the mark is dropped, and "Café" ends as "cafe". Entries and search words must both go
// through here, or they would not match.
std::string nhk_fold(std::string_view text) {
  std::u32string chars = utf8_to_u32(nfkd(text));
  std::u32string kept;
  kept.reserve(chars.size());
  for (char32_t c : chars) {
    const bool mark = (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
                      (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
    if (!mark) kept.push_back(c);
  }
  return unicode_lower(u32_to_utf8(kept));
}

// Gives nothing for a video without an id, without a valid address, or past its expiry at `now`. A
// missing expiry time, or one that cannot be read, counts as no expiry. The id may be a string or
// an integer.
std::optional<NhkEntry> nhk_parse_video(const SourceContext& context, const json& video, double now) {
  std::string id;
  const json* id_value = member(video, "id");
  if (id_value && id_value->is_string())
    id = id_value->get<std::string>();
  else if (auto n = json_integer(id_value))
    id = std::to_string(*n);
  else
    return std::nullopt;
  const json* media = member(video, "video");
  auto url = mediathek_valid_url(string_member(media, "url").value_or(""));
  if (!media || !media->is_object() || !url) return std::nullopt;

  NhkEntry entry;
  if (auto expires = rfc3339(member(media, "expired_at"))) {
    if (now > *expires) return std::nullopt;
    entry.hasExpiry = true;
    entry.expiresAt = *expires;
  }
  MtItem& item = entry.item;
  // The prefixed id is the one used for deduplication and the expiry registry; mediaId below keeps
  // the bare one.
  item.id = "nhk:" + id;
  item.channel = "NHK WORLD";
  item.channelDisplay = mediathek_channel_display(item.channel);
  if (auto programme = string_member(member(video, "video_program"), "title")) {
    std::u32string chars = utf8_to_u32(*programme);
    std::string piece;
    // Adds the collected line to the topic and starts a new one, so a title of the two lines "A"
    // and "B" becomes "A / B". Blank lines add nothing.
    auto flush = [&] {
      auto trimmed = trim_except_line_breaks(piece);
      if (!trimmed.empty()) item.topic += (item.topic.empty() ? "" : " / ") + trimmed;
      piece.clear();
    };
    for (char32_t c : chars) {
      if (is_line_break(c))
        flush();
      else
        append_utf8(piece, c);
    }
    // The last line has no break after it and would be lost without this call.
    flush();
  }
  item.title = std::string(trim_white_space(string_member(&video, "title").value_or("")));
  item.description = std::string(trim_white_space(string_member(&video, "description").value_or("")));
  item.date = rfc3339(member(media, "published_at"));
  // The broadcast date steps in only when the publishing date is missing or unreadable.
  if (!item.date) item.date = rfc3339(member(video, "first_broadcasted_at"));
  item.duration = json_integer(member(media, "duration")).value_or(0);
  const std::string& web = context.urls.nhk_world_web;
  if (auto page = string_member(&video, "url")) item.websiteUrl = resolve_url(web, *page);
  item.variants.push_back(MtVariant{item.id, "", MtLinks{std::nullopt, *url, *url, true}});
  item.providerId = "nhk";
  // Picks the image whose width is nearest to 640: of 480, 720 and 1280 the distances are 160, 80
  // and 640, so 720 wins. On a tie the earlier image stays, and a missing width counts as 0.
  const json* best = nullptr;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const json* image : json_array_objects(member(video, "images"))) {
    // Skipping images without an address here is what allows the unchecked dereference after the
    // loop.
    if (!string_member(image, "url")) continue;
    const std::int64_t width = json_integer(member(*image, "width")).value_or(0);
    const std::int64_t distance = width >= 640 ? width - 640 : 640 - width;
    if (!best || distance < best_distance) {
      best = image;
      best_distance = distance;
    }
  }
  if (best) item.imageUrl = resolve_url(web, *string_member(best, "url"));
  item.mediaId = id;
  for (const json* category : json_array_objects(member(video, "categories")))
    if (auto name = string_member(category, "name")) entry.categories.push_back(*name);
  // Folded once while parsing, so a search has to fold only its own words.
  entry.foldedTitle = nhk_fold(item.title);
  entry.foldedTopic = nhk_fold(item.topic);
  entry.foldedDescription = nhk_fold(item.description);
  return entry;
}

Result<NhkPage> nhk_fetch_page(const SourceContext& context, std::string_view language, std::uint64_t offset) {
  auto request = mediathek_request_new(context.urls.nhk_world_api + "/showsapi/v1/" + std::string(language) +
                                       "/video_episodes?limit=100&offset=" + std::to_string(offset));
  auto answer = mediathek_http_request(request);
  if (!answer) {
    log_failure("nhk", request, answer.error());
    // An HTTP error status reaches the user with its number, as in "NHK HTTP 503"; other failures
    // become a bad response.
    if (answer.error().kind == MtHttpFailure::Kind::status)
      return std::unexpected(mt_server("NHK HTTP " + std::to_string(answer.error().status)));
    return std::unexpected(mt_error(codes::kBadResponse));
  }
  const double now = context.now_unix_seconds();
  const json* items = member(*answer, "items");
  if (!items || !items->is_array()) return std::unexpected(mt_error(codes::kBadResponse));
  NhkPage page;
  // The service's own count, which can be higher than what the pages yield, because videos refused
  // by nhk_parse_video are not in the entries.
  page.total = json_integer(member(member(*answer, "pagination"), "total")).value_or(0);
  for (const json* video : json_array_objects(items))
    if (auto entry = nhk_parse_video(context, *video, now)) page.entries.push_back(std::move(*entry));
  // Taken only after the request and the parsing, so lookups are not held up by the network. A
  // later fetch of the same item overwrites its earlier expiry.
  std::lock_guard hold(expiry_lock);
  for (const auto& entry : page.entries)
    expiry_registry().insert_or_assign(entry.item.id, std::pair(entry.hasExpiry, entry.expiresAt));
  return page;
}

std::vector<NhkEntry> nhk_dedupe(std::vector<NhkEntry> entries) {
  std::set<std::string> seen;
  std::vector<NhkEntry> out;
  out.reserve(entries.size());
  for (auto& entry : entries)
    if (seen.insert(entry.item.id).second) out.push_back(std::move(entry));
  return out;
}

Result<MtSearchResult> nhk_search(const SourceContext& context, std::string_view language, std::string_view query,
                                  std::uint64_t offset, std::uint64_t size) {
  const std::string lang = language_of(language);
  auto& cell = context.nhk_cache().cell(lang);
  NhkCache::List list;
  {
    // Held during the whole load, so a second search in the same language waits and then finds a
    // fresh list instead of loading it again. If the load fails, the cell stays as it was and the
    // next search tries again.
    std::lock_guard hold(cell.lock);
    if (!fresh(cell, context.time())) {
      auto loaded = load_all(context, lang);
      if (!loaded) return std::unexpected(loaded.error());
      cell.list.emplace(std::make_shared<const std::vector<NhkEntry>>(std::move(*loaded)), context.time().steady_now());
    }
    // Shares ownership of the list, so the pointers in matches stay valid after the lock is
    // released, even if another search replaces the cached list.
    list = cell.list->first;
  }
  const std::string needle = nhk_fold(trim_white_space(query));
  std::vector<const NhkEntry*> matches;
  for (const auto& entry : *list)
    if (needle.empty() || entry.foldedTitle.find(needle) != std::string::npos ||
        entry.foldedTopic.find(needle) != std::string::npos ||
        entry.foldedDescription.find(needle) != std::string::npos)
      matches.push_back(&entry);
  MtSearchResult result;
  // Counts all matches, while rawCount and oldest below describe only the slice returned.
  result.total = static_cast<std::int64_t>(matches.size());
  // Both ends are clamped to the matches: with 130 of them, offset 120 and size 60 return ten
  // items, and offset 200 returns none. The comparison with max() - offset keeps offset + size
  // from wrapping around to a small number.
  const std::uint64_t begin = std::min<std::uint64_t>(offset, matches.size());
  const std::uint64_t end =
      std::min<std::uint64_t>(size > std::numeric_limits<std::uint64_t>::max() - offset ? matches.size() : offset + size,
                              matches.size());
  for (auto i = begin; i < end; ++i) result.items.push_back(matches[i]->item);
  result.rawCount = result.items.size();
  result.oldest = oldest_date(result.items);
  return result;
}

Result<std::vector<MtHomeRow>> nhk_home_rows(const SourceContext& context, std::string_view language) {
  const std::string lang = language_of(language);
  auto& cell = context.nhk_cache().cell(lang);
  std::vector<NhkEntry> list;
  bool cached = false;
  // Only tries the lock: a search may hold it through a long load, and the home page then fetches
  // its own pages instead of waiting. The lock lasts to the end of this block, so the entries are
  // copied out, at most 200, as many as the two pages below could bring.
  if (std::unique_lock hold(cell.lock, std::try_to_lock); hold.owns_lock() && fresh(cell, context.time())) {
    const auto& stored = *cell.list->first;
    list.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(200, stored.size())));
    cached = true;
  }
  if (!cached) {
    // These pages are used for this call only and are not put into the cache, which holds complete
    // lists.
    auto first = nhk_fetch_page(context, lang, 0);
    if (!first) return std::unexpected(first.error());
    list = std::move(first->entries);
    if (first->total > 100) {
      auto second = nhk_fetch_page(context, lang, 100);
      if (!second) return std::unexpected(second.error());
      std::move(second->entries.begin(), second->entries.end(), std::back_inserter(list));
    }
    list = nhk_dedupe(std::move(list));
  }
  std::vector<MtHomeRow> rows;
  MtHomeRow latest{"nhk-" + lang + "-latest", lang == "zh" ? "最新" : "Latest", std::nullopt, {}};
  // The first 24 entries in list order; nothing is sorted by date here.
  for (std::size_t i = 0; i < std::min<std::size_t>(24, list.size()); ++i) latest.items.push_back(list[i].item);
  rows.push_back(std::move(latest));
  // The map orders its keys by name, so this list remembers the order of first appearance, which
  // popular_categories uses to break ties. The groups point into `list`, which must not change
  // from here on.
  std::vector<std::string> names;
  std::map<std::string, std::vector<const NhkEntry*>> groups;
  for (const auto& entry : list)
    for (const auto& name : entry.categories) {
      auto [it, added] = groups.try_emplace(name);
      if (added) names.push_back(name);
      it->second.push_back(&entry);
    }
  const auto popular = popular_categories(names, groups);
  // At most six category rows of 24 items each follow the first row. A video can appear in several
  // rows, since each of its categories lists it.
  for (std::size_t i = 0; i < std::min<std::size_t>(6, popular.size()); ++i) {
    const auto& members = groups.at(popular[i]);
    MtHomeRow row{"nhk-" + lang + "-cat-" + popular[i], popular[i], std::nullopt, {}};
    for (std::size_t k = 0; k < std::min<std::size_t>(24, members.size()); ++k) row.items.push_back(members[k]->item);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace wc::mediathek
