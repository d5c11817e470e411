/*
 * Fetches video lists from a JSON service and turns them into items for the search and the home
 * rows. Requests go through rtve_fetch_items, which copies the objects out of the answer;
 * rtve_item_available then drops what cannot be played, and rtve_parse_item maps the rest. A
 * search runs a programme lookup and a content lookup side by side, loads details for the content
 * hits and merges both without duplicates. The home page pools three list pages and one programme,
 * then sorts pointers into that pool into rows, so the fetched vectors must live until the rows
 * are built.
 */
#include "mediathek/rtve.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/white_space.hpp"
#include "mediathek/codes.hpp"
#include "mediathek/fan_out.hpp"
#include "mediathek/request.hpp"
#include "mediathek/text.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;

// Sent as the type parameter by both video list requests, fetch_videos and programme_videos.
constexpr std::string_view kVideoType = "39816";
// The programme whose videos fill the "informe-semanal" home row.
constexpr std::string_view kHomeProgramme = "1631";

// Numbers come back as text too, so an id sent as 123 or as "123" reads the same; a missing key
// gives an empty string.
std::string text_at(const json& object, std::string_view key) { return json_value_text(member(object, key)); }

// A programInfo that is not an object counts as absent, and info_text then yields an empty string
// through the null-accepting member().
const json* programme_info(const json& video) {
  const json* info = member(video, "programInfo");
  return info && info->is_object() ? info : nullptr;
}

std::string info_text(const json& video, std::string_view key) {
  return json_value_text(member(programme_info(video), key));
}

// An unknown or empty permalink becomes "RTVE", so an item has a channel name even without
// programme details.
std::string channel_name(std::string_view permalink) {
  static const std::map<std::string_view, std::string_view> kChannels{
      {"la1", "La 1"},           {"la2", "La 2"},     {"clan", "Clan"},
      {"tvei", "TVE Internacional"}, {"playz", "Playz"}, {"la-2-cat", "La 2 Cat"},
      {"24-horas", "24h"},       {"teledeporte", "Teledeporte"}, {"tve-internacional", "TVE Internacional"},
  };
  auto found = kChannels.find(permalink);
  return std::string(found == kChannels.end() ? "RTVE" : found->second);
}

bool is_sign_language(const json& video) { return text_contains_ci(text_at(video, "title"), "lengua de signos"); }

// Decides by exclusion: a video with neither a programme type nor genres counts as reportage.
// "Informativos" is caught by the case-insensitive part "informativ", and a single GE_INFOR genre
// is enough to rule a video out.
bool is_reportage(const json& video) {
  if (text_contains_ci(info_text(video, "programType"), "informativ")) return false;
  for (const json* genre : json_array_objects(member(video, "generos")))
    if (text_at(*genre, "generoInfUid") == "GE_INFOR") return false;
  return true;
}

// A first filter on search hits, applied before a detail request is spent on each. hasDRM must be
// present and false, since an absent value is not equal to false, while an absent paidContent
// passes. The full rule is applied to the details later.
bool playable(const json& video) {
  return json_truth(member(video, "hasDRM")) == false && json_truth(member(video, "paidContent")) != true;
}

// Page numbers start at 1.
std::optional<std::vector<json>> fetch_videos(const SourceContext& context, int page) {
  return rtve_fetch_items(context.urls.spanish_tv_api + "/api/videos.json?size=100&type=" + std::string(kVideoType) +
                          "&page=" + std::to_string(page));
}

// The id becomes a path segment, hence the encoding.
std::optional<std::vector<json>> programme_videos(const SourceContext& context, std::string_view id,
                                                  std::uint32_t size) {
  return rtve_fetch_items(context.urls.spanish_tv_api + "/api/programas/" + percent_encode(id) +
                          "/videos.json?size=" + std::to_string(size) + "&type=" + std::string(kVideoType));
}

