/*
 * Searches Czech Television and builds its home rows over one GraphQL endpoint. Search and home
 * page first collect show ids, then look up each show's details, and finally fetch the newest
 * episodes in batches. The resulting maps are keyed by the id that was asked for, which lets both
 * paths put the episodes back into the order the provider gave. A show whose lookup fails merely
 * drops out, while a failed episode batch fails the whole call. Parsed rows and cards are pointers
 * into the answer, so that answer must outlive them.
 */
#include "mediathek/ct.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "core/time_text.hpp"
#include "core/white_space.hpp"
#include "mediathek/codes.hpp"
#include "mediathek/fan_out.hpp"
#include "mediathek/request.hpp"
#include "mediathek/text.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;

// Finds shows, not episodes: limit and offset count shows, and only ids come back, which is why
// further requests must follow.
constexpr std::string_view kSearchQuery =
    "query($k:String!, $l:PaginationAmount!, $o:Int!) { searchShowsAsYouType(keyword:$k, limit:$l, offset:$o, "
    "onlyPlayable:true) { totalCount items { id playable } } }";
constexpr std::string_view kShowQuery =
    "query($id:String!) { show(id:$id) { id idec title slug shortDescription images{card} } }";
// A show card carries ids that still need an episode lookup, whereas an episode card brings its
// own idec and can become an item directly. Twelve rows are requested, of which parse_home_rows
// keeps at most eight.
constexpr std::string_view kHomeQuery =
    "query { homepageConfig(deviceType:\"website\") { rows(limit:12, offset:0) { id title assets(limit:12, offset:0) "
    "{ items { __typename ... on ShowCard { id sidp title previewImage(width:640, height:360) playable } ... on "
    "EpisodeCard { idec title showTitle previewImage(width:640, height:360) playable } } } } } }";
// The most shows whose episodes share one request: 60 shows take three requests, of 25, 25 and 10.
constexpr std::size_t kBatch = 25;

// Unplayable means that json_truth reports false; any other outcome lets the item through.
bool ct_playable(const json& item) { return json_truth(member(item, "playable")) != false; }

std::optional<std::string> checked_url(const json* object, std::string_view key) {
  auto text = string_member(object, key);
  return text ? mediathek_valid_url(*text) : std::nullopt;
}

// The common form of a listed episode and a home page episode card. What a card does not supply
// stays at its default, so its item has no date or website and a duration of 0.
struct EpisodeParts {
  std::optional<double> date;
  std::optional<std::string> website;
  std::optional<std::string> image;
  std::string episode_id;
  std::string channel;
  std::string show_title;
  std::string title;
  std::string description;
  std::int64_t duration = 0;
};

// The item id carries the "ct:" prefix, while mediaId and the single variant keep the bare episode
// id. The channel is filled in before its display name is derived, so an empty channel gets the
// display name of "ČT".
MtItem ct_build_item(EpisodeParts parts) {
  MtItem item;
  item.id = "ct:" + parts.episode_id;
  item.channel = parts.channel.empty() ? "ČT" : parts.channel;
  item.channelDisplay = mediathek_channel_display(item.channel);
  item.topic = std::move(parts.show_title);
  item.title = std::move(parts.title);
  item.description = std::move(parts.description);
  item.date = parts.date;
  item.duration = parts.duration;
  item.websiteUrl = std::move(parts.website);
  item.variants.push_back(MtVariant{parts.episode_id, "", {}});
  item.providerId = "ct";
  item.imageUrl = std::move(parts.image);
  item.mediaId = parts.episode_id;
  return item;
}

