#pragma once
// Saving one programme: the video copied into an MP4 in the Videos folder, or the sound as a
// tagged MP3 with its cover in the music folder, where it also enters the library. FFmpeg reads
// the programme itself; the job registry lets the page cancel it and the exit end it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "mediathek/context.hpp"
#include "mediathek/records.hpp"

namespace wc::library {
struct LibraryScanResult;
}

namespace wc::mediathek {

class MtJobs;
class ThumbnailIndex;

struct DownloadRequest {
  std::string job_id;
  MtItem item;
  std::optional<std::string> variant_id;
  MtQuality quality = MtQuality::hd;
  bool audio_only = false;
};

struct DownloadEnvironment {
  SourceContext sources;
  MtJobs* jobs = nullptr;                 // none: the process-wide registry
  ThumbnailIndex* thumbnails = nullptr;   // none: the process-wide index
  std::function<void(const std::string& job_id, double progress)> progress;
  // After a sound-only download was imported, with the scan's counts.
  std::function<void(const library::LibraryScanResult&)> library_changed;
  std::optional<std::filesystem::path> video_folder;  // none: mediathek_download_folder()
  std::optional<std::filesystem::path> audio_folder;  // none: mediathek_audio_folder()
  std::chrono::milliseconds stall_limit = std::chrono::minutes(2);
};

// The largest cover picture that is read.
inline constexpr std::uint64_t kMaxCoverBytes = 20ull << 20;

// Blocking: runs FFmpeg (and, when needed, the resolver, the cover and the library import) on
// the calling thread. The final path, or an Mediathek error (MT_FAILED, MT_CANCELLED, ...).
Result<std::filesystem::path> mediathek_download(const DownloadEnvironment& environment, DownloadRequest request);

}  // namespace wc::mediathek