// One planned home row; build_rows turns its candidates into items.
struct RowSpec {
  std::string key;
  std::string title;
  // Borrowed from the vectors rtve_home_rows holds, in display order.
  std::vector<const json*> candidates;
};

// Looks at the first 20 candidates of each row and does not replace one that fails to parse, so a
// row can end up shorter even when more candidates exist. Rows left without items are dropped.
std::vector<MtHomeRow> build_rows(const SourceContext& context, const std::vector<RowSpec>& specs) {
  std::vector<MtHomeRow> rows;
  for (const auto& spec : specs) {
    MtHomeRow row{"rtve-" + spec.key, spec.title, std::nullopt, {}};
    for (std::size_t i = 0; i < std::min<std::size_t>(20, spec.candidates.size()); ++i)
      if (auto item = rtve_parse_item(context, *spec.candidates[i])) row.items.push_back(std::move(*item));
    if (!row.items.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// A failed request is logged, while an answer without a page object returns nothing silently. An
// empty or missing items array is still a success with an empty vector.
std::optional<std::vector<json>> rtve_fetch_items(const std::string& url) {
  auto request = mediathek_request_new(url);
  auto answer = mediathek_http_request(request);
  if (!answer) {
    log_failure("rtve", request, answer.error());
    return std::nullopt;
  }
  const json* page = member(*answer, "page");
  if (!page || !page->is_object()) return std::nullopt;
  std::vector<json> items;
  // Copied, because the pointers lead into the answer, which ends with this function.
  for (const json* item : json_array_objects(member(page, "items"))) items.push_back(*item);
  return items;
}

// Asks for one document per id and takes its first item. Ids that fail or come back empty leave a
// gap that is closed at the end, so the result can be shorter than the input and must not be
// matched to it by index.
std::vector<json> rtve_resolve_video(const SourceContext& context, const std::vector<std::string>& ids) {
  std::vector<std::string> wanted;
  for (const auto& id : ids)
    if (!id.empty()) wanted.push_back(id);
  auto found = run_limited<std::optional<json>>(
      context.blocking(), wanted.size(), 8, Window::ordered, [&](std::size_t i) -> std::optional<json> {
        auto items = rtve_fetch_items(context.urls.spanish_tv_api + "/api/videos/" + percent_encode(wanted[i]) + ".json");
        if (!items || items->empty()) return std::nullopt;
        return std::move(items->front());
      });
  std::vector<json> details;
  for (auto& detail : found)
    if (detail) details.push_back(std::move(*detail));
  return details;
}

// DRM and login must be explicitly denied by the video, so a missing flag makes it unavailable;
// payment and withdrawal block only when explicitly true. An absent or unreadable expiry date
// means no expiry, and the expiry second itself still counts as available.
bool rtve_item_available(const json& video, double now) {
  if (json_truth(member(video, "hasDRM")) != false) return false;
  if (json_truth(member(video, "requireLogged")) != false) return false;
  if (json_truth(member(video, "paidContent")) == true) return false;
  if (json_truth(member(video, "disabledAlacarta")) == true) return false;
  auto expires = parse_rtve_datetime(text_at(video, "expirationDate"));
  return !expires || now <= *expires;
}

// Prefers the emission date, then the publication timestamp, then the publication text. The
// timestamp is in milliseconds, so 1700000000500 gives 1700000000.5; zero, which also stands for
// missing or unreadable, falls through to the text.
std::optional<double> rtve_item_date(const json& video) {
  if (auto emitted = parse_rtve_datetime(text_at(video, "dateOfEmission"))) return emitted;
  if (auto stamp = json_value_int(member(video, "publicationDateTimestamp")); stamp > 0)
    return static_cast<double>(stamp) / 1000.0;
  return parse_rtve_datetime(text_at(video, "publicationDate"));
}

// Only the id is required; other missing fields stay empty or take their fallback. Availability is
// not checked here, so callers test it first.
std::optional<MtItem> rtve_parse_item(const SourceContext& context, const json& video) {
  const std::string id = text_at(video, "id");
  if (id.empty()) return std::nullopt;
  MtItem item;
  item.id = "rtve:" + id;
  item.channel = channel_name(info_text(video, "channelPermalink"));
  item.channelDisplay = mediathek_channel_display(item.channel);
  item.topic = info_text(video, "title");
  item.title = text_at(video, "title");
  if (item.title.empty()) item.title = text_at(video, "longTitle");
  item.description = html_to_text(text_at(video, "description"));
  if (item.description.empty()) item.description = html_to_text(text_at(video, "shortDescription"));
  item.date = rtve_item_date(video);
  // Milliseconds to whole seconds, rounded down: 90500 gives 90.
  item.duration = json_value_int(member(video, "duration")) / 1000;
  item.websiteUrl = mediathek_valid_url(text_at(video, "htmlUrl"));
  // The variant carries the id and no links; those are resolved later from the id.
  item.variants.push_back(MtVariant{id, "", {}});
  item.providerId = "rtve";
  item.imageUrl = context.urls.spanish_tv_images + "/v/" + id + "/?w=640";
  item.mediaId = id;
  return item;
}

// A blank text is an empty success without any request. The content lookup decides between success
// and failure, while a failed programme lookup merely leaves its videos out.
Result<MtSearchResult> rtve_search(const SourceContext& context, std::string_view text, std::uint64_t offset,
                                   std::uint64_t size) {
  auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return MtSearchResult{};
  // Keeps the size within 1 to 50, which also prevents a division by zero in the page number. With
  // size 20, offset 40 gives page 40 / 20 + 1 = 3.
  const std::uint64_t page_size = size == 0 ? 1 : std::min<std::uint64_t>(size, 50);
  const std::uint64_t page = offset / page_size + 1;
  const std::string encoded = percent_encode(trimmed);
  const double now = context.now_unix_seconds();

  std::vector<json> programme_found;
  std::optional<JsonAnswer> contents;
  MtRequest contents_request = mediathek_request_new(
      context.urls.spanish_tv_search + "/api/search/contents?search=" + encoded + "&page=" + std::to_string(page) +
      "&size=" + std::to_string(page_size) +
      "&context=tve&type=completo&tipology=video&isExpanded=false&isChild=true&useOntology=false");
  // Each task writes only its own variable, programme_found or contents, so no lock is needed;
  // both are read after run_together returns.
  run_together(context.blocking(), {[&] {
                                      auto programmes = rtve_fetch_items(
                                          context.urls.spanish_tv_search + "/api/search/programs?search=" + encoded +
                                          "&page=1&size=5&context=tve&isExpanded=false&isChild=true&useOntology=false");
                                      if (!programmes) return;
                                      for (const auto& programme : *programmes) {
                                        const std::string id = text_at(programme, "id");
                                        if (text_at(programme, "contentType") != "programa" || id.empty()) continue;
                                        auto videos = programme_videos(context, id, 20);
                                        if (!videos) continue;
                                        int kept = 0;
                                        for (auto& video : *videos) {
                                          // At most 8 available videos per programme, so that one
                                          // programme cannot fill the whole list. The cut to 12
                                          // then favours earlier programmes: two with 8 each leave
                                          // 8 and 4.
                                          if (kept == 8) break;
                                          if (!rtve_item_available(video, now)) continue;
                                          programme_found.push_back(std::move(video));
                                          ++kept;
                                        }
                                      }
                                      if (programme_found.size() > 12) programme_found.resize(12);
                                    },
                                    [&] { contents = mediathek_http_request(contents_request); }});
  if (!*contents) {
    log_failure("rtve", contents_request, contents->error());
    return std::unexpected(mt_error(codes::kBadResponse));
  }
  const json* found_page = member(**contents, "page");
  if (!found_page || !found_page->is_object()) return std::unexpected(mt_error(codes::kBadResponse));
  const auto items = json_array_objects(member(found_page, "items"));
  MtSearchResult result;
  result.total = json_value_int(member(found_page, "total"));
  // Counted before filtering, so it can exceed the number of items returned.
  result.rawCount = items.size();
  std::vector<std::string> ids;
  for (const json* item : items)
    if (playable(*item)) ids.push_back(text_at(*item, "id"));
  const auto details = rtve_resolve_video(context, ids);

  std::set<std::string> taken;
  // Programme videos are merged first, so for an id found by both lookups the programme's copy and
  // position win.
  auto merge = [&](const json& video) {
    if (!rtve_item_available(video, now)) return;
    if (auto item = rtve_parse_item(context, video); item && taken.insert(item->id).second)
      result.items.push_back(std::move(*item));
  };
  for (const auto& video : programme_found) merge(video);
  for (const auto& video : details) merge(video);
  // Covers the raw hits, including those filtered out above. The NaN test matters because a NaN
  // stored first would never compare greater than a later date and would stay.
  for (const json* item : items)
    if (auto date = rtve_item_date(*item); date && !std::isnan(*date) && (!result.oldest || *date < *result.oldest))
      result.oldest = date;
  return result;
}

// Fails only when the three pages and the programme all bring nothing; otherwise the rows are
// built from whatever arrived.
Result<std::vector<MtHomeRow>> rtve_home_rows(const SourceContext& context) {
  std::optional<std::vector<json>> pages[3];
  std::optional<std::vector<json>> programme;
  run_together(context.blocking(), {[&] { pages[0] = fetch_videos(context, 1); },
                                    [&] { pages[1] = fetch_videos(context, 2); },
                                    [&] { pages[2] = fetch_videos(context, 3); },
                                    [&] { programme = programme_videos(context, kHomeProgramme, 20); }});
  std::vector<const json*> pool;
  for (const auto& page : pages)
    if (page)
      for (const auto& video : *page) pool.push_back(&video);
  if (pool.empty() && (!programme || programme->empty())) return std::unexpected(mt_error(codes::kBadResponse));
  const double now = context.now_unix_seconds();

  // `listed` holds the available videos once each, sign language included, and feeds the sign
  // language row; `all` leaves those out and feeds the other filtered rows.
  std::vector<const json*> listed, all;
  std::set<std::string> seen;
  // Availability is tested before the id is recorded, so an unavailable copy does not shut out a
  // later available one.
  for (const json* video : pool)
    if (rtve_item_available(*video, now) && seen.insert(text_at(*video, "id")).second) listed.push_back(video);
  for (const json* video : listed)
    if (!is_sign_language(*video)) all.push_back(video);

  // Keeps the input order. A video may pass several tests and so appear in more than one row.
  auto pick = [](const std::vector<const json*>& from, auto test) {
    std::vector<const json*> out;
    for (const json* video : from)
      if (test(*video)) out.push_back(video);
    return out;
  };
  std::vector<const json*> programme_list;
  if (programme)
    for (const auto& video : *programme)
      if (rtve_item_available(video, now) && !is_sign_language(video)) programme_list.push_back(&video);

  std::vector<RowSpec> specs{
      {"novedades", "Novedades", all},
      {"telediarios", "Telediarios", pick(all, [](const json& v) { return info_text(v, "title").starts_with("Telediario"); })},
      {"24h", "Canal 24 horas", pick(all, [](const json& v) { return info_text(v, "channelPermalink") == "24-horas"; })},
      {"reportajes", "Reportajes y magacines", pick(all, is_reportage)},
      {"informe-semanal", "Informe Semanal", programme_list},
      {"catala", "En català", pick(all, [](const json& v) { return text_at(v, "language") == "ca"; })},
      {"signos", "En lengua de signos", pick(listed, is_sign_language)},
  };
  return build_rows(context, specs);
}

}  // namespace wc::mediathek
