#pragma once
// Podcast pictures: fetched once per size step, shrunk and cached on disk for the pages
// (the cache folder is one the asset path serves), the render job the episode cover shares,
// and the start-up clean-up of stale pictures and episode downloads.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wc {
class HttpClient;
}

namespace wc::podcasts {

// "PodcastArtwork" in the local cache folder, created on every call.
std::filesystem::path podcast_artwork_dir();
// The size step at or above `px` (64 ... 1024).
std::uint32_t artwork_size_step(std::uint32_t px);
// SHA-256 of the trimmed address, "_" and the size step.
std::string podcast_artwork_key(std::string_view url, std::uint32_t size);
std::optional<std::filesystem::path> podcast_artwork_find(const std::filesystem::path& folder, std::string_view key);

struct RenderedPicture {
  std::string bytes;
  std::string extension;  // "png" or "jpg"
};

// A PNG or JPEG (by content) fitted into px x px: unchanged bytes when it fits and needs no
// rotation, PNG when visible transparency remains, else JPEG quality 85. None for any other
// format, a header over 12000 x 12000 pixels or 384 MiB, or a decoding failure.
std::optional<RenderedPicture> podcast_artwork_render(std::string_view bytes, std::uint32_t px);
// Width and height from the PNG or JPEG header, before any decoder runs.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_header_size(std::string_view bytes);

// The cached picture's path, fetching and rendering it first when needed; none on any failure.
// Requests for one key wait for each other, and at most six fetches run at once. Blocking.
std::optional<std::filesystem::path> podcast_artwork(const HttpClient& client, std::string_view url, std::uint32_t px);

// Stale temporary files (an hour) and pictures (60 days) of the picture folder, and leftover
// ".<uuid>.part" episode downloads (an hour) of the music folder, by last-write time.
void podcast_artwork_cleanup(const std::filesystem::path& artwork_dir, const std::filesystem::path& music_dir,
                             std::filesystem::file_time_type now);
// A ".part" name whose middle is a UUID in one of its usual text forms.
bool is_episode_part_name(std::string_view name);

}  // namespace wc::podcasts
