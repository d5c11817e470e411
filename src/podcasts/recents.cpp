/*
 * Keeps a short list of shows in memory and mirrors it to a JSON file. Each public call takes the
 * mutex, runs `load_once`, does its work and returns a copy of the list; `load_once` and `save`
 * take no lock themselves, so they may only run under the caller's. Reading is strict about the
 * outer array but lenient about its entries: a bad entry is skipped, while a bad text marks the
 * file to be renamed before the next write.
 */
#include "podcasts/recents.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "core/codes.hpp"
#include "core/folders.hpp"
#include "core/json_store.hpp"

namespace wc::podcasts {

std::filesystem::path podcast_recents_path() { return data_dir() / "podcast_recents.json"; }

std::string recents_file_text(const std::vector<PodcastShow>& shows) { return pretty_json(shows_json(shows)); }

std::optional<std::vector<PodcastShow>> read_recents_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  // A key given twice refuses only the entry it is in: the parser tells each key as it reads
  // it, and the entries that repeat one are noted by their place in the array.
  using Event = nlohmann::json::parse_event_t;
  // One key set per open object, innermost last, so a nested object may use a key of its parent
  // without counting as a repeat.
  std::vector<std::set<std::string>> open_objects;
  // Depth of open arrays and objects. At depth 1 a starting value is a new entry: in
  // `[{"a":{}},5]` the first object makes `entry` 1, the inner one starts at depth 2 and leaves
  // it, and 5 makes it 2.
  int containers = 0;
  std::size_t entry = 0;
  std::set<std::size_t> repeated;
  const auto note = [&](int, Event event, nlohmann::json& parsed) {
    switch (event) {
      case Event::object_start:
        if (containers == 1) ++entry;
        ++containers;
        open_objects.emplace_back();
        break;
      case Event::array_start:
        if (containers == 1) ++entry;
        ++containers;
        break;
      case Event::object_end:
        --containers;
        open_objects.pop_back();
        break;
      case Event::array_end:
        --containers;
        break;
      case Event::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          repeated.insert(entry);
        break;
      case Event::value:
        if (containers == 1) ++entry;
        break;
    }
    // Returning false would discard the value, and the positions in the parsed array would no
    // longer match `entry`.
    return true;
  };
  auto parsed = nlohmann::json::parse(text, note, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<PodcastShow> shows;
  for (std::size_t k = 0; k < parsed.size(); ++k) {
    // `entry` counts from 1 and `k` from 0, hence the shift.
    if (repeated.contains(k + 1)) continue;
    auto show = read_podcast_show(parsed[k]);
    if (!show || show->feed_url.empty()) continue;
    shows.push_back(std::move(*show));
    if (shows.size() == kMaxRecentShows) break;
  }
  return shows;
}

RecentShows::RecentShows(std::filesystem::path file) : file_(std::move(file)) {}

void RecentShows::load_once() {
  if (loaded_) return;
  // Set before the read, so a failed load is not tried again on the next call.
  loaded_ = true;
  auto text = read_text_file(file_);
  if (!text) {
    // A missing file is just an empty list; after another read error the file may hold something
    // worth keeping.
    set_aside_pending_ = text.error().code != wc::codes::kFileNotFound;
    return;
  }
  auto shows = read_recents_text(*text);
  if (!shows) {
    set_aside_pending_ = true;
    return;
  }
  shows_ = std::move(*shows);
}

void RecentShows::save() {
  // An unreadable list is the user's, not garbage: it is kept beside the new one.
  if (set_aside_pending_) {
    std::error_code ec;
    std::filesystem::rename(file_, corrupt_path_for(file_), ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      spdlog::warn("podcast recents: could not set {} aside: {}", file_.string(), ec.message());
    set_aside_pending_ = false;
  }
  if (auto saved = write_text_atomic(file_, recents_file_text(shows_)); !saved)
    spdlog::warn("podcast recents: {}", saved.error().text());
}

std::vector<PodcastShow> RecentShows::list() {
  std::lock_guard lock(mutex_);
  load_once();
  return shows_;
}

std::vector<PodcastShow> RecentShows::remember(const PodcastShow& show) {
  std::lock_guard lock(mutex_);
  load_once();
  // An empty feed address leaves the list as it is, yet the list is still saved and returned.
  if (!show.feed_url.empty()) {
    std::vector<PodcastShow> next{show};
    for (auto& old : shows_)
      if (old.feed_url != show.feed_url) next.push_back(std::move(old));
    // The new show is in front by now, so the cut takes the oldest: 20 kept shows plus a new
    // address make 21, and the last one goes.
    if (next.size() > kMaxRecentShows) next.resize(kMaxRecentShows);
    shows_ = std::move(next);
  }
  save();
  return shows_;
}

std::vector<PodcastShow> RecentShows::forget(const std::string& feed_url) {
  std::lock_guard lock(mutex_);
  load_once();
  std::erase_if(shows_, [&](const PodcastShow& s) { return s.feed_url == feed_url; });
  save();
  return shows_;
}

RecentShows& recent_shows() {
  static RecentShows store(podcast_recents_path());
  return store;
}

}  // namespace wc::podcasts
