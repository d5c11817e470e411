#pragma once
// The disk cache of cover pictures, shared with the podcast subsystem, and the lookup that
// answers a track's cover from it: the cache first, then the picture inside the audio file,
// then the online search. A track found to have no cover gets a marker file that holds for
// seven days, and stays in an in-memory set for the rest of the run; a marker is only written
// when the search service (or the picture's server) answered that there is nothing, never
// after a network failure.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace wc {
class Clock;
}

namespace wc::library {

// "Artwork" in the local cache folder, created on every call (a failure shows in later writes).
std::filesystem::path artwork_cache_dir();

// SHA-256, as 64 lower-case hex digits, of lower-case `b`, "|", lower-case `a` (full Unicode
// lower-casing, no trimming). The library calls it with (title, artist).
std::string artwork_cache_key(std::string_view a, std::string_view b);
std::filesystem::path artwork_cache_image_path(std::string_view key);  // "<key>.jpg"
std::filesystem::path artwork_cache_miss_path(std::string_view key);   // "<key>.miss"

inline constexpr std::chrono::seconds kMissMarkerLifetime{7 * 24 * 3600};
// Downloaded or embedded pictures this small are placeholders, not covers.
inline constexpr std::uintmax_t kSmallestCoverBytes = 513;

// Keys known to have no cover, for this run only.
class ArtworkMissSet {
 public:
  bool contains(const std::string& key) const;
  void insert(const std::string& key);
  void erase(const std::string& key);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::set<std::string> keys_;
};

ArtworkMissSet& artwork_miss_set();

// Stores a picture under the key of (a, b) and forgets that the key had none. Nothing happens
// for empty bytes; false when the picture could not be written.
bool artwork_cache_store(std::string_view a, std::string_view b, std::string_view image);

// Copies the first picture stream of the audio file to `target` (through a temporary name);
// true when FFmpeg succeeded and the picture has more than 512 bytes. A file that libavformat
// reads without any picture stream is answered at once, without FFmpeg. Blocking: at most
// `cover_extraction_limit()` of these run FFmpeg at once (one program per file, and a table
// scrolled through a large library asks for a cover per row); the others wait their turn.
bool extract_embedded_cover(const std::filesystem::path& file, const std::filesystem::path& target);
std::size_t cover_extraction_limit();     // the number of cores, at least 2
std::size_t cover_extractions_waiting();  // callers waiting for their turn now

// The path of the cached cover of a track, found in the cache, in `file` or online (400
// pixels); none when there is none. Blocking (FFmpeg and the network).
std::optional<std::filesystem::path> artwork_for(std::string_view title, std::string_view artist,
                                                 const std::optional<std::filesystem::path>& file,
                                                 const Clock& clock);
std::optional<std::filesystem::path> artwork_for(std::string_view title, std::string_view artist,
                                                 const std::optional<std::filesystem::path>& file = std::nullopt);

}  // namespace wc::library