// Turns one listed episode into an item, or nothing when it is unplayable, has no id or repeats
// one in `seen`. Missing title, image and description are taken from the show. `seen` must be
// shared by the episodes of one show for repeats to be noticed.
std::optional<MtItem> ct_parse_episode(const SourceContext& context, const json& item, const CtShow& show,
                                       std::set<std::string>& seen) {
  if (!ct_playable(item)) return std::nullopt;
  auto id = string_member(&item, "id");
  if (!id) return std::nullopt;
  EpisodeParts parts;
  parts.episode_id = *id;
  parts.title = string_member(&item, "title").value_or(show.title);
  const json* broadcast = member(item, "lastBroadcast");
  if (broadcast && broadcast->is_object())
    if (auto when = string_member(broadcast, "datetime")) parts.date = parse_rfc3339_seconds(trim_white_space(*when));
  // Two entries with the same title and broadcast time count as one episode even when their ids
  // differ, and the first one listed wins. Without a usable time the id takes its place, so equal
  // titles alone do not merge different episodes.
  const std::string key = parts.title + "|" + (parts.date ? shortest_number_text(*parts.date) : parts.episode_id);
  if (!seen.insert(key).second) return std::nullopt;
  parts.image = checked_url(member(item, "images"), "card");
  if (!parts.image) parts.image = show.image;
  if (broadcast && broadcast->is_object()) parts.channel = string_member(broadcast, "channel").value_or("");
  parts.show_title = string_member(&item, "showTitle").value_or(show.title);
  parts.description = string_member(&item, "description").value_or(show.shortDescription);
  parts.duration = json_integer_lenient(member(item, "duration")).value_or(0);
  parts.website = mediathek_valid_url(context.urls.czech_tv_web + "/porady/" + show.slug + "/" + *id + "/");
  return ct_build_item(std::move(parts));
}

// "sidp" when it is a non-empty string, else "id" when a string.
std::optional<std::string> card_show_id(const json& card) {
  if (auto sidp = string_member(&card, "sidp"); sidp && !sidp->empty()) return sidp;
  return string_member(&card, "id");
}

// An episode card with an idec stands for itself. Any other card is represented by the first
// episode stored for its show, the newest because the batch query orders them so; a show without
// episodes yields nothing.
std::optional<MtItem> ct_parse_show(const json& card, const CtEpisodeMap& episodes) {
  if (string_member(&card, "__typename") == "EpisodeCard") {
    if (auto idec = string_member(&card, "idec")) {
      EpisodeParts parts;
      parts.episode_id = *idec;
      parts.channel = "ČT";
      parts.show_title = string_member(&card, "showTitle").value_or("");
      parts.title = string_member(&card, "title").value_or(parts.show_title);
      parts.image = checked_url(&card, "previewImage");
      return ct_build_item(std::move(parts));
    }
  }
  auto show_id = card_show_id(card);
  if (!show_id) return std::nullopt;
  auto found = episodes.find(*show_id);
  if (found == episodes.end() || found->second.empty()) return std::nullopt;
  return found->second.front();
}

// The items point into the parsed answer and are valid only as long as it is.
struct CtRow {
  std::string id;
  std::string title;
  std::vector<const json*> items;
};

// Drops rows without a title, rows with "podcast" in the title in any letter case, and rows left
// with no playable card. The limit of eight counts kept rows, so dropped ones do not use up a
// place.
std::vector<CtRow> parse_home_rows(const json& data) {
  std::vector<CtRow> rows;
  for (const json* row : json_array_objects(member(member(data, "homepageConfig"), "rows"))) {
    auto title = string_member(row, "title");
    if (!title || text_contains_ci(*title, "podcast")) continue;
    CtRow out;
    for (const json* item : json_array_objects(member(member(row, "assets"), "items")))
      if (ct_playable(*item)) out.items.push_back(item);
    if (out.items.empty()) continue;
    out.id = string_member(row, "id").value_or(*title);
    out.title = *title;
    rows.push_back(std::move(out));
    if (rows.size() == 8) break;
  }
  return rows;
}

}  // namespace

