#pragma once
// The five sites whose links the downloads and the converter accept, the test that tells a
// link of one of them, and the error codes a failed site run is reduced to ("SITE_ERR:<code>").
//
// The host names are configuration (`SiteConfig`), read beside the service URLs, so that tests
// can map a site onto a server on 127.0.0.1 and onto yt-dlp's "generic" extractor.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace wc::downloads {

enum class ConverterSite { youtube, soundcloud, bandcamp, vimeo, mixcloud };
inline constexpr std::size_t kSiteCount = 5;

std::string_view site_key(ConverterSite site);           // "youtube", ...
std::string_view site_display_name(ConverterSite site);  // "YouTube", ...
bool site_audio_only(ConverterSite site);
std::optional<ConverterSite> site_from_key(std::string_view key);

struct SiteConfig {
  // YouTube: its main domain, the short-link domain, the privacy-enhanced embed domain and the
  // thumbnail image host. A text contains a YouTube link when it holds the main or short domain
  // followed by "/" (or by ":" and a port).
  std::string youtube_domain = "youtube.com";
  std::string youtube_short = "youtu.be";
  std::string youtube_embed = "youtube-nocookie.com";
  std::string youtube_images = "i.ytimg.com";
  // Where watch pages of playlist entries are built ("/watch?v=<id>" is appended).
  std::string youtube_watch_base = "https://www.youtube.com";
  // Hosts matched exactly; an entry "*.<domain>" matches every subdomain but "www.<domain>".
  std::vector<std::string> soundcloud = {"soundcloud.com", "www.soundcloud.com", "m.soundcloud.com",
                                         "on.soundcloud.com"};
  std::vector<std::string> bandcamp = {"*.bandcamp.com"};
  std::vector<std::string> vimeo = {"vimeo.com", "www.vimeo.com", "player.vimeo.com"};
  std::vector<std::string> mixcloud = {"mixcloud.com", "www.mixcloud.com", "m.mixcloud.com"};
  // SoundCloud's short-link host (its links name one item) and Vimeo's player host.
  std::string soundcloud_short = "on.soundcloud.com";
  std::string vimeo_player = "player.vimeo.com";
  // Test set-ups only (honoured under a test root): yt-dlp skips certificate checks.
  bool no_check_certificates = false;
  // yt-dlp's extractor pattern per site, in site order ("--use-extractors").
  std::array<std::string, kSiteCount> extractors = {"youtube.*", "soundcloud.*", "bandcamp.*", "vimeo.*",
                                                    "mixcloud.*"};
};

// The configuration of this process: the built-in values with the object "downloadSites" of
// services.json in the data folder (read once), unless set_site_config replaced it.
SiteConfig site_config();
void set_site_config(SiteConfig config);
// Keys as in services.json: "youtubeDomain", "youtubeShort", "youtubeEmbed", "youtubeImages",
// "soundcloud", "bandcamp", "vimeo", "mixcloud" (arrays of hosts), "soundcloudShort",
// "vimeoPlayer", "extractors" (object site key -> pattern). Unknown keys and wrong types are
// passed over.
SiteConfig site_config_from_json(const nlohmann::json& value);

struct ConverterLink {
  ConverterSite site = ConverterSite::youtube;
  std::string url;
  bool is_collection = false;
};

// {"site","url","isCollection","displayName","isAudioOnly"}, compact, in this order.
std::string converter_link_json(const ConverterLink& link);
// Reads "site", "url" (required) and "isCollection"; none on a missing or wrong member.
std::optional<ConverterLink> read_converter_link(const nlohmann::json& value);

// A text that is a whole link of one of the sites, normalised; none otherwise.
std::optional<ConverterLink> normalize_link(std::string_view text, const SiteConfig& config);

// A link on one of YouTube's video hosts, written out again; none for anything else.
std::optional<std::string> normalize_video_url(std::string_view text, const SiteConfig& config);
// A YouTube link that names a playlist page: a non-empty "list", and when a "v" is there too
// (or the host is the short-link host) a path that begins with "/playlist".
bool is_playlist_url(std::string_view url, const SiteConfig& config);

// The last four name a cause that yt-dlp's text states outright: the site was not reached, it
// refused (HTTP 403) or limited (HTTP 429) the requests, or the disk is full.
enum class SiteError { not_free, geo, unavailable, preview, unsupported, generic, network, forbidden, rate_limited, disk_full };
std::string_view site_error_code(SiteError error);
// "SITE_ERR:" followed by the code, nothing before or after.
std::string site_error_line(SiteError error);
// The site error line, then ": " and the tool's own line when there is one (a failed
// download keeps it for its details).
std::string site_error_line(SiteError error, std::string_view detail);
// A stated cause first (it wins over any word the phrase tables would guess from), then the
// phrase tables: geo, preview (SoundCloud), not free, unavailable, unsupported, else generic.
SiteError site_classify_error(std::string_view error_text, ConverterSite site);
// The failures a YouTube download tells in the system's own words: a stated cause, a geo
// block, a private, removed or missing video, an unsupported link; none for any other text,
// which is shown as yt-dlp wrote it.
std::optional<SiteError> known_failure(std::string_view error_text);

}  // namespace wc::downloads
