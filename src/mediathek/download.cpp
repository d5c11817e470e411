/*
 * Turns one request into a finished file: it picks or resolves a link, registers a job, lets
 * FFmpeg write to a temporary file in the target folder and then moves that file to its final
 * name. Sound-only requests also get a cover before the move and a library import after it. The
 * steps share one MtJob, whose cancelled flag is read again after slow steps and whose list of
 * temporary files is cleaned up by JobScope on every return after registration.
 */
#include "mediathek/download.hpp"

#include <spdlog/spdlog.h>

#include <fstream>
#include <system_error>

#include "core/clock.hpp"
#include "core/folders.hpp"
#include "core/http_client.hpp"
#include "core/unicode_text.hpp"
#include "library/decoded_duration.hpp"
#include "library/library.hpp"
#include "library/random_uuid.hpp"
#include "library/scan.hpp"
#include "mediathek/codes.hpp"
#include "mediathek/download_files.hpp"
#include "mediathek/jobs.hpp"
#include "mediathek/request.hpp"
#include "mediathek/resolve.hpp"
#include "mediathek/text.hpp"
#include "mediathek/thumbnails.hpp"

namespace wc::mediathek {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> failure(const char* code) { return std::unexpected(mt_error(code)); }

// An unknown id falls back to the first variant. The static empty variant gives items without
// variants something to refer to after the return; otherwise the reference points into the item,
// which must outlive it.
const MtVariant& chosen_variant(const MtItem& item, const std::optional<std::string>& id) {
  static const MtVariant none;
  if (item.variants.empty()) return none;
  if (id)
    for (const auto& variant : item.variants)
      if (variant.id == *id) return variant;
  return item.variants.front();
}

bool has_link(const MtLinks& links) { return links.low || links.standard || links.hd; }

std::optional<std::string> fetch_cover(const std::string& url) {
  if (!mediathek_valid_url(url)) return std::nullopt;
  HttpRequest request;
  request.url = url;
  request.headers.add("User-Agent", std::string(kBrowserUserAgent));
  request.timeout = std::chrono::seconds(15);
  request.max_body_bytes = kMaxCoverBytes;
  auto response = shared_http_client().perform(request);
  // A truncated body is refused because a picture cut off at kMaxCoverBytes would be broken.
  if (!response || response->status < 200 || response->status > 299 || response->body.empty() ||
      response->truncated)
    return std::nullopt;
  return std::move(response->body);
}

bool write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing before the state is read makes a failed buffered write count, such as on a full disk.
  // A file that could not be opened also ends up false here.
  return static_cast<bool>(out.flush());
}

// Every failure here only means that the MP3 keeps no picture.
void embed_cover(const DownloadEnvironment& environment, MtJob& job, const MtItem& item, const fs::path& sound) {
  std::optional<std::string> image_url = item.imageUrl;
  if (!image_url && item.websiteUrl) {
    auto& thumbnails = environment.thumbnails ? *environment.thumbnails : process_thumbnail_index();
    image_url = thumbnails.fetch(*item.websiteUrl, false);
  }
  if (!image_url) return;
  auto bytes = fetch_cover(*image_url);
  if (!bytes) return;
  // The type comes from the bytes, not from the address, and becomes the file's extension.
  auto type = image_type_from_bytes(*bytes);
  if (!type || job.cancelled.load()) return;
  const auto image = app_temp_dir() / ("wcmt-" + library::random_uuid() + "." + *type);
  // Registered before it is written, so the early return below leaves a partial picture to the
  // job's clean-up.
  mt_job_add_temp(job, image);
  if (!write_bytes(image, *bytes)) return;
  // FFmpeg cannot write to the file it is reading, so the result gets its own name, beside the
  // sound so that the rename stays within one folder.
  const auto output = sound.parent_path() / (".cover-" + library::random_uuid() + ".mp3");
  mt_job_add_temp(job, output);
  FfmpegRunOptions options;
  options.stall_limit = environment.stall_limit;
  std::error_code ignored;
  // The sound is replaced only after a complete run without a cancel; otherwise it stays as it
  // was, without a picture.
  if (mediathek_ffmpeg_download(job, ffmpeg_cover_args(sound, image, output), options) && !job.cancelled.load())
    fs::rename(output, sound, ignored);
  fs::remove(output, ignored);
  fs::remove(image, ignored);
}

