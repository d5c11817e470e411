/*
 * Turns the JSON answers of a product service into the shared item, search and home-row records. A
 * search requests two kinds of product together and interleaves the lists. The home page loads the
 * newest products and the sections together, collects the series in them, and shows one fetched
 * episode in place of each. tvp_parse_product does not test availability, so its callers run
 * tvp_available first. The rows and season lists hold pointers into the parsed answers, which must
 * outlive them.
 */
#include "mediathek/tvp.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/time_text.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "mediathek/codes.hpp"
#include "mediathek/fan_out.hpp"
#include "mediathek/request.hpp"
#include "mediathek/text.hpp"
#include "mediathek/unicode_patterns.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;

constexpr std::string_view kQuery = "lang=PL&platform=BROWSER";

std::string api_base(const SourceContext& context) { return context.urls.polish_tv_api + "/api/products"; }

JsonAnswer tvp_fetch(const std::string& url, std::chrono::seconds timeout) {
  auto request = mediathek_request_new(url);
  request.browser_agent = true;
  request.timeout = timeout;
  auto answer = mediathek_http_request(request);
  // Failures are logged here, so a caller can drop one without a word, as tvp_home_rows does when
  // only one of its requests fails.
  if (!answer) log_failure("tvp", request, answer.error());
  return answer;
}

std::optional<double> tvp_parse_time(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return parse_rfc3339_seconds(trim_white_space(value->get_ref<const std::string&>()));
}

// Strict reading: 5 and 5.0 count, while 5.5 or the string "5" gives nothing.
std::optional<std::int64_t> number_of(const json& object, std::string_view key) {
  return json_integer(member(object, key));
}

// Highest number first. A missing number counts as 0, and the stable sort keeps the service's
// order among equals.
void sort_by_number(std::vector<const json*>& objects) {
  std::stable_sort(objects.begin(), objects.end(), [](const json* a, const json* b) {
    return number_of(*a, "number").value_or(0) > number_of(*b, "number").value_or(0);
  });
}

