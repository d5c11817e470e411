#pragma once
// The YouTube commands that download nothing: the search (hits as events), the description of
// one link, the direct audio stream address of a hit and the videos of a playlist.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "downloads/sites.hpp"

namespace wc::downloads {

using EmitEvent = std::function<void(const std::string& name, const nlohmann::ordered_json& payload)>;

// A hit {id,title,uploader,duration} from one yt-dlp description; none without an id or title.
std::optional<nlohmann::ordered_json> parse_video_info(const nlohmann::json& value);

// Runs "ytsearch10:<query>" on a thread of its own: "yt-result" per hit, then "yt-search-done";
// "yt-error" "YTDLP_MISSING" first when yt-dlp is missing.
void start_youtube_search(std::string query, std::string request_id, EmitEvent emit);

Result<nlohmann::ordered_json> youtube_fetch_info(const std::string& video_url);
// The hit's page (external) or its watch page; "SITE_ERR:unsupported" for a non-https page.
Result<std::string> youtube_stream_url(const nlohmann::json& result, const SiteConfig& config);
std::vector<std::string> youtube_expand_playlist(const std::string& playlist_url, const SiteConfig& config);

}  // namespace wc::downloads

namespace wc::downloads {

struct DownloadedAudio {
  std::filesystem::path file;
  std::string artist;
  std::string title;
  std::string album;
  double duration = 0;
};

// A hit as an MP3 in `folder`: yt-dlp works in a folder of this call's own beside the target,
// and the result reaches a reserved free name by one rename. "yt-progress" {id, progress} as
// yt-dlp reports it. Errors: "SITE_ERR:unsupported", "YTDLP_MISSING", yt-dlp's error text or
// "UNKNOWN_ERROR".
Result<DownloadedAudio> youtube_download_audio(const nlohmann::json& hit, const std::filesystem::path& folder,
                                               const std::string& album, const SiteConfig& config, const EmitEvent& emit);

}  // namespace wc::downloads
