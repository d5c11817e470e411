#pragma once
// A search hit or probed link fetched with yt-dlp and brought into one of the eleven formats:
// audio targets start from the tagged MP3 of the audio download, video targets from an MP4.
// A download that already has the target's container and codecs is moved into place, anything
// else converted. Each call works in a folder of its own beside its target, so concurrent calls
// for one title never share a file.
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/ffmpeg_probe.hpp"
#include "downloads/convert.hpp"
#include "downloads/sites.hpp"
#include "downloads/youtube.hpp"

namespace wc::downloads {

// "convert-progress" {jobId, progress}; a non-finite fraction is sent as null.
void emit_convert_progress(const EmitEvent& emit, const std::string& job_id, double progress);

// Video targets become "mp3" for hits of the audio-only sites (SoundCloud, Bandcamp, Mixcloud).
ConvertFormat effective_convert_format(const nlohmann::json& hit, ConvertFormat requested);

// Whether a file with the target's extension must still be converted: only "mp4" and "mov"
// are looked at, and they fit with H.264 (or MPEG-4) video and AAC or MP3 audio.
bool needs_reencode(const StreamCodecs& codecs, ConvertFormat format);

// The hit as an MP4 in `folder` (a folder of this call's own): "convert-progress" {jobId: the
// hit's id, progress} as yt-dlp reports it. Errors as the audio download's.
Result<std::filesystem::path> video_download(const nlohmann::json& hit, const std::filesystem::path& folder,
                                             const SiteConfig& config, const EmitEvent& emit);

struct ConvertDownloadSetup {
  SiteConfig config;
  std::filesystem::path audio_dir;  // the music folder; video goes to its "Konvertiert"
  EmitEvent emit;
  // The forced yt-dlp update, run once when a failed attempt shows an outdated yt-dlp.
  std::function<void()> update_ytdlp;
};

struct ConvertedDownload {
  ConvertOutcome outcome;
  std::string title;
  std::string artist;
};

// Errors: "YTDLP_MISSING", "FFMPEG_MISSING", "SOURCE_MISSING", "CONVERT_FAILED", yt-dlp's error
// text for YouTube hits, the site error text for other sites ("SITE_ERR:preview" for a short
// preview handed out in place of the whole track).
Result<ConvertedDownload> convert_download(const nlohmann::json& hit, ConvertFormat requested,
                                           const ConvertDownloadSetup& setup);

}  // namespace wc::downloads