const RE2& free_prefix() {
  // The separator may be a bar or a capital I, so both "ZA DARMO | Kino" and "ZA DARMO I Kino"
  // leave "Kino".
  static const RE2 pattern("^ZA DARMO" MT_WS "*[|I]" MT_WS "*");
  return pattern;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The newest available episode of one series, from its two highest unpaid seasons.
std::optional<MtItem> tvp_serial_episode(const SourceContext& context, const TvpSeries& series, double now) {
  const std::string serial = api_base(context) + "/vods/serials/" + std::to_string(series.id) + "/seasons";
  auto seasons_answer = tvp_fetch(serial + "?" + std::string(kQuery), std::chrono::seconds(12));
  if (!seasons_answer) return std::nullopt;
  std::vector<const json*> seasons;
  for (const json* season : json_array_objects(&*seasons_answer))
    if (json_truth(member(*season, "payable")) != true) seasons.push_back(season);
  sort_by_number(seasons);
  std::vector<std::int64_t> season_ids;
  // Of seasons 7, 6 and 5 only 7 and 6 are considered. One without an id still uses up its place,
  // so season 5 does not move up.
  for (std::size_t i = 0; i < std::min<std::size_t>(2, seasons.size()); ++i)
    if (auto id = number_of(*seasons[i], "id")) season_ids.push_back(*id);
  for (auto season_id : season_ids) {
    auto episodes =
        tvp_fetch(serial + "/" + std::to_string(season_id) + "/episodes?" + std::string(kQuery), std::chrono::seconds(15));
    // A failed request ends the whole lookup; the older season is tried only when the newer one
    // answered but gave no usable episode.
    if (!episodes) return std::nullopt;
    const json* best = nullptr;
    double best_since = -std::numeric_limits<double>::infinity();
    std::int64_t best_number = 0;
    for (const json* episode : json_array_objects(&*episodes)) {
      if (!tvp_available(*episode, now)) continue;
      const auto number = number_of(*episode, "number").value_or(0);
      const double since = tvp_parse_time(member(*episode, "since")).value_or(-std::numeric_limits<double>::infinity());
      // The highest number wins and the later "since" breaks a tie: of episodes 11, 12 and a later
      // 12, the last is taken. The test for no `best` lets the first candidate in even when its
      // number is 0 and its time is missing.
      if (!best || number > best_number || (number == best_number && since > best_since)) {
        best = episode;
        best_number = number;
        best_since = since;
      }
    }
    if (best)
      if (auto item = tvp_parse_product(context, *best, &series)) return item;
  }
  return std::nullopt;
}

// The items are borrowed from the parsed answers in tvp_home_rows, so a row must not outlive them.
struct RawRow {
  std::string id;
  std::string title;
  std::vector<const json*> items;
};

// The limit of 20 counts accepted items, not examined ones. A series is shown through its entry in
// `serials` and left out when it has none. Since `taken` holds item ids, an episode listed
// directly and also found through its series appears once per row.
std::optional<MtHomeRow> build_section_row(const SourceContext& context, const RawRow& row, double now,
                                           const std::map<std::uint64_t, MtItem>& serials) {
  MtHomeRow out{row.id, row.title, std::nullopt, {}};
  std::set<std::string> taken;
  for (const json* product : row.items) {
    if (out.items.size() == 20) break;
    auto type = string_member(product, "type");
    if (!tvp_available(*product, now) || !type) continue;
    std::optional<MtItem> item;
    if (*type == "VOD" || *type == "EPISODE") {
      item = tvp_parse_product(context, *product);
    } else if (*type == "SERIAL") {
      if (auto id = number_of(*product, "id"); id && *id >= 0)
        if (auto found = serials.find(static_cast<std::uint64_t>(*id)); found != serials.end()) item = found->second;
    }
    if (!item || !taken.insert(item->id).second) continue;
    out.items.push_back(std::move(*item));
  }
  if (out.items.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::string tvp_clean_text(std::string_view text) {
  static const RE2 tags("<[^>]+>");
  static const RE2 spaces(MT_WS "+");
  std::string out(text);
  // Tags become blanks, not nothing, so "a<br>b" reads "a b"; the folding below removes any
  // surplus.
  if (out.find('<') != std::string::npos) RE2::GlobalReplace(&out, tags, " ");
  // This must run before "&amp;" is decoded: "&amp;nbsp;" stands for the literal text "&nbsp;" and
  // would otherwise turn into a blank.
  out = replace_all(std::move(out), "&nbsp;", " ");
  out = replace_all(std::move(out), "&amp;", "&");
  out = replace_all(std::move(out), "\u00A0", " ");
  RE2::GlobalReplace(&out, spaces, " ");
  return std::string(trim_white_space(out));
}

std::optional<std::string> tvp_image_url(const json& object) {
  auto images = json_array_objects(member(member(object, "images"), "16x9"));
  if (images.empty()) return std::nullopt;
  // The placeholders may carry a number, so "{width}" and "{width:400}" both become 640. Only the
  // first image is used, and its plain "url" serves when the template is missing or empty.
  static const RE2 width("\\{width(:\\p{Nd}+)?\\}");
  static const RE2 height("\\{height(:\\p{Nd}+)?\\}");
  std::string url;
  if (auto templ = string_member(images.front(), "templateUrl"); templ && !templ->empty()) {
    url = *templ;
    RE2::GlobalReplace(&url, width, "640");
    RE2::GlobalReplace(&url, height, "360");
  } else if (auto plain = string_member(images.front(), "url"); plain && !plain->empty()) {
    url = *plain;
  } else {
    return std::nullopt;
  }
  if (url.starts_with("//")) url = "https:" + url;
  return mediathek_valid_url(url);
}

bool tvp_available(const json& product, double now) {
  if (json_truth(member(product, "payable")) == true || json_truth(member(product, "loginRequired")) == true)
    return false;
  const auto schedules = json_array_objects(member(product, "displaySchedules"));
  for (const json* schedule : schedules) {
    auto since = tvp_parse_time(member(*schedule, "since"));
    auto till = tvp_parse_time(member(*schedule, "till"));
    // The first window containing `now` decides, and its type "SOON" still means unavailable. The
    // start is inclusive and the end exclusive: at 100, a window from 100 to 200 is running and
    // one from 50 to 100 is over. A missing end leaves the window open.
    if (since && *since <= now && (!till || *till > now)) return string_member(schedule, "type") != "SOON";
  }
  // Reached only when no window is running; a start still to come makes the product unavailable. A
  // product without schedules passes both loops and counts as available.
  for (const json* schedule : schedules)
    if (auto since = tvp_parse_time(member(*schedule, "since")); since && *since > now) return false;
  return true;
}

// An id that is a whole number and a title that is not empty after cleaning are required; other
// members may be missing. `series` is passed when the episode was fetched through its series: its
// title then replaces the one in the product, while its lead and image only fill gaps.
std::optional<MtItem> tvp_parse_product(const SourceContext& context, const json& product, const TvpSeries* series) {
  auto id = number_of(product, "id");
  if (!id) return std::nullopt;
  std::string title = tvp_clean_text(string_member(&product, "title").value_or(""));
  if (title.empty()) return std::nullopt;
  const json* serial = member(member(product, "season"), "serial");
  std::string serial_title;
  if (series)
    serial_title = series->title;
  else if (serial && serial->is_object())
    serial_title = string_member(serial, "title").value_or("");

  MtItem item;
  if (string_member(&product, "type") == "EPISODE" && !serial_title.empty()) {
    item.topic = tvp_clean_text(serial_title);
    // A bare episode title says little outside its series, so "Odcinek 5" under the topic "Serial"
    // becomes "Serial – Odcinek 5". The test ignores case.
    if (unicode_lower(title).starts_with("odc")) title = item.topic + " \u2013 " + title;
  } else {
    // Without a series the topic is the first genre, or else the main category, whose
    // "seoNameSingular" goes before its "name".
    auto genres = json_array_objects(member(product, "genres"));
    auto genre = genres.empty() ? std::nullopt : string_member(genres.front(), "name");
    if (genre && !genre->empty()) {
      item.topic = capitalize_first(*genre);
    } else if (const json* category = member(product, "mainCategory"); category && category->is_object()) {
      if (auto seo = string_member(category, "seoNameSingular"))
        item.topic = *seo;
      else
        item.topic = string_member(category, "name").value_or("");
    }
  }
  const std::string product_id = std::to_string(*id);
  item.id = "tvp:" + product_id;
  item.channel = "TVP";
  item.channelDisplay = mediathek_channel_display(item.channel);
  item.title = std::move(title);
  item.description = tvp_clean_text(string_member(&product, "lead").value_or(""));
  if (item.description.empty() && series) item.description = series->lead;
  item.date = tvp_parse_time(member(product, "since"));
  item.duration = number_of(product, "duration").value_or(0);
  if (auto web = string_member(&product, "webUrl"); web && !web->empty()) {
    std::string url;
    if (web->size() >= 4 && web->starts_with("http"))
      url = *web;
    else if (web->starts_with("//"))
      url = "https:" + *web;
    else if (web->starts_with("/"))
      url = context.urls.polish_tv_web + *web;
    else
      url = context.urls.polish_tv_web + "/" + *web;
    item.websiteUrl = mediathek_valid_url(url);
  }
  item.variants.push_back(MtVariant{product_id, "", {}});
  item.providerId = "tvp";
  // The product's own picture goes first, then that of the series passed in, then that of the
  // series embedded in the product.
  item.imageUrl = tvp_image_url(product);
  if (!item.imageUrl && series) item.imageUrl = series->image;
  if (!item.imageUrl && serial && serial->is_object()) item.imageUrl = tvp_image_url(*serial);
  item.mediaId = product_id;
  return item;
}

std::string tvp_search_url(const SourceContext& context, std::string_view kind, std::string_view keyword,
                           std::uint64_t first, std::uint64_t max) {
  // The keyword is encoded because a raw "&" would end the parameter: "a&b" is sent as "a%26b".
  return api_base(context) + "/vods/search/" + std::string(kind) + "?" + std::string(kQuery) +
         "&keyword=" + percent_encode(keyword) + "&maxResults=" + std::to_string(max) +
         "&firstResult=" + std::to_string(first);
}

Result<TvpPage> tvp_fetch_list(const SourceContext& context, std::string_view kind, std::string_view keyword,
                               std::uint64_t first, std::uint64_t max) {
  auto answer = tvp_fetch(tvp_search_url(context, kind, keyword, first, max), std::chrono::seconds(20));
  if (!answer) return std::unexpected(tvp_map_error(answer.error()));
  if (!answer->is_object()) return std::unexpected(mt_error(codes::kBadResponse));
  TvpPage page;
  // The items are copied because the pointers lead into `answer`, which is gone when this function
  // returns.
  for (const json* item : json_array_objects(member(*answer, "items"))) page.items.push_back(*item);
  // Without a usable total, the number of items on this page stands in for it.
  page.total = json_integer(member(member(*answer, "meta"), "totalCount"))
                   .value_or(static_cast<std::int64_t>(page.items.size()));
  return page;
}

MtSearchResult tvp_merge_search(const SourceContext& context, const TvpPage& vod, const TvpPage& episode, double now) {
  MtSearchResult result;
  std::set<std::string> taken;
  const std::size_t longest = std::max(vod.items.size(), episode.items.size());
  for (std::size_t i = 0; i < longest; ++i) {
    // Takes one entry from each list in turn and continues with the longer one: three VOD entries
    // and one episode come out as V1, E1, V2, V3.
    for (const auto* page : {&vod, &episode}) {
      if (i >= page->items.size()) continue;
      const json& entry = page->items[i];
      // Read before the availability test, so `oldest` also covers entries that are then left out
      // of the result.
      if (auto since = tvp_parse_time(member(entry, "since")); since && (!result.oldest || *since < *result.oldest))
        result.oldest = since;
      if (!tvp_available(entry, now)) continue;
      if (auto item = tvp_parse_product(context, entry); item && taken.insert(item->id).second)
        result.items.push_back(std::move(*item));
    }
  }
  result.total = std::max(vod.total, episode.total);
  // Both lists were requested at the same offset, so the longer one tells how far this page
  // reached, however many entries were filtered out or were duplicates.
  result.rawCount = longest;
  return result;
}

Result<MtSearchResult> tvp_search(const SourceContext& context, std::string_view text, std::uint64_t offset,
                                  std::uint64_t size) {
  const std::string keyword(trim_white_space(text));
  if (keyword.empty()) return MtSearchResult{};
  // Keeps the page size between 1 and 50: 0 asks for 1 and 80 for 50.
  const std::uint64_t max = size == 0 ? 1 : std::min<std::uint64_t>(size, 50);
  std::optional<Result<TvpPage>> vod, episode;
  run_together(context.blocking(), {[&] { vod = tvp_fetch_list(context, "VOD", keyword, offset, max); },
                                    [&] { episode = tvp_fetch_list(context, "EPISODE", keyword, offset, max); }});
  // Either failure fails the search as a whole, unlike the home page, which makes do with one
  // answer.
  if (!*vod) return std::unexpected(vod->error());
  if (!*episode) return std::unexpected(episode->error());
  return tvp_merge_search(context, **vod, **episode, context.now_unix_seconds());
}

std::string tvp_section_title(std::string_view title) {
  std::string text = trim_except_line_breaks(title);
  re2::StringPiece rest(text);
  // `rest` is a view into `text`, so the remainder is copied into a new string before `text` is
  // replaced.
  if (RE2::Consume(&rest, free_prefix())) text = std::string(rest);
  const std::string upper = unicode_upper(text);
  const std::string lower = unicode_lower(text);
  // Only titles wholly in capitals are rewritten; the second test leaves alone those without
  // letters, such as "1950". "FILMY W TVP VOD" is lowered, gets its "TVP VOD" back and ends as
  // "Filmy w TVP VOD", while "Seriale TVP" stays as it is.
  if (text == upper && text != lower) {
    text = replace_all(lower, "tvp vod", "TVP VOD");
    // Every remaining lower-case "tvp"; those inside "TVP VOD" are upper-case already.
    text = replace_all(std::move(text), "tvp", "TVP");
    text = capitalize_first(text);
  }
  return text;
}

Result<std::vector<MtHomeRow>> tvp_home_rows(const SourceContext& context) {
  const double now = context.now_unix_seconds();
  const std::string query(kQuery);
  std::optional<JsonAnswer> latest, sections;
  run_together(context.blocking(),
               {[&] {
                  latest = tvp_fetch(api_base(context) + "/vods?" + query + "&maxResults=40&sort=createdAt&order=desc",
                                     std::chrono::seconds(20));
                },
                [&] { sections = tvp_fetch(api_base(context) + "/sections/main?" + query, std::chrono::seconds(20)); }});
  // One answer is enough for a home page; only the loss of both is an error.
  if (!*latest && !*sections) return std::unexpected(mt_error(codes::kBadResponse));

  std::vector<RawRow> rows;
  if (*latest) {
    const json* items = member(**latest, "items");
    if (items && items->is_array()) rows.push_back(RawRow{"tvp-latest", "Najnowsze", json_array_objects(items)});
  }
  if (*sections && (*sections)->is_array()) {
    for (const json* section : json_array_objects(&**sections)) {
      if (string_member(section, "contentType") != "STATIC") continue;
      // Only an explicit false hides a section; a missing "showTitle" does not.
      if (json_truth(member(*section, "showTitle")) == false) continue;
      auto title = string_member(section, "title");
      if (!title) continue;
      // Compared in upper case, so these sections are skipped however their titles are written.
      const std::string upper = unicode_upper(*title);
      if (upper.starts_with("W PAKIECIE") || upper.starts_with("NA ŻYCZENIE") ||
          upper.find("TVP VOD+") != std::string::npos)
        continue;
      RawRow row;
      for (const json* element : json_array_objects(member(*section, "elements")))
        if (const json* item = member(*element, "item"); item && item->is_object()) row.items.push_back(item);
      if (json_array_objects(member(*section, "elements")).empty()) continue;
      auto id = number_of(*section, "id");
      row.id = "tvp-section-" + (id ? std::to_string(*id) : *title);
      row.title = tvp_section_title(*title);
      rows.push_back(std::move(row));
    }
  }

  std::vector<TvpSeries> jobs;
  std::set<std::uint64_t> queued;
  for (const auto& row : rows) {
    int row_count = 0;
    for (const json* product : row.items) {
      auto id = number_of(*product, "id");
      // The sign is checked before the cast below, which would turn a negative id into a huge
      // unsigned one.
      if (!id || *id < 0 || string_member(product, "type") != "SERIAL" || !tvp_available(*product, now)) continue;
      const auto serial_id = static_cast<std::uint64_t>(*id);
      // A series already queued needs no second request but still counts towards this row's six.
      if (queued.contains(serial_id)) {
        ++row_count;
        continue;
      }
      // Limits the requests to six series per row and 40 in total. Of eight new series in one row
      // the first six are queued; the other two appear only if another row queues them.
      if (row_count >= 6 || jobs.size() >= 40) continue;
      jobs.push_back(TvpSeries{string_member(product, "title").value_or(""),
                               tvp_clean_text(string_member(product, "lead").value_or("")), tvp_image_url(*product),
                               serial_id});
      queued.insert(serial_id);
      ++row_count;
    }
  }
  auto episodes = run_limited<std::optional<MtItem>>(context.blocking(), jobs.size(), 8, Window::unordered,
                                                     [&](std::size_t i) { return tvp_serial_episode(context, jobs[i], now); });
  std::map<std::uint64_t, MtItem> serials;
  // episodes[i] belongs to jobs[i]. A series whose lookup found nothing gets no entry, so
  // build_section_row leaves it out.
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (episodes[i]) serials.emplace(jobs[i].id, std::move(*episodes[i]));

  std::vector<MtHomeRow> out;
  // Rows are built only now because they need the finished `serials`; they keep their order, and
  // those left without items are dropped.
  for (const auto& row : rows)
    if (auto home = build_section_row(context, row, now, serials)) out.push_back(std::move(*home));
  return out;
}

}  // namespace wc::mediathek