// Returns a copy of the "data" object, which wins even if errors accompany it. Without one, the
// first error's message becomes a server error, or the text "GraphQL" if it has none. A failed
// request or an answer that is not an object gives kBadResponse.
Result<json> ct_graphql(const SourceContext& context, std::string_view query, const json& variables) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["query"] = query;
  body["variables"] = variables;
  // The replace handler substitutes invalid UTF-8 in the search text; the default one would throw
  // while dumping.
  auto request = mediathek_post_request(context.urls.czech_tv_api + "/graphql/",
                                        body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  request.headers.emplace_back("Accept-Language", "cs");
  auto answer = mediathek_http_request(request);
  if (!answer) {
    log_failure("ct", request, answer.error());
    return std::unexpected(mt_error(codes::kBadResponse));
  }
  if (!answer->is_object()) return std::unexpected(mt_error(codes::kBadResponse));
  if (const json* data = member(*answer, "data"); data && data->is_object()) return *data;
  auto errors = json_array_objects(member(*answer, "errors"));
  if (!errors.empty())
    if (auto message = string_member(errors.front(), "message")) return std::unexpected(mt_server(*message));
  return std::unexpected(mt_server("GraphQL"));
}

CtShowMap ct_show(const SourceContext& context, const std::vector<std::string>& ids) {
  CtShowMap shows;
  if (ids.empty()) return shows;
  // Up to eight lookups run at once. Their order does not matter because the results go into a map
  // by id.
  auto lookups = run_limited<std::optional<CtShow>>(
      context.blocking(), ids.size(), 8, Window::unordered, [&](std::size_t i) -> std::optional<CtShow> {
        auto data = ct_graphql(context, kShowQuery, json{{"id", ids[i]}});
        if (!data) return std::nullopt;
        const json* show = member(*data, "show");
        auto idec = string_member(show, "idec");
        if (!show || !show->is_object() || !idec) return std::nullopt;
        CtShow out;
        // Keeps the requested id as the key, since the callers later look episodes up by exactly
        // that id.
        out.id = ids[i];
        out.idec = *idec;
        out.slug = string_member(show, "slug").value_or(ids[i]);
        out.title = string_member(show, "title").value_or("");
        out.shortDescription = string_member(show, "shortDescription").value_or("");
        out.image = checked_url(member(show, "images"), "card");
        return out;
      });
  for (auto& show : lookups)
    if (show) shows.insert_or_assign(show->id, std::move(*show));
  return shows;
}

// Packs several shows into one query by giving each lookup an alias from its batch position: e0,
// e1 and so on. The idec goes into the query text as it is, so callers pass only shows whose idec
// is all digits. Doubled braces are fmt's escape for single ones.
std::string ct_episode_batch_query(const std::vector<const CtShow*>& batch, std::uint32_t limit) {
  std::string query = "query {";
  for (std::size_t j = 0; j < batch.size(); ++j)
    query += fmt::format(
        " e{}: episodesPreviewFind(idec:\"{}\", limit:{}, offset:0, orderBy:newest, onlyPlayable:true) {{ items {{ "
        "id title description duration playable images{{card(width:640)}} showTitle lastBroadcast{{datetime "
        "channel}} }} }}",
        j, batch[j]->idec, limit);
  return query + " }";
}

// Shows whose idec is not all digits are left out of the request and of the result. `chosen`
// points into `shows`, which must stay unchanged meanwhile.
Result<CtEpisodeMap> ct_episodes(const SourceContext& context, const CtShowMap& shows, std::uint32_t limit) {
  std::vector<const CtShow*> chosen;
  for (const auto& [_, show] : shows)
    if (is_ascii_digits(show.idec)) chosen.push_back(&show);
  CtEpisodeMap episodes;
  for (std::size_t start = 0; start < chosen.size(); start += kBatch) {
    std::vector<const CtShow*> batch(chosen.begin() + static_cast<std::ptrdiff_t>(start),
                                     chosen.begin() + static_cast<std::ptrdiff_t>(std::min(chosen.size(), start + kBatch)));
    auto data = ct_graphql(context, ct_episode_batch_query(batch, limit), json::object());
    if (!data) return std::unexpected(data.error());
    for (std::size_t j = 0; j < batch.size(); ++j) {
      // A fresh set for each show, so equal titles and times in different shows do not cancel each
      // other.
      std::set<std::string> seen;
      std::vector<MtItem> items;
      // The alias number restarts at 0 with every batch, matching the index used to build the
      // query.
      for (const json* item : json_array_objects(member(member(*data, "e" + std::to_string(j)), "items")))
        if (auto parsed = ct_parse_episode(context, *item, *batch[j], seen)) items.push_back(std::move(*parsed));
      episodes.insert_or_assign(batch[j]->id, std::move(items));
    }
  }
  return episodes;
}

