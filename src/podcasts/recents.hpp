#pragma once
// The recently opened shows, most recent first, at most 20, kept in "podcast_recents.json" in
// the data folder. Loaded once on first use; every change is saved at once.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "podcasts/records.hpp"

namespace wc::podcasts {

inline constexpr std::size_t kMaxRecentShows = 20;

class RecentShows {
 public:
  explicit RecentShows(std::filesystem::path file);

  std::vector<PodcastShow> list();
  // Puts the show first (dropping older entries of its feed address) and saves.
  std::vector<PodcastShow> remember(const PodcastShow& show);
  // Removes every entry of the feed address (exact bytes) and saves.
  std::vector<PodcastShow> forget(const std::string& feed_url);

 private:
  void load_once();
  void save();

  std::filesystem::path file_;
  std::mutex mutex_;
  bool loaded_ = false;
  // The file was there but could not be read: it goes aside before the first save.
  bool set_aside_pending_ = false;
  std::vector<PodcastShow> shows_;
};

// "podcast_recents.json" in the data folder.
std::filesystem::path podcast_recents_path();
// The list as the file holds it: two-space indent, no final line break.
std::string recents_file_text(const std::vector<PodcastShow>& shows);
// The shows a file text holds; none when the text is no JSON array (a byte-order mark included).
std::optional<std::vector<PodcastShow>> read_recents_text(std::string_view text);

// The process-wide store over podcast_recents_path().
RecentShows& recent_shows();

}  // namespace wc::podcasts
