/*
 * Recognises links to the supported sites, brings them into one form and sorts yt-dlp's error
 * texts into SiteError values. A link is first matched by host against the tables in SiteConfig,
 * then path_rule() decides from the path whether it is refused, a single item or a collection.
 * YouTube links leave normalize_link() early and have a parser of their own in
 * normalize_video_url(). The configuration is read from the service file on first use and cached
 * behind a mutex. Both error functions test the same plainly stated causes first, before their own
 * phrase lists.
 */
#include "downloads/sites.hpp"

#include <algorithm>
#include <boost/url.hpp>
#include <mutex>
#include <span>
#include <nlohmann/json.hpp>

#include "core/folders.hpp"
#include "core/json_store.hpp"
#include "core/service_urls.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"

namespace wc::downloads {
namespace {

struct SiteRow {
  std::string_view key;
  std::string_view name;
  bool audio_only;
};
// Indexed by the numeric value of ConverterSite, so the rows must keep the enum's order. The keys
// are also the names used in link JSON and under "extractors".
constexpr std::array<SiteRow, kSiteCount> kSites{{{"youtube", "YouTube", false},
                                                  {"soundcloud", "SoundCloud", true},
                                                  {"bandcamp", "Bandcamp", true},
                                                  {"vimeo", "Vimeo", false},
                                                  {"mixcloud", "Mixcloud", true}}};

// Requires a dot and at least one character before the domain. For "site.tld", the host
// "a.site.tld" matches, but "mysite.tld", ".site.tld" and "site.tld" itself do not.
bool ends_with_label(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool host_in(const std::vector<std::string>& table, std::string_view host) {
  for (const auto& entry : table) {
    if (entry.starts_with("*.")) {
      std::string_view domain = std::string_view(entry).substr(2);
      // A "*." entry covers subdomains only. The bare domain and its www form are left out and
      // need exact entries of their own to match.
      if (ends_with_label(host, domain) && host != "www." + std::string(domain)) return true;
    } else if (host == entry) {
      return true;
    }
  }
  return false;
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Tells a numeric id from a name: "12345" passes, "12a" and an empty segment do not. path_rule()
// uses it to recognise a single Vimeo video.
bool all_numeric(std::string_view segment) {
  if (segment.empty()) return false;
  for (char32_t c : utf8_to_u32(segment)) {
    if (c >= '0' && c <= '9') continue;
    if (c < 128 || !is_unicode_alphanumeric(c)) return false;
    // Other Unicode numerics: letters are alphanumeric too, so only digits of other scripts
    // pass here; a rough test that keeps to digit blocks.
    if (!((c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9) || (c >= 0x0966 && c <= 0x096F) ||
          (c >= 0xFF10 && c <= 0xFF19)))
      return false;
  }
  return true;
}

// Accepted: is the link a collection? Refused: none.
std::optional<bool> path_rule(ConverterSite site, const std::vector<std::string>& seg, std::string_view host,
                              const SiteConfig& config) {
  // The segments arrive in lower case and without empty ones, so the words below must be lower
  // case and a trailing slash doesn't change the count.
  const std::size_t count = seg.size();
  switch (site) {
    case ConverterSite::soundcloud: {
      // The path of a short link says nothing about its target, so one segment is enough and it
      // counts as a single item.
      if (host == config.soundcloud_short) return count >= 1 ? std::optional(false) : std::nullopt;
      if (count < 2) return std::nullopt;
      // The first segment is normally an account; these words are pages of the site itself.
      if (is_one_of(seg[0], {"discover", "search", "stream", "you", "charts", "stations", "pages", "settings", "upload",
                             "messages", "notifications", "feed", "people", "tags"}))
        return std::nullopt;
      // Below an account, these are listings and not a track.
      if (is_one_of(seg[1], {"tracks", "likes", "reposts", "albums", "popular-tracks", "comments", "followers",
                             "following", "spotlight", "toptracks"}))
        return std::nullopt;
      // account/sets/name is a collection, while account/sets alone names none and is refused.
      if (seg[1] == "sets") return count >= 3 ? std::optional(true) : std::nullopt;
      return false;
    }
    case ConverterSite::bandcamp:
      // The first segment names the kind and a second one must follow: track/x is single, album/x
      // a collection, album alone is refused.
      if (count >= 2 && (seg[0] == "track" || seg[0] == "album")) return seg[0] == "album";
      return std::nullopt;
    case ConverterSite::vimeo: {
      if (count == 0) return std::nullopt;
      // The player host serves only video/<id>; other paths there are refused.
      if (host == config.vimeo_player) return (seg[0] == "video" && count >= 2) ? std::optional(false) : std::nullopt;
      if (is_one_of(seg[0], {"search", "categories", "features", "upload", "settings", "log_in", "join", "pricing",
                             "watch", "home", "explore", "blog", "help"}))
        return std::nullopt;
      // showcase/12 is a collection, but showcase/12/video/34 points at one video inside it.
      if (seg[0] == "album" || seg[0] == "showcase")
        return std::none_of(seg.begin(), seg.end(), [](const std::string& s) { return s == "video"; });
      // A numeric segment anywhere means one video, so channels/name/123 is single and
      // channels/name a collection.
      return !std::any_of(seg.begin(), seg.end(), [](const std::string& s) { return all_numeric(s); });
    }
    case ConverterSite::mixcloud:
      if (count == 0) return std::nullopt;
      if (is_one_of(seg[0], {"discover", "live", "select", "upload", "search", "dashboard", "settings", "categories",
                             "tag", "about", "pro"}))
        return std::nullopt;
      // One segment is an account page and counts as a collection. With two, account/uploads is a
      // collection too, while account/some-show is a single item.
      if (count == 1) return true;
      return is_one_of(seg[1], {"playlists", "uploads", "favorites", "listens", "stream"});
    // Not reached from normalize_link(), which returns YouTube links before its host tables are
    // searched.
    case ConverterSite::youtube:
      break;
  }
  return std::nullopt;
}

// Rejects control characters, white space and backslashes inside the text, so that ordinary words
// with a space between them are not turned into a URL.
bool refused_character(char32_t c) {
  if (c < 32 || (c >= 127 && c <= 159) || c == '\\' || c == ' ') return true;
  // Unicode White_Space beyond ASCII.
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool contains_domain_link(std::string_view text, std::string_view domain) {
  // An empty domain would be found at each position, so it matches nothing.
  if (domain.empty()) return false;
  for (std::size_t at = text.find(domain); at != std::string_view::npos; at = text.find(domain, at + 1)) {
    std::size_t after = at + domain.size();
    // The domain counts only with a slash or a port behind it. A hit followed by something else
    // doesn't end the search, since a later one may qualify.
    if (after < text.size() && (text[after] == '/' || text[after] == ':')) return true;
  }
  return false;
}

std::mutex config_mutex;
// Empty until the first site_config() or set_site_config(); read and written only under
// config_mutex.
std::optional<SiteConfig> config_cell;

// An array replaces the default table as a whole, so an empty array empties it. Entries that are
// not strings are dropped, and the rest are lowered because hosts are compared in lower case.
void read_strings(const nlohmann::json& value, const char* key, std::vector<std::string>& out) {
  auto it = value.find(key);
  if (it == value.end() || !it->is_array()) return;
  std::vector<std::string> read;
  for (const auto& entry : *it)
    if (entry.is_string()) read.push_back(ascii_lower(entry.get<std::string>()));
  out = std::move(read);
}

// The text is taken as written. Host names given this way must be lower case, since they are
// compared with a lowered host.
void read_string(const nlohmann::json& value, const char* key, std::string& out) {
  auto it = value.find(key);
  if (it != value.end() && it->is_string()) out = it->get<std::string>();
}

}  // namespace

std::string_view site_key(ConverterSite site) { return kSites[static_cast<std::size_t>(site)].key; }
std::string_view site_display_name(ConverterSite site) { return kSites[static_cast<std::size_t>(site)].name; }
bool site_audio_only(ConverterSite site) { return kSites[static_cast<std::size_t>(site)].audio_only; }

std::optional<ConverterSite> site_from_key(std::string_view key) {
  for (std::size_t i = 0; i < kSites.size(); ++i)
    if (kSites[i].key == key) return static_cast<ConverterSite>(i);
  return std::nullopt;
}

// Starts from the defaults and replaces only members of the expected type, so a partial or partly
// wrong object still gives a usable configuration.
SiteConfig site_config_from_json(const nlohmann::json& value) {
  SiteConfig config;
  if (!value.is_object()) return config;
  read_string(value, "youtubeDomain", config.youtube_domain);
  read_string(value, "youtubeShort", config.youtube_short);
  read_string(value, "youtubeEmbed", config.youtube_embed);
  read_string(value, "youtubeImages", config.youtube_images);
  read_string(value, "youtubeWatchBase", config.youtube_watch_base);
  // Has an effect only while test_root_override() is set; the flag in the file alone changes
  // nothing.
  if (auto it = value.find("noCheckCertificates"); it != value.end() && it->is_boolean() && test_root_override())
    config.no_check_certificates = it->get<bool>();
  read_strings(value, "soundcloud", config.soundcloud);
  read_strings(value, "bandcamp", config.bandcamp);
  read_strings(value, "vimeo", config.vimeo);
  read_strings(value, "mixcloud", config.mixcloud);
  read_string(value, "soundcloudShort", config.soundcloud_short);
  read_string(value, "vimeoPlayer", config.vimeo_player);
  if (auto it = value.find("extractors"); it != value.end() && it->is_object()) {
    for (std::size_t i = 0; i < kSiteCount; ++i)
      read_string(*it, std::string(kSites[i].key).c_str(), config.extractors[i]);
  }
  return config;
}

SiteConfig site_config() {
  std::lock_guard lock(config_mutex);
  // The file is read once. A missing or malformed one caches the defaults, and later edits are not
  // seen until set_site_config() replaces the cell or the program starts again.
  if (!config_cell) {
    SiteConfig config;
    auto text = read_text_file(data_dir() / kServiceUrlsFile);
    if (text) {
      // With exceptions turned off, malformed text gives a discarded value, which is not an object
      // and so falls through to the defaults.
      auto parsed = nlohmann::json::parse(*text, nullptr, false);
      if (parsed.is_object() && parsed.contains("downloadSites")) config = site_config_from_json(parsed["downloadSites"]);
    }
    config_cell = std::move(config);
  }
  // Returns a copy made under the lock, so a caller's configuration doesn't change when the cell
  // is replaced.
  return *config_cell;
}

// Replaces the cached value for this process only; nothing is written to the file.
void set_site_config(SiteConfig config) {
  std::lock_guard lock(config_mutex);
  config_cell = std::move(config);
}

// The display name and the audio-only flag are derived from the site for the receiver's use;
// read_converter_link() ignores them.
std::string converter_link_json(const ConverterLink& link) {
  nlohmann::ordered_json out;
  out["site"] = site_key(link.site);
  out["url"] = link.url;
  out["isCollection"] = link.is_collection;
  out["displayName"] = site_display_name(link.site);
  out["isAudioOnly"] = site_audio_only(link.site);
  return compact_json(out);
}

// Needs a known site key and a string url. A missing or non-boolean isCollection reads as false,
// and the url is taken over without being normalized again.
std::optional<ConverterLink> read_converter_link(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto site = value.find("site");
  auto url = value.find("url");
  if (site == value.end() || url == value.end() || !site->is_string() || !url->is_string()) return std::nullopt;
  auto parsed = site_from_key(site->get<std::string>());
  if (!parsed) return std::nullopt;
  ConverterLink link{*parsed, url->get<std::string>(), false};
  if (auto c = value.find("isCollection"); c != value.end() && c->is_boolean()) link.is_collection = c->get<bool>();
  return link;
}

std::optional<ConverterLink> normalize_link(std::string_view text, const SiteConfig& config) {
  const std::string trimmed(trim_white_space(text));
  // Tested on the raw text before any parsing. The result is trimmed but otherwise as typed, and
  // is marked as no collection; normalize_video_url() does the parsing and the host test for this
  // site.
  if (contains_domain_link(trimmed, config.youtube_domain) || contains_domain_link(trimmed, config.youtube_short))
    return ConverterLink{ConverterSite::youtube, trimmed, false};
  if (trimmed.empty()) return std::nullopt;
  for (char32_t c : utf8_to_u32(trimmed))
    if (refused_character(c)) return std::nullopt;
  const std::string lower = ascii_lower(trimmed);
  const std::string candidate =
      (lower.starts_with("http://") || lower.starts_with("https://")) ? trimmed : "https://" + trimmed;
  auto parsed = boost::urls::parse_uri(candidate);
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  const std::string scheme = ascii_lower(url.scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string host = ascii_lower(url.encoded_host());
  if (host.empty()) return std::nullopt;
  std::vector<std::string> segments;
  // Decoded and lowered for path_rule() only. The returned link is built from url, where ids that
  // depend on case stay intact.
  for (auto segment : url.segments())
    if (!segment.empty()) segments.push_back(unicode_lower(valid_utf8(segment)));
  std::optional<ConverterSite> site;
  const std::array<std::pair<ConverterSite, const std::vector<std::string>*>, 4> tables{
      {{ConverterSite::soundcloud, &config.soundcloud},
       {ConverterSite::bandcamp, &config.bandcamp},
       {ConverterSite::vimeo, &config.vimeo},
       {ConverterSite::mixcloud, &config.mixcloud}}};
  for (const auto& [candidate_site, table] : tables) {
    if (host_in(*table, host)) {
      site = candidate_site;
      break;
    }
  }
  if (!site) return std::nullopt;
  auto collection = path_rule(*site, segments, host, config);
  if (!collection) return std::nullopt;
  // Brings equal links to one spelling: the scheme becomes https, the host is lowered, and
  // normalize() resolves dot segments and needless percent escapes.
  url.set_scheme("https");
  url.set_encoded_host(host);
  if (url.encoded_path().empty()) url.set_encoded_path("/");
  url.normalize();
  return ConverterLink{*site, std::string(url.buffer()), *collection};
}

// Unlike normalize_link(), it keeps the given scheme and leaves path and query as they are. Only
// the host is lowered and an empty path becomes "/".
std::optional<std::string> normalize_video_url(std::string_view text, const SiteConfig& config) {
  const std::string trimmed(trim_white_space(text));
  const std::string candidate =
      (trimmed.starts_with("http://") || trimmed.starts_with("https://")) ? trimmed : "https://" + trimmed;
  auto parsed = boost::urls::parse_uri(candidate);
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  const std::string scheme = ascii_lower(url.scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string host = ascii_lower(url.encoded_host());
  auto host_of = [](std::string_view domain) {
    // A configured domain may carry a port (a test server); the host test compares the host part.
    return std::string(domain.substr(0, domain.find(':')));
  };
  const std::string main = host_of(config.youtube_domain);
  const std::string embed = host_of(config.youtube_embed);
  // The short host must match exactly, while the main and embed domains also accept their
  // subdomains.
  const bool youtube = host == host_of(config.youtube_short) || host == main || ends_with_label(host, main) ||
                       host == embed || ends_with_label(host, embed);
  if (!youtube) return std::nullopt;
  url.set_encoded_host(host);
  if (url.encoded_path().empty()) url.set_encoded_path("/");
  return std::string(url.buffer());
}

// Needs a full URL with its scheme, as parse_uri() refuses anything else and the answer is then
// false. An empty list parameter doesn't count.
bool is_playlist_url(std::string_view text, const SiteConfig& config) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return false;
  bool has_list = false;
  bool has_video = false;
  for (auto param : parsed->params()) {
    if (param.key == "list" && !param.value.empty()) has_list = true;
    if (param.key == "v") has_video = true;
  }
  if (!has_list) return false;
  const std::string host = ascii_lower(parsed->encoded_host());
  // A video opened from within a playlist counts as the video: watch?v=A&list=B is false, while
  // watch?list=B and playlist?list=B are true. A short link carries its video id in the path, so
  // it is treated like one with v.
  if (has_video || host == config.youtube_short) return parsed->path().starts_with("/playlist");
  return true;
}

std::string_view site_error_code(SiteError error) {
  // Indexed by the numeric value of SiteError, so the order must follow the enum.
  static constexpr std::array<std::string_view, 10> codes{
      "notFree", "geo", "unavailable", "preview", "unsupported", "generic", "network", "forbidden", "rateLimited",
      "diskFull"};
  return codes[static_cast<std::size_t>(error)];
}

std::string site_error_line(SiteError error) { return "SITE_ERR:" + std::string(site_error_code(error)); }

// With a detail the line reads "SITE_ERR:geo: detail"; an empty one gives the bare code without a
// trailing colon.
std::string site_error_line(SiteError error, std::string_view detail) {
  std::string line = site_error_line(error);
  if (!detail.empty()) line.append(": ").append(detail);
  return line;
}

namespace {

// Plain substring search, so the phrases must be written in lower case to match the lowered text.
bool holds_any(std::string_view lowered, std::span<const std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return lowered.find(phrase) != std::string_view::npos; });
}

// Lets callers pass a braced list; the span is used only during the call, while that list still
// exists.
bool holds_any(std::string_view lowered, std::initializer_list<std::string_view> phrases) {
  return holds_any(lowered, std::span(phrases.begin(), phrases.size()));
}

constexpr auto kGeoPhrases = std::to_array<std::string_view>(
    {"geo restrict", "geo-restrict", "georestrict", "not available from your location", "in your country",
     "due to your location", "licensing restrictions"});

// Python's socket and resolver errors as yt-dlp passes them on ("<urlopen error [Errno -2] Name
// or service not known>"), and its own words for a broken transfer ("Downloaded 882039 bytes,
// expected 1764078 bytes", "IncompleteRead(300 bytes read, 700 more expected)").
constexpr auto kNetworkPhrases = std::to_array<std::string_view>(
    {"name or service not known", "temporary failure in name resolution", "no address associated with hostname",
     "getaddrinfo failed", "connection refused", "network is unreachable", "no route to host",
     "connection reset by peer", "connection aborted", "timed out", "a network error has occurred",
     "remote end closed connection", "eof occurred in violation of protocol", "bytes, expected",
     "more expected", "did not get any data blocks"});

// These causes don't depend on the site and outrank the callers' own phrases: a text with both
// "HTTP Error 403" and "login" gives forbidden.
std::optional<SiteError> stated_cause(std::string_view lowered) {
  if (holds_any(lowered, kNetworkPhrases)) return SiteError::network;
  if (holds_any(lowered, {"no space left on device", "disk quota exceeded"})) return SiteError::disk_full;
  if (holds_any(lowered, {"http error 429", "too many requests"})) return SiteError::rate_limited;
  if (holds_any(lowered, {"http error 403"})) return SiteError::forbidden;
  return std::nullopt;
}

}  // namespace

// The first matching group wins, so the order is part of the result. "Private video. Sign in"
// gives not_free here, because "sign in" is tested before "private". Text that matches nothing
// gives generic.
SiteError site_classify_error(std::string_view error_text, ConverterSite site) {
  const std::string text = unicode_lower(error_text);
  if (auto cause = stated_cause(text)) return *cause;
  if (holds_any(text, kGeoPhrases)) return SiteError::geo;
  // For SoundCloud this message means preview; for other sites the same words fall into the
  // not_free list below, so this test must stay ahead of it.
  if (site == ConverterSite::soundcloud && holds_any(text, {"requested format is not available"}))
    return SiteError::preview;
  // Some entries are word stems on purpose of wider matching: "subscri" finds subscriber,
  // subscribe and subscription.
  if (holds_any(text, {"drm", "registered users", "logged-in", "logged in", "login", "log in", "sign in", "--cookies",
                       "password", "premium", "subscri", "purchase", "exclusive", "is restricted", "play limit",
                       "embed-only", "embedding url", "requested format is not available",
                       "no video formats found", "only available for"}))
    return SiteError::not_free;
  if (holds_any(text, {"404", "not found", "does not exist", "private", "unavailable", "removed", "deleted",
                       "no longer available", "http error 410"}))
    return SiteError::unavailable;
  if (holds_any(text, {"unsupported url"})) return SiteError::unsupported;
  return SiteError::generic;
}

// Takes no site and uses narrower phrases than site_classify_error(): a bare "not found" or
// "login" is not enough. Where that function falls back to generic, this one answers none, so the
// caller can tell an unrecognised text apart. "Private video. Sign in" gives unavailable here.
std::optional<SiteError> known_failure(std::string_view error_text) {
  const std::string text = unicode_lower(error_text);
  if (auto cause = stated_cause(text)) return cause;
  if (holds_any(text, kGeoPhrases)) return SiteError::geo;
  // YouTube's own reasons ("Private video. Sign in if you've been granted access to this
  // video", "Video unavailable. This video has been removed by the uploader") and HTTP's.
  if (holds_any(text, {"private video", "this video is private", "video unavailable", "has been removed",
                       "no longer available", "http error 404", "http error 410"}))
    return SiteError::unavailable;
  if (holds_any(text, {"unsupported url", "no suitable extractor"})) return SiteError::unsupported;
  return std::nullopt;
}

}  // namespace wc::downloads
