#include "mediathek/resolve.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "mediathek/archive.hpp"
#include "mediathek/codes.hpp"
#include "mediathek/nhk.hpp"
#include "mediathek/request.hpp"
#include "mediathek/rtve.hpp"
#include "mediathek/text.hpp"

namespace wc::mediathek {
namespace {

using json = nlohmann::json;

bool has_any_link(const MtLinks& links) { return links.low || links.standard || links.hd; }

bool is_nhk(std::string_view provider) { return provider == "nhk" || provider == "nhk-en" || provider == "nhk-zh"; }

// An NHK item whose end of availability has passed is refused even when it carries links.
bool nhk_expired(const SourceContext& context, const MtItem& item) {
  auto expiry = nhk_expiry(item.id);
  return expiry && expiry->first && expiry->second < context.now_unix_seconds();
}

Result<MtLinks> resolve_ct(const SourceContext& context, const MtItem& item) {
  std::string media_id = item.mediaId ? *item.mediaId : item.variants.empty() ? "" : item.variants.front().id;
  if (media_id.empty() || !is_ascii_digits(media_id)) return std::unexpected(mt_error(codes::kUnavailable));
  const auto request = mediathek_request_new(
      context.urls.czech_tv_api + "/video/v1/playlist-vod/v1/stream-data/media/external/" + media_id +
      "?canPlayDrm=false&quality=web&streamType=hls&origin=ivysilani&usePlayability=true");
  auto answer = mediathek_http_request(request);
  if (!answer) {
    const auto& failure = answer.error();
    log_failure("ct", request, failure);
    if (failure.kind != MtHttpFailure::Kind::status) return std::unexpected(mt_error(codes::kBadResponse));
    if (failure.body.find("UNSUPPORTED_GEOLOCATION") != std::string::npos ||
        failure.body.find("\"GEO\"") != std::string::npos)
      return std::unexpected(mt_error(codes::kGeoBlocked));
    if (failure.status == 400 || failure.status == 403 || failure.status == 404 || failure.status == 410)
      return std::unexpected(mt_error(codes::kUnavailable));
    return std::unexpected(mt_server("HTTP " + std::to_string(failure.status)));
  }
  if (!answer->is_object()) return std::unexpected(mt_error(codes::kUnavailable));
  if (auto channel = member(*answer, "platformChannel"); channel && !channel->is_null())
    return std::unexpected(mt_error(codes::kUnavailable));
  auto streams = json_array_objects(member(*answer, "streams"));
  if (streams.empty()) return std::unexpected(mt_error(codes::kUnavailable));
  auto url = string_member(streams.front(), "url");
  auto valid = url ? mediathek_valid_url(*url) : std::nullopt;
  if (!valid) return std::unexpected(mt_error(codes::kUnavailable));
  return MtLinks{std::nullopt, *valid, *valid, true};
}

Result<MtLinks> resolve_tvp(const SourceContext& context, const MtItem& item) {
  std::string product;
  if (item.mediaId) product = *item.mediaId;
  else if (item.id.starts_with("tvp:")) product = item.id.substr(4);
  if (product.empty() || !is_ascii_digits(product)) return std::unexpected(mt_error(codes::kUnavailable));
  auto request = mediathek_request_new(context.urls.polish_tv_api + "/api/products/" + product +
                                       "/videos/playlist?platform=BROWSER&videoType=MOVIE");
  request.browser_agent = true;
  auto answer = mediathek_http_request(request);
  if (!answer) {
    log_failure("tvp", request, answer.error());
    return std::unexpected(tvp_map_error(answer.error()));
  }
  return tvp_playlist_links(*answer);
}

bool empty_value(const json& value) {
  return (value.is_string() && value.get_ref<const std::string&>().empty()) ||
         ((value.is_array() || value.is_object()) && value.empty());
}

Result<MtLinks> resolve_rtve(const SourceContext& context, const MtItem& item) {
  const std::string video_id = item.mediaId ? *item.mediaId : item.id.size() > 5 ? item.id.substr(5) : "";
  auto videos = rtve_resolve_video(context, {video_id});
  const json* video = videos.empty() ? nullptr : &videos.front();
  if (video && !rtve_item_available(*video, context.now_unix_seconds()))
    return std::unexpected(mt_error(codes::kUnavailable));
  // The page goes to yt-dlp: only a web address is taken, from the item or from the video.
  std::optional<std::string> page;
  if (item.websiteUrl) page = mediathek_valid_url(*item.websiteUrl);
  else if (video) page = mediathek_valid_url(json_value_text(member(*video, "htmlUrl")));
  if (!page) return std::unexpected(mt_error(codes::kUnavailable));
  auto media = ytdlp_resolve_url(*page, kRtveFormat);
  // A site change often shows as an extraction failure that a newer yt-dlp mends: update once
  // and try the page again. Geo blocks, DRM and a missing yt-dlp are never retried.
  if (!media && media.error().code == codes::kServer && context.update_ytdlp &&
      ytdlp_output_outdated(media.error().detail)) {
    context.update_ytdlp();
    media = ytdlp_resolve_url(*page, kRtveFormat);
  }
  if (!media) return std::unexpected(media.error());
  if (auto status = mediathek_range_probe(*media)) {
    if (*status == 403 || *status == 451) return std::unexpected(mt_error(codes::kGeoBlocked));
    if (*status == 404 || *status == 410) return std::unexpected(mt_error(codes::kUnavailable));
  }
  return mt_links_new(std::nullopt, std::nullopt, *media);
}

std::string text_or_empty(const json* value) { return archive_value_text(value).value_or(""); }

Result<MtLinks> resolve_archive(const SourceContext& context, const MtItem& item) {
  std::string identifier = item.mediaId ? *item.mediaId : item.variants.empty() ? "" : item.variants.front().id;
  if (!archive_identifier_ok(identifier)) return std::unexpected(mt_error(codes::kUnavailable));
  const auto request = mediathek_request_new(context.urls.internet_archive + "/metadata/" + identifier);
  auto answer = mediathek_http_request(request);
  if (!answer) {
    const auto& failure = answer.error();
    log_failure("archive", request, failure);
    if (failure.kind != MtHttpFailure::Kind::status) return std::unexpected(mt_error(codes::kBadResponse));
    if (failure.status == 403 || failure.status == 404 || failure.status == 410)
      return std::unexpected(mt_error(codes::kUnavailable));
    return std::unexpected(mt_server(archive_host_name(context) + " HTTP " + std::to_string(failure.status)));
  }
  if (!answer->is_object() || archive_value_flag(member(*answer, "is_dark")))
    return std::unexpected(mt_error(codes::kUnavailable));
  const json* metadata = member(*answer, "metadata");
  const json* files = member(*answer, "files");
  if (!metadata || !metadata->is_object() || !files || !files->is_array())
    return std::unexpected(mt_error(codes::kUnavailable));
  std::string added = text_or_empty(member(metadata, "addeddate"));
  if (added.empty()) added = text_or_empty(member(metadata, "publicdate"));
  if (!archive_item_allowed(context.urls.creative_commons_domain, text_or_empty(member(metadata, "licenseurl")),
                            archive_year(member(metadata, "year"), member(metadata, "date")), added,
                            archive_value_texts(member(metadata, "collection")),
                            archive_value_flag(member(metadata, "access-restricted-item"))))
    return std::unexpected(mt_error(codes::kUnavailable));
  auto links = archive_pick_files(context, json_array_objects(files), identifier);
  if (!links) return std::unexpected(mt_error(codes::kUnavailable));
  return *links;
}

// The last `count` characters (not bytes) of a text.
std::string last_characters(std::string_view text, std::size_t count) {
  auto points = utf8_to_u32(text);
  if (points.size() > count) points.erase(0, points.size() - count);
  return u32_to_utf8(points);
}

}  // namespace

std::optional<std::string> mt_links_pick(const MtLinks& links, MtQuality quality) {
  const std::optional<std::string>* order[3];
  switch (quality) {
    case MtQuality::hd: order[0] = &links.hd, order[1] = &links.standard, order[2] = &links.low; break;
    case MtQuality::standard: order[0] = &links.standard, order[1] = &links.hd, order[2] = &links.low; break;
    case MtQuality::low: order[0] = &links.low, order[1] = &links.standard, order[2] = &links.hd; break;
  }
  for (auto* link : order)
    if (*link) return **link;
  return std::nullopt;
}

Result<MtLinks> tvp_playlist_links(const json& answer) {
  if (!answer.is_object()) return std::unexpected(mt_error(codes::kBadResponse));
  if (const json* drm = member(answer, "drm"); drm && !drm->is_null() && !empty_value(*drm))
    return std::unexpected(mt_error(codes::kUnavailable));
  for (const json* source : json_array_objects(member(member(answer, "sources"), "HLS"))) {
    auto src = string_member(source, "src");
    auto valid = src ? mediathek_valid_url(*src) : std::nullopt;
    if (valid && unicode_lower(valid->substr(0, 6)) == "https:") return MtLinks{std::nullopt, *valid, *valid, true};
  }
  return std::unexpected(mt_error(codes::kUnavailable));
}

std::optional<long> mediathek_range_probe(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.headers.add("User-Agent", std::string(kBrowserUserAgent));
  request.headers.add("Range", "bytes=0-1023");
  request.timeout = std::chrono::seconds(15);
  HttpStreamHandlers handlers;
  handlers.on_headers = [](const HttpResponseHead&) { return false; };
  auto head = shared_http_client().perform_streaming(request, handlers);
  if (!head) return std::nullopt;
  return head->status;
}

Result<std::string> ytdlp_resolve_url(std::string_view page_url, std::string_view format,
                                      std::chrono::milliseconds limit) {
  auto command = ytdlp_command();
  if (!command) return std::unexpected(mt_error(codes::kUnavailable));
  for (std::string_view arg : {"-g", "-f"}) command->arg(std::string(arg));
  command->arg(std::string(format));
  for (std::string_view arg : {"--no-geo-bypass", "--no-warnings", "--no-playlist", "--"}) command->arg(std::string(arg));
  command->arg(std::string(page_url));
  RunOptions options;
  options.deadline = std::chrono::steady_clock::now() + limit;
  auto run = run_to_completion(*command, options);
  if (!run) return std::unexpected(mt_error(codes::kUnavailable));
  if (run->timed_out) {
    spdlog::warn("mediathek: yt-dlp did not finish within {} ms for {}", limit.count(), page_url);
    return std::unexpected(mt_error(codes::kBadResponse));
  }
  if (!run->succeeded()) {
    const auto errors = unicode_lower(valid_utf8(run->stderr_bytes));
    auto has = [&](std::string_view part) { return errors.find(part) != std::string::npos; };
    if (has("geo") || has("not available in your country") || has("from your location") || has("403"))
      return std::unexpected(mt_error(codes::kGeoBlocked));
    if (has("drm")) return std::unexpected(mt_error(codes::kUnavailable));
    return std::unexpected(mt_server(last_characters(errors, 300)));
  }
  const auto out = valid_utf8(run->stdout_bytes);
  std::size_t start = 0;
  while (start <= out.size()) {
    auto end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (auto url = mediathek_valid_url(std::string_view(out).substr(start, end - start))) return *url;
    start = end + 1;
  }
  return std::unexpected(mt_error(codes::kBadResponse));
}

Result<MtLinks> mediathek_resolve_item(const SourceContext& context, const MtItem& item) {
  if (is_nhk(item.providerId) && nhk_expired(context, item)) return std::unexpected(mt_error(codes::kUnavailable));
  if (!item.variants.empty() && has_any_link(item.variants.front().links)) return item.variants.front().links;
  const auto& provider = item.providerId;
  if (provider == "ct") return resolve_ct(context, item);
  if (provider == "tvp") return resolve_tvp(context, item);
  if (provider == "rtve") return resolve_rtve(context, item);
  if (provider == "archive") return resolve_archive(context, item);
  return std::unexpected(mt_error(codes::kUnavailable));
}

}  // namespace wc::mediathek