library::LibraryScanResult import_audio(const DownloadEnvironment& environment, const MtItem& item, const fs::path& file) {
  // A duration below 1 counts as unknown, and the file itself is measured instead.
  const double duration =
      item.duration >= 1 ? static_cast<double>(item.duration) : library::measure_decoded_duration(file);
  library::library_add_or_update_track(library::library_track_new(
      item.title, mediathek_channel_display(item.channel), item.topic, duration, library::kSourcePlaylistFile,
      std::nullopt, valid_utf8(file.native())));
  auto& guard = library::library_scan_guard();
  library::LibraryScanResult counts;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // exchange returns the previous value, so false means this thread now holds the guard, and
    // true means another scan is running. A busy guard or a scan that counts nothing leads to
    // another try after 500 ms: 20 tries, about 10 seconds of waiting, then zero counts.
    if (!guard.exchange(true)) {
      counts = library::library_scan_folders();
      guard.store(false);
      if (counts.total != 0) return counts;
    }
    environment.sources.time().sleep_for(std::chrono::milliseconds(500));
  }
  return {};
}

// Ends the job on every way out of mediathek_download. After a success the temporary file has
// already been moved away, so the clean-up cannot touch the finished one.
struct JobScope {
  MtJobs& jobs;
  std::string id;
  MtJobPtr job;
  ~JobScope() {
    jobs.remove(id, *job);
    mediathek_remove_temp_files(*job);
  }
};

}  // namespace

Result<fs::path> mediathek_download(const DownloadEnvironment& environment, DownloadRequest request) {
  const MtItem& item = request.item;
  const MtVariant variant = chosen_variant(item, request.variant_id);
  std::optional<std::string> url = mt_links_pick(variant.links, request.quality);
  bool hls = variant.links.hls;
  // An item without variants, or whose first variant has no link, is left to the resolver below.
  // Otherwise a missing link ends the call before a job is registered.
  const bool must_resolve = item.variants.empty() || !has_link(item.variants.front().links);
  if (!url && !must_resolve) return failure(codes::kUnavailable);
  // Links come from the page: only web addresses reach FFmpeg ("file:" or "concat:" would copy
  // local files into the Videos folder).
  if (url && !mediathek_valid_url(*url)) return failure(codes::kUnavailable);

  MtJobs& jobs = environment.jobs ? *environment.jobs : mediathek_jobs();
  auto job = std::make_shared<MtJob>();
  // A refused insert returns before JobScope exists, so its destructor cannot remove an entry that
  // this call did not add.
  if (!jobs.insert(request.job_id, job)) return failure(codes::kFailed);
  JobScope scope{jobs, request.job_id, job};

  if (!url) {
    auto links = mediathek_resolve_item(environment.sources, item);
    // Checked before the resolver's own error, so a cancelled job reports the cancel even when the
    // look-up failed too.
    if (job->cancelled.load()) return failure(codes::kCancelled);
    if (!links) return std::unexpected(links.error());
    url = mt_links_pick(*links, request.quality);
    if (!url || !mediathek_valid_url(*url)) return failure(codes::kUnavailable);
    hls = links->hls;
  }
  if (job->cancelled.load()) return failure(codes::kCancelled);

  const fs::path folder = request.audio_only ? environment.audio_folder.value_or(mediathek_audio_folder())
                                             : environment.video_folder.value_or(mediathek_download_folder());
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return failure(codes::kFailed);
  const std::string extension = request.audio_only ? "mp3" : "mp4";
  const fs::path temporary = folder / (".mt-" + library::random_uuid() + "." + extension);
  mt_job_add_temp(*job, temporary);

  // FFmpeg is told the format only when the address does not show it: an HLS link ending in
  // "/playlist" gives true, one ending in "/master.m3u8" gives false.
  const bool force_hls = hls && !url_is_m3u8(*url);
  const auto args = request.audio_only ? ffmpeg_mp3_args(*url, force_hls, item, temporary)
                                       : ffmpeg_remux_args(*url, force_hls, item, temporary);
  FfmpegRunOptions options;
  options.duration = static_cast<double>(item.duration);
  options.stall_limit = environment.stall_limit;
  if (environment.progress)
    options.progress = [&](double progress) { environment.progress(request.job_id, progress); };
  const bool ran = mediathek_ffmpeg_download(*job, args, options);
  // As above, the cancel comes before the result of the run, or a stopped FFmpeg would be reported
  // as MT_FAILED.
  if (job->cancelled.load()) return failure(codes::kCancelled);
  if (!ran) return failure(codes::kFailed);

  if (request.audio_only) {
    // The cover is added while the file still has its temporary name, so nothing rewrites it after
    // the move.
    embed_cover(environment, *job, item, temporary);
    if (job->cancelled.load()) return failure(codes::kCancelled);
  }
  auto placed = place_download_file(temporary, folder, build_download_filename(item, variant.label), extension);
  // The cancelled flag is no longer read after this move: a later cancel does not take the
  // finished file back.
  if (!placed) return std::unexpected(placed.error());
  if (environment.progress) environment.progress(request.job_id, 1.0);
  if (request.audio_only) {
    // The import does not decide the result. The path is returned even when the counts stay zero,
    // and library_changed is called in that case too.
    auto counts = import_audio(environment, item, *placed);
    if (environment.library_changed) environment.library_changed(counts);
  }
  return *placed;
}

}  // namespace wc::mediathek
