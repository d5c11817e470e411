/*
 * Brings a hit to a finished media file in two stages: a yt-dlp download into a work folder, then
 * either a rename into the output folder or an FFmpeg job. convert_download drives both and
 * settles the format first, because the output folder, the kind of download and the codec check
 * all depend on it. The title and artist come from the download stage, and progress of the video
 * download and of the conversion goes out under the hit's id.
 */
#include "downloads/convert_download.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/codes.hpp"
#include "core/tools.hpp"
#include "downloads/info.hpp"
#include "downloads/ytdlp.hpp"
#include "library/decoded_duration.hpp"

namespace wc::downloads {
namespace {

namespace fs = std::filesystem;

// Both limits must hold before a download is refused: a hit listed at 200 s whose file lasts 30 s
// counts as a preview, while one listed at 45 s passes with the same file.
constexpr double kPreviewLongerThan = 60;  // seconds the site says the track lasts
constexpr double kPreviewAtMost = 35;      // seconds a handed-out preview lasts

struct DownloadedMedia {
  fs::path path;
  std::string title;
  std::string artist;
  double duration = 0;
};

std::optional<ConverterSite> external_site(const nlohmann::json& hit) {
  const auto* external = hit_external(hit);
  if (!external) return std::nullopt;
  return site_from_key(json_member_text(*external, "site"));
}

// Audio targets take title, artist and duration from the audio download. Video targets take the
// title from the hit and leave the artist empty.
Result<DownloadedMedia> download_for_convert(const nlohmann::json& hit, ConvertFormat format, const fs::path& work,
                                             const ConvertDownloadSetup& setup) {
  if (!is_video_format(format)) {
    auto audio = youtube_download_audio(hit, work, "Konvertiert", setup.config, setup.emit);
    if (!audio) return std::unexpected(audio.error());
    return DownloadedMedia{audio->file, audio->title, audio->artist, audio->duration};
  }
  auto video = video_download(hit, work, setup.config, setup.emit);
  if (!video) return std::unexpected(video.error());
  // The decoded length of the file wins over the hit's own "duration", which only fills in when
  // measuring gives nothing above 0.
  const double measured = library::measure_decoded_duration(*video);
  return DownloadedMedia{*video, json_member_text(hit, "title"), {},
                         measured > 0 ? measured : json_member_number(hit, "duration")};
}

}  // namespace

void emit_convert_progress(const EmitEvent& emit, const std::string& job_id, double progress) {
  if (!emit) return;
  nlohmann::ordered_json payload;
  payload["jobId"] = job_id;
  payload["progress"] = std::isfinite(progress) ? nlohmann::ordered_json(progress) : nlohmann::ordered_json(nullptr);
  emit("convert-progress", payload);
}

ConvertFormat effective_convert_format(const nlohmann::json& hit, ConvertFormat requested) {
  if (!is_video_format(requested)) return requested;
  // A hit without external data has no site here, so its requested format stands.
  const auto site = external_site(hit);
  if (site && (*site == ConverterSite::soundcloud || *site == ConverterSite::bandcamp || *site == ConverterSite::mixcloud))
    return ConvertFormat::mp3;
  return requested;
}

// An empty codec name counts as fitting. H.264 with Opus in an "mp4" gives true, the same pair for
// "mkv" gives false without a look at the codecs.
bool needs_reencode(const StreamCodecs& codecs, ConvertFormat format) {
  if (format != ConvertFormat::mp4 && format != ConvertFormat::mov) return false;
  const auto& v = codecs.video;
  const auto& a = codecs.audio;
  const bool video_fits = v.empty() || v.starts_with("h264") || (v.size() > 4 && v.starts_with("mpeg4"));
  const bool audio_fits = a.empty() || (a.size() >= 3 && (a.starts_with("aac") || a.starts_with("mp3")));
  return !(video_fits && audio_fits);
}

Result<fs::path> video_download(const nlohmann::json& hit, const fs::path& folder, const SiteConfig& config,
                                const EmitEvent& emit) {
  const std::string id = json_member_text(hit, "id");
  // The selector asks for H.264 with AAC first, as separate streams and then as one file, since
  // such a result needs no re-encoding for "mp4" or "mov". The last two choices accept any codec
  // so that a download still happens.
  return run_hit_download(hit, config, folder,
                          {"-f", "bv*[vcodec^=avc1]+ba[acodec^=mp4a]/b[vcodec^=avc1][acodec^=mp4a]/bv*+ba/b",
                           "--merge-output-format", "mp4"},
                          [&](double fraction) { emit_convert_progress(emit, id, fraction); });
}

Result<ConvertedDownload> convert_download(const nlohmann::json& hit, ConvertFormat requested,
                                           const ConvertDownloadSetup& setup) {
  const ConvertFormat format = effective_convert_format(hit, requested);
  const bool video = is_video_format(format);
  const fs::path video_dir = setup.audio_dir / "Konvertiert";
  const fs::path output_dir = video ? video_dir : setup.audio_dir;
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  const fs::path work = own_work_folder(output_dir, "cv");
  // The call's folder goes with the call, whatever its outcome.
  struct Cleanup {
    fs::path folder;
    // Runs on every return below. A finished file has been moved out by then, and the error code
    // keeps a failed removal from throwing out of the destructor.
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{work};

  auto downloaded = download_for_convert(hit, format, work, setup);
  // At most one retry. The work folder is emptied and made anew so that leftovers of the first
  // attempt cannot mix with the second.
  if (!downloaded && ytdlp_output_outdated(downloaded.error().text()) && setup.update_ytdlp) {
    setup.update_ytdlp();
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    downloaded = download_for_convert(hit, format, work, setup);
  }
  const auto site = external_site(hit);
  if (!downloaded) {
    std::string text = downloaded.error().text();
    // Errors of hits without external data and errors that already carry a code pass through
    // unchanged. Other text is classified for the hit's site, with YouTube's rules standing in
    // when the site key is unknown.
    if (!hit_external(hit) || text == codes::kYtdlpMissing || text.starts_with("SITE_ERR:")) return fail(text);
    return fail(site_error_line(site_classify_error(text, site.value_or(ConverterSite::youtube))));
  }
  // A short preview handed out in place of a long track is no download of it.
  if (hit_external(hit) && json_member_number(hit, "duration") > kPreviewLongerThan && downloaded->duration > 0 &&
      downloaded->duration <= kPreviewAtMost)
    return fail(site_error_line(SiteError::preview));

  // ".MP4" becomes "mp4" to compare with the format name. The cast to unsigned char is needed
  // because tolower is undefined for negative values.
  std::string extension = downloaded->path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ConvertedDownload out;
  out.title = downloaded->title;
  out.artist = downloaded->artist;
  if (extension == format_name(format) && !needs_reencode(ffmpeg_probe_av_lines(downloaded->path), format)) {
    auto target = reserve_output_path(output_dir, downloaded->path.stem().string(), extension);
    if (!target) return std::unexpected(target.error());
    // The rename replaces the empty file that reserved the name. If it fails, that placeholder is
    // removed so no empty file stays behind.
    fs::rename(downloaded->path, *target, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(*target, ignored);
      return fail("CONVERT_FAILED", ec.message());
    }
    out.outcome = ConvertOutcome{*target, downloaded->duration, video};
    return out;
  }
  ConvertJob job;
  job.job_id = json_member_text(hit, "id");
  job.source = downloaded->path;
  job.format = format;
  // The source is the call's own download, so nothing is lost when the job deletes it.
  job.delete_source = true;
  job.audio_dir = setup.audio_dir;
  job.video_dir = video_dir;
  // Holds setup by reference, so the job must not outlive this call.
  job.progress = [&setup](const std::string& id, double progress) { emit_convert_progress(setup.emit, id, progress); };
  auto converted = run_convert_job(job);
  if (!converted) return fail(converted.error().code);
  out.outcome = std::move(*converted);
  return out;
}

}  // namespace wc::downloads
