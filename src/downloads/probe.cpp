/*
 * Learns about a link by running yt-dlp and reshaping its JSON for the front end. A link is first
 * normalised and matched to a site; YouTube links are settled by their URL alone, while the other
 * sites are probed with a yt-dlp run that yields the page URL. The analysis starts with that same
 * check and then makes its own run on the checked URL, from which it builds formats, audio streams
 * or playlist entries. Nothing is kept between calls, so each answer comes from fresh runs.
 */
#include "downloads/probe.hpp"

#include <algorithm>
#include <boost/url.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/codes.hpp"
#include "core/http_client.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "core/white_space.hpp"
#include "downloads/info.hpp"
#include "downloads/ytdlp.hpp"

namespace wc::downloads {
namespace {

// Applies to one yt-dlp run. Analysing a link outside YouTube makes two, the probe and the full
// listing, so that call can wait for about twice this time.
constexpr auto kProbeRunLimit = std::chrono::minutes(2);

std::unexpected<Error> site_failure(SiteError error) { return std::unexpected(Error{site_error_line(error), {}}); }

// JSON has no form for NaN or infinity, so such a value becomes an explicit null.
nlohmann::ordered_json number_or_null(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// Text that is blank after trimming becomes null, so a reader has one "no value" case to test.
nlohmann::ordered_json trimmed_or_null(const nlohmann::json& info, const char* key) {
  std::string text(trim_white_space(json_member_text(info, key)));
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

std::optional<std::int64_t> integral(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(v);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // A whole-valued float counts as an integer: 640.0 gives 640, 640.5 gives nothing. The bounds
    // lie just inside the 64-bit range (about 9.223e18), because casting a double beyond it is
    // undefined.
    if (std::isfinite(d) && std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Picks the narrowest listed image that is at least 500 wide: widths 200, 1280 and 640 give the
// 640 one. Without such an entry the single "thumbnail" text is used.
std::optional<std::string> thumbnail_of(const nlohmann::json& info) {
  std::optional<std::string> chosen;
  auto list = info.find("thumbnails");
  if (list != info.end() && list->is_array()) {
    std::vector<std::pair<std::int64_t, std::string>> candidates;
    for (const auto& t : *list) {
      if (!t.is_object() || !t.contains("url") || !t["url"].is_string() || !t.contains("width")) continue;
      auto width = integral(t["width"]);
      if (width && *width >= 500) candidates.emplace_back(*width, t["url"].get<std::string>());
    }
    // The stable sort keeps the listed order among equal widths, so the first of them wins.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!candidates.empty()) chosen = candidates.front().second;
  }
  if (!chosen) {
    auto text = json_member_text(info, "thumbnail");
    if (info.contains("thumbnail") && info["thumbnail"].is_string()) chosen = text;
  }
  // Tested once, on the image already chosen: when it is refused the answer is none, and no other
  // candidate is tried.
  if (!chosen || !chosen->starts_with("https://") || chosen->find("default_avatar") != std::string::npos)
    return std::nullopt;
  return chosen;
}

struct JsonRun {
  bool succeeded = false;
  std::string out;
  std::string err;
};

// Fails only when yt-dlp is missing or the run itself reports an error. A run that ends
// unsuccessfully is still a value, with `succeeded` false and the error output kept, so callers
// can classify it.
Result<JsonRun> run_json(const std::vector<std::string>& args) {
  auto command = ytdlp_youtube_command();
  if (!command) return fail(codes::kYtdlpMissing);
  for (const auto& a : args) command->arg(a);
  RunOptions options;
  options.deadline = std::chrono::steady_clock::now() + kProbeRunLimit;
  auto run = run_to_completion(*command, options);
  if (!run) return std::unexpected(run.error());
  return JsonRun{run->succeeded(), run->stdout_bytes, run->stderr_bytes};
}

std::string last_error_line(const std::string& err) {
  auto lines = split_lines(err);
  // Searched from the end, so the last reported error speaks for the run. "ERROR: Not found" gives
  // "Not found"; output without such a line gives the fixed code below.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->size() >= 6 && it->starts_with("ERROR:")) {
      std::string_view message = *it;
      while (message.starts_with("ERROR:")) message.remove_prefix(6);
      return std::string(trim_white_space(message));
    }
  }
  return "VIDEO_INFO_UNREADABLE";
}

}  // namespace

std::string vimeo_player_url(const std::string& url, const SiteConfig& config) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return url;
  std::string host(parsed->encoded_host());
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (config.vimeo.empty() || (host != config.vimeo[0] && host != "www." + config.vimeo[0])) return url;
  std::vector<std::string> segments;
  for (auto segment : parsed->segments())
    if (!segment.empty()) segments.push_back(segment);
  std::optional<std::size_t> numeric;
  // The loop does not stop at a match, so the last all-digit segment is taken as the video:
  // "/album/11/video/22" gives 22.
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (!segments[i].empty() && std::all_of(segments[i].begin(), segments[i].end(), [](char c) { return c >= '0' && c <= '9'; }))
      numeric = i;
  if (!numeric) return url;
  std::string first = segments[0];
  for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // In "/album/11" the only number is the collection's own, at index 1, so there is no video to
  // build a player link for.
  if ((first == "album" || first == "showcase") && *numeric == 1) return url;
  std::string out = "https://" + config.vimeo_player + "/video/" + segments[*numeric];
  // The hash is looked for right after the number: "/123/abcdef12" becomes
  // "/video/123?h=abcdef12". Failing that, the first "h" query parameter is used; other parameters
  // are dropped because the link is built anew.
  static const std::regex hash_form("^[0-9a-f]{6,}$");
  if (*numeric + 1 < segments.size() && std::regex_match(segments[*numeric + 1], hash_form)) {
    out += "?h=" + segments[*numeric + 1];
  } else {
    for (auto param : parsed->params()) {
      if (param.key == "h") {
        if (param.has_value) out += "?h=" + param.value;
        break;
      }
    }
  }
  return out;
}

Result<nlohmann::ordered_json> probe_site(const ConverterLink& argument, const SiteConfig& config) {
  if (!ytdlp_executable()) return fail(codes::kYtdlpMissing);
  auto link = normalize_link(argument.url, config);
  // The link is normalised again here, and its site must agree with the one the caller named.
  // YouTube links are refused, as they never go through this probe.
  if (!link || link->site == ConverterSite::youtube || link->site != argument.site)
    return site_failure(SiteError::unsupported);
  std::string url = link->url;
  if (link->site == ConverterSite::soundcloud) {
    auto parsed = boost::urls::parse_uri(url);
    // A short link does not show what it points to, so a HEAD request finds the final address
    // without fetching the body. That address must be a SoundCloud link on another host than the
    // short one, otherwise the link counts as unsupported.
    if (parsed && parsed->encoded_host() == config.soundcloud_short) {
      HttpRequest head;
      head.method = "HEAD";
      head.url = url;
      head.timeout = std::chrono::seconds(15);
      auto answer = shared_http_client().perform(head);
      if (!answer) return site_failure(SiteError::unsupported);
      auto resolved = normalize_link(answer->final_url, config);
      if (!resolved || resolved->site != ConverterSite::soundcloud) return site_failure(SiteError::unsupported);
      auto resolved_url = boost::urls::parse_uri(resolved->url);
      if (!resolved_url || resolved_url->encoded_host() == config.soundcloud_short) return site_failure(SiteError::unsupported);
      url = resolved->url;
    }
  }
  if (link->site == ConverterSite::vimeo) url = vimeo_player_url(url, config);
  auto args = ytdlp_safety_args(link->site, config);
  if (config.no_check_certificates) args.emplace_back("--no-check-certificates");
  // The first playlist item is enough to describe the link. "--" ends the options, so the URL
  // after it cannot be read as one.
  args.insert(args.end(), {"--dump-json", "--playlist-items", "1", "--no-warnings", "--", url});
  auto run = run_json(args);
  if (!run && run.error().code == codes::kYtdlpMissing) return std::unexpected(run.error());
  // Any run error other than the missing tool becomes an empty, unsuccessful result, which then
  // takes the same classified exit as a failed run.
  const JsonRun result = run ? *run : JsonRun{};
  nlohmann::json info;
  for (const auto& line : split_lines(result.out)) {
    // Parsing without exceptions turns a line that is not JSON into a discarded value, which is no
    // object, so the search moves on to the next line.
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_object()) {
      info = std::move(parsed);
      break;
    }
  }
  const auto classified = [&] { return site_failure(site_classify_error(result.err, link->site)); };
  if (!result.succeeded || !info.is_object()) return classified();
  std::string id;
  // An id may be text or a number; both end as text, so 123 and "123" give the same id. Without
  // either, the probe fails.
  if (info.contains("id") && info["id"].is_string()) id = info["id"].get<std::string>();
  else if (auto number = info.contains("id") ? integral(info["id"]) : std::nullopt) id = std::to_string(*number);
  else return classified();
  const std::string title = json_member_text(info, "title");
  if (title.empty()) return classified();
  if (auto formats = info.find("formats"); formats != info.end() && formats->is_array() && !formats->empty()) {
    // Refused only when every format is a preview; one full format is enough to go on. A missing
    // or empty list says nothing and is let through.
    const bool all_previews = std::all_of(formats->begin(), formats->end(), [](const nlohmann::json& f) {
      if (!f.is_object()) return false;
      std::string id = json_member_text(f, "format_id");
      for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return id.find("preview") != std::string::npos;
    });
    if (all_previews) return site_failure(SiteError::preview);
  }
  std::string uploader;
  if (info.contains("uploader") && info["uploader"].is_string()) uploader = info["uploader"].get<std::string>();
  else uploader = json_member_text(info, "channel");
  std::string page = json_member_text(info, "webpage_url");
  // Falls back to the URL that was probed, which for Vimeo can be the player link.
  if (!(page.size() >= 8 && page.starts_with("https://"))) page = url;
  // Artist and track are passed on for these two sites only, and the album for Bandcamp alone;
  // elsewhere they are null even if yt-dlp reports them.
  const bool tagged = link->site == ConverterSite::soundcloud || link->site == ConverterSite::bandcamp;
  nlohmann::ordered_json external;
  external["site"] = site_key(link->site);
  external["pageUrl"] = page;
  external["siteName"] = site_display_name(link->site);
  external["artist"] = tagged ? trimmed_or_null(info, "artist") : nullptr;
  external["track"] = tagged ? trimmed_or_null(info, "track") : nullptr;
  external["album"] = link->site == ConverterSite::bandcamp ? trimmed_or_null(info, "album") : nullptr;
  auto thumbnail = thumbnail_of(info);
  external["thumbnailUrl"] = thumbnail ? nlohmann::ordered_json(*thumbnail) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json out;
  // The site key in front keeps equal ids of two sites apart.
  out["id"] = std::string(site_key(link->site)) + ":" + id;
  out["title"] = title;
  out["uploader"] = uploader;
  out["duration"] = number_or_null(json_member_number(info, "duration"));
  out["external"] = std::move(external);
  return out;
}

// Works on the text alone, with no process or network, so it can run while a caller waits. It
// shows that a link has the right form, not that the page exists.
std::optional<std::pair<ConverterSite, std::string>> resolve_link(std::string_view text, const SiteConfig& config) {
  auto link = normalize_link(text, config);
  if (!link) return std::nullopt;
  if (link->site == ConverterSite::youtube) {
    auto url = normalize_video_url(link->url, config);
    if (!url) return std::nullopt;
    return std::pair{ConverterSite::youtube, *url};
  }
  if (!link->url.starts_with("https://")) return std::nullopt;
  return std::pair{link->site, link->url};
}

Result<std::pair<ConverterSite, std::string>> check_site(std::string_view text, const SiteConfig& config) {
  auto link = normalize_link(text, config);
  if (!link) return site_failure(SiteError::unsupported);
  if (link->site == ConverterSite::youtube) {
    auto url = normalize_video_url(link->url, config);
    if (!url) return site_failure(SiteError::unsupported);
    return std::pair{ConverterSite::youtube, *url};
  }
  // The probe doubles as the proof that the link can be read, so this call can block for a whole
  // yt-dlp run, while the YouTube branch above returns at once.
  auto probed = probe_site(*link, config);
  if (!probed) return std::unexpected(probed.error());
  const auto& page = (*probed)["external"]["pageUrl"];
  if (!page.is_string() || !page.get<std::string>().starts_with("https://")) return site_failure(SiteError::unsupported);
  return std::pair{link->site, page.get<std::string>()};
}

Result<nlohmann::ordered_json> ytdlp_analyze(std::string_view text, const SiteConfig& config) {
  if (!ytdlp_executable()) return fail(codes::kYtdlpMissing);
  auto checked = check_site(text, config);
  if (!checked) return std::unexpected(checked.error());
  const auto [site, url] = *checked;
  const bool audio_only = site_audio_only(site);
  // Only YouTube links can be answered as playlists; for other sites a collection is cut down to
  // its first item.
  const bool playlist = site == ConverterSite::youtube && is_playlist_url(url, config);
  std::vector<std::string> args{"-J", "--no-warnings"};
  // The flat listing names the entries without resolving each video, which keeps long playlists
  // quick.
  if (playlist) args.insert(args.end(), {"--flat-playlist", "--yes-playlist"});
  else args.emplace_back("--no-playlist");
  if (site != ConverterSite::youtube) {
    for (auto& a : ytdlp_safety_args(site, config)) args.push_back(std::move(a));
    args.insert(args.end(), {"--playlist-items", "1"});
  }
  args.insert(args.end(), {"--", url});
  auto run = run_json(args);
  std::optional<std::string> error;
  nlohmann::json info;
  if (!run) error = run.error().text();
  else if (!run->succeeded) error = last_error_line(run->err);
  else {
    // "-J" prints one document for the whole link, so the output is parsed in one piece, unlike
    // the probe's line-by-line reading.
    info = nlohmann::json::parse(run->out, nullptr, false);
    if (info.is_discarded()) error = "VIDEO_INFO_UNREADABLE";
  }
  if (error) {
    // The missing tool stays a bare code, ahead of the site wording, so a caller can still
    // recognise it.
    if (*error == codes::kYtdlpMissing) return std::unexpected(Error{*error, {}});
    if (site == ConverterSite::youtube) {
      // As a failed download tells it: a known failure in our words, with the line kept.
      auto known = known_failure(*error);
      return std::unexpected(Error{known ? site_error_line(*known, *error) : *error, {}});
    }
    return site_failure(site_classify_error(*error, site));
  }
  if (!playlist && info.is_object() && info.contains("entries") && info["entries"].is_array() && !info["entries"].empty()) {
    // The entry lives inside `info`, so it is copied out before `info` is replaced.
    nlohmann::json first = info["entries"][0];
    info = std::move(first);
  }
  const double duration = json_member_number(info, "duration");
  auto formats = nlohmann::ordered_json::array();
  auto audios = nlohmann::ordered_json::array();
  if (!playlist && info.contains("formats") && info["formats"].is_array()) {
    for (const auto& f : info["formats"]) {
      const std::string vcodec = json_member_text(f, "vcodec");
      const std::string acodec = json_member_text(f, "acodec");
      // yt-dlp lists storyboard images under this protocol; they are no playable stream.
      if (json_member_text(f, "protocol") == "mhtml") continue;
      const std::string id = json_member_text(f, "format_id");
      if (id.empty()) continue;
      // A format without a video codec is an audio stream if it names an audio codec, and is
      // dropped if it has neither.
      if (vcodec.empty() || vcodec == "none") {
        if (acodec.empty() || acodec == "none") continue;
        nlohmann::ordered_json audio;
        audio["formatId"] = id;
        audio["acodec"] = acodec;
        audio["ext"] = json_member_text(f, "ext");
        double abr = json_member_number(f, "abr");
        // When the audio bitrate is absent or null the total bitrate stands in, which is the same
        // thing for a stream without video.
        if (!(f.contains("abr") && f["abr"].is_number())) abr = json_member_number(f, "tbr");
        audio["abr"] = number_or_null(abr);
        audio["size"] = estimate_format_size(f, duration);
        audios.push_back(std::move(audio));
        continue;
      }
      const auto height = static_cast<std::uint32_t>(json_member_u64(f, "height"));
      if (height == 0) continue;
      nlohmann::ordered_json video;
      video["formatId"] = id;
      video["height"] = height;
      video["width"] = static_cast<std::uint32_t>(json_member_u64(f, "width"));
      video["fps"] = number_or_null(json_member_number(f, "fps"));
      video["vcodec"] = vcodec;
      video["ext"] = json_member_text(f, "ext");
      const std::string range = json_member_text(f, "dynamic_range");
      // A format that names no range counts as standard: "" and "SDR" give false, "HDR10" gives
      // true.
      video["hdr"] = !range.empty() && range != "SDR";
      video["size"] = estimate_format_size(f, duration);
      formats.push_back(std::move(video));
    }
  }
  std::string channel = json_member_text(info, "channel");
  if (channel.empty()) channel = json_member_text(info, "uploader");
  auto entries = nlohmann::ordered_json::array();
  if (playlist && info.contains("entries") && info["entries"].is_array()) {
    for (const auto& e : info["entries"]) {
      // The playlist's channel is handed along with each entry; an entry that cannot be read is
      // left out without failing the list.
      auto entry = playlist_entry_from_json(e, channel, config);
      if (!entry) continue;
      nlohmann::ordered_json out;
      out["url"] = entry->url;
      out["title"] = entry->title;
      out["channel"] = entry->channel;
      out["duration"] = number_or_null(entry->duration);
      out["thumbnail"] = entry->thumbnail;
      entries.push_back(std::move(out));
    }
  }
  std::string answer_url = url;
  if (!playlist && site == ConverterSite::youtube) {
    const std::string page = json_member_text(info, "webpage_url");
    // yt-dlp's page address replaces the checked one only if it is itself a valid video link.
    if (!page.empty() && normalize_video_url(page, config)) answer_url = page;
  }
  std::string thumbnail = pick_thumbnail_url(info);
  // A playlist without a picture of its own borrows the one of its first kept entry.
  if (thumbnail.empty() && !entries.empty()) thumbnail = entries[0]["thumbnail"].get<std::string>();
  nlohmann::ordered_json out;
  out["kind"] = playlist ? "playlist" : "video";
  out["url"] = answer_url;
  out["site"] = site_key(site);
  out["siteName"] = site_display_name(site);
  out["audioOnly"] = audio_only;
  out["title"] = json_member_text(info, "title");
  out["channel"] = channel;
  out["duration"] = number_or_null(duration);
  out["thumbnail"] = thumbnail;
  out["uploadDate"] = json_member_text(info, "upload_date");
  out["formats"] = std::move(formats);
  out["audios"] = std::move(audios);
  out["entries"] = std::move(entries);
  return out;
}

}  // namespace wc::downloads
