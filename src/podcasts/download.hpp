#pragma once
// An episode downloaded into the music folder: streamed to a hidden ".<uuid>.part" file with
// progress, its cover put into the library's cover cache, the file claimed under
// "Show – Title.ext" without ever replacing another file, and a library row made for it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "library/library.hpp"
#include "podcasts/records.hpp"

namespace wc {
class HttpClient;
}

namespace wc::podcasts {

// A body that announces no length stops here (a live stream behind an enclosure).
inline constexpr std::uint64_t kMaxEpisodeBytes = 4ULL << 30;

struct DownloadEnvironment {
  const HttpClient* browser = nullptr;  // the episode
  const HttpClient* app = nullptr;      // its cover
  std::filesystem::path music_dir;
  // "podcast-progress" with {"id", "progress"}.
  std::function<void(const std::string& id, double progress)> progress;
  // Seconds of the finished file; 0 when unknown.
  std::function<double(const std::filesystem::path&)> measure_duration;
  std::function<std::int64_t()> now_unix_seconds;
  // After the row is stored ("library-changed").
  std::function<void()> library_changed;
  std::uint64_t max_bytes = kMaxEpisodeBytes;
};

Result<library::LibraryTrack> podcast_download(const DownloadEnvironment& env, const PodcastEpisode& episode,
                                               const PodcastShow& show);

// One of the fifteen audio and video extensions at the end of the URL's last path segment.
std::optional<std::string> audio_extension_from_url(std::string_view url);
// "mp3" unless the type (before any ";") is one of the known audio and video types.
std::string content_type_extension(const std::optional<std::string>& content_type);
// "Show – Title" cleaned for a file name, cut to 120 characters and to a byte length that
// leaves room for "-<time>", " (n)" and the extension.
std::string episode_file_stem(std::string_view show_name, std::string_view title);

}  // namespace wc::podcasts
