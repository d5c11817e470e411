#pragma once
// The YouTube commands that download nothing: the search (hits as events), the description of
// one link, the direct audio stream address of a hit and the videos of a playlist.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "downloads/sites.hpp"

namespace wc::downloads {

using EmitEvent = std::function<void(const std::string& name, const nlohmann::ordered_json& payload)>;

// A hit {id,title,uploader,duration} from one yt-dlp description; none without an id or title.
std::optional<nlohmann::ordered_json> parse_video_info(const nlohmann::json& value);

// The "external" part of a hit (a link on another site), none for a YouTube hit.
const nlohmann::json* hit_external(const nlohmann::json& hit);
// Why a hit cannot name a page: a YouTube hit whose id is not a video id (11 of A-Z, a-z,
// 0-9, "-" and "_"), which would otherwise be pasted into the watch address. None when usable.
std::optional<std::string> hit_id_refusal(const nlohmann::json& hit);
// The page a hit is fetched from: its other site's page (https only, else
// "SITE_ERR:unsupported") or its YouTube watch page (never for an id `hit_id_refusal` refuses).
Result<std::string> hit_page_url(const nlohmann::json& hit, const SiteConfig& config);
// The other site's safety and format arguments; none for a YouTube hit.
std::vector<std::string> external_site_args(const nlohmann::json& hit, const SiteConfig& config);

// Runs "ytsearch10:<query>" on a thread of its own: "yt-result" per hit, then "yt-search-done";
// "yt-error" {requestId, code} first, the code "YTDLP_MISSING" when yt-dlp is missing,
// "NETWORK_FAILED" when the search ended in an error without a hit (the site could not be asked).
void start_youtube_search(std::string query, std::string request_id, EmitEvent emit);

// Searches and descriptions run at most this many yt-dlp programs at once (one per core); the
// others wait their turn, in the order they came.
std::size_t ytdlp_lookup_limit();
std::size_t ytdlp_lookups_waiting();  // searches and descriptions waiting for their turn now

Result<nlohmann::ordered_json> youtube_fetch_info(const std::string& video_url);
// The hit's page (external) or its watch page; "SITE_ERR:unsupported" for a non-https page.
Result<std::string> youtube_stream_url(const nlohmann::json& result, const SiteConfig& config);
std::vector<std::string> youtube_expand_playlist(const std::string& playlist_url, const SiteConfig& config);

}  // namespace wc::downloads

namespace wc::downloads {

// A fresh folder `folder`/.wavecask-downloads/<prefix>-<random> (created): one call's own, on
// the target's file system.
std::filesystem::path own_work_folder(const std::filesystem::path& folder, std::string_view prefix);

// The fraction of a "[download] ... n%" line, at most 1; none for other lines.
std::optional<double> download_line_fraction(std::string_view line);

// Runs yt-dlp on the hit's page (after "--") into `folder`, fetching `what` (the format
// arguments), with the output template, the path file "filepath.txt" in `folder` and the other
// site's arguments: its "[download]" percentages go to `progress`, and the answer is the
// existing file yt-dlp names in the path file, else "SITE_ERR:unsupported", "YTDLP_MISSING", the
// start failure's text, the trimmed error output or "UNKNOWN_ERROR".
Result<std::filesystem::path> run_hit_download(const nlohmann::json& hit, const SiteConfig& config,
                                               const std::filesystem::path& folder,
                                               const std::vector<std::string>& what,
                                               const std::function<void(double)>& progress);

struct DownloadedAudio {
  std::filesystem::path file;
  std::string artist;
  std::string title;
  std::string album;
  double duration = 0;
};

struct TrackNaming {
  std::string artist;
  std::string title;
};

// Artist and title of a hit: the other site's artist and track (the track without a leading
// "<artist> - "), else cleaned from the track or video title and the uploader.
TrackNaming split_video_title(const nlohmann::json& hit);

// A hit as an MP3 in `folder`: yt-dlp works in a folder of this call's own beside the target,
// the file is tagged there (title, artist, album, a cover when one is found), and reaches a
// reserved free name by one rename. "yt-progress" {id, progress} as
// yt-dlp reports it. Errors: "SITE_ERR:unsupported", "YTDLP_MISSING", yt-dlp's error text or
// "UNKNOWN_ERROR".
Result<DownloadedAudio> youtube_download_audio(const nlohmann::json& hit, const std::filesystem::path& folder,
                                               const std::string& album, const SiteConfig& config, const EmitEvent& emit);

}  // namespace wc::downloads