std::vector<std::string> ct_playable_ids(const std::vector<const json*>& items) {
  std::vector<std::string> ids;
  for (const json* item : items)
    if (ct_playable(*item))
      if (auto id = string_member(item, "id")) ids.push_back(*id);
  return ids;
}

// Follows the order of `ids`, because the map's own order says nothing about the provider's
// ranking. Ids without an entry are passed over.
std::vector<MtItem> ct_items_in_order(const std::vector<std::string>& ids, const CtEpisodeMap& episodes) {
  std::vector<MtItem> items;
  for (const auto& id : ids)
    if (auto found = episodes.find(id); found != episodes.end())
      items.insert(items.end(), found->second.begin(), found->second.end());
  return items;
}

Result<MtSearchResult> ct_search(const SourceContext& context, std::string_view text, std::uint64_t offset,
                                 std::uint64_t size) {
  auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return MtSearchResult{};
  // Each show contributes up to three episodes, so a third of the size is asked for, within 3 to
  // 10. Size 20 gives 6 shows and at most 18 items; size 5 gives 1, raised to 3; size 60 gives 20,
  // cut to 10.
  const std::uint64_t limit = std::clamp<std::uint64_t>(size / 3, 3, 10);
  json variables{{"k", std::string(trimmed)}, {"l", limit}, {"o", offset}};
  auto data = ct_graphql(context, kSearchQuery, variables);
  if (!data) return std::unexpected(data.error());
  MtSearchResult result;
  const json* found = member(*data, "searchShowsAsYouType");
  if (!found || !found->is_object()) return result;
  auto items = json_array_objects(member(found, "items"));
  result.total = json_integer(member(found, "totalCount")).value_or(0);
  // Counts the shows received, before unplayable ones are removed, so it is in the same unit as
  // the offset and can differ from the number of items.
  result.rawCount = items.size();
  auto ids = ct_playable_ids(items);
  auto episodes = ct_episodes(context, ct_show(context, ids), 3);
  if (!episodes) return std::unexpected(episodes.error());
  result.items = ct_items_in_order(ids, *episodes);
  result.oldest = oldest_date(result.items);
  return result;
}

Result<std::vector<MtHomeRow>> ct_home_rows(const SourceContext& context) {
  auto data = ct_graphql(context, kHomeQuery, json::object());
  if (!data) return std::unexpected(data.error());
  const auto rows = parse_home_rows(*data);
  // Show ids are gathered across all rows without repeats, so a show that appears in two rows is
  // looked up once and its episode is copied into both.
  std::vector<std::string> show_ids;
  for (const auto& row : rows)
    for (const json* item : row.items)
      if (string_member(item, "__typename") == "ShowCard")
        if (auto id = card_show_id(*item); id && std::find(show_ids.begin(), show_ids.end(), *id) == show_ids.end())
          show_ids.push_back(*id);
  auto episodes = ct_episodes(context, ct_show(context, show_ids), 1);
  if (!episodes) return std::unexpected(episodes.error());
  std::vector<MtHomeRow> out;
  for (const auto& row : rows) {
    MtHomeRow home{"ct:" + row.id, row.title, std::nullopt, {}};
    for (const json* card : row.items) {
      if (auto item = ct_parse_show(*card, *episodes)) home.items.push_back(std::move(*item));
      if (home.items.size() == 20) break;
    }
    // A row can still end up empty here when none of its shows yielded an episode, and is then
    // left out.
    if (!home.items.empty()) out.push_back(std::move(home));
  }
  return out;
}

}  // namespace wc::mediathek
