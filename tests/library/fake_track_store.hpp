/*
 * Keeps track rows in a map and hands out a TrackStore whose functions read and change that map,
 * so commands can be tested without a database. A test puts rows in, passes store() to the code
 * under test, then looks at the rows and the log. Copies of the fake and every store made from it
 * share one state, guarded by its mutex.
 */
#pragma once
// Track rows in memory behind the library's narrow track interface, with a log of what the
// commands did to them.
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "library/track_store.hpp"

namespace wc::library::testing {

class FakeTracks {
 public:
  // A row with the same id is replaced. This is not logged, so the log holds only what came
  // through the store.
  void put(StoredTrack track) {
    std::lock_guard lock(state_->mutex);
    state_->rows[track.id] = std::move(track);
  }
  std::optional<StoredTrack> row(std::int64_t id) const { return find(*state_, id); }
  std::vector<std::string> log() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
  }

  TrackStore store() const {
    TrackStore store;
    // Each function captures the shared pointer, not the fake, so a store stays usable after the
    // FakeTracks that made it is gone.
    store.find = [state = state_](std::int64_t id) { return find(*state, id); };
    store.update_text = [state = state_](std::int64_t id, const std::string& title,
                                         const std::optional<std::string>& artist,
                                         const std::optional<std::string>& album) {
      std::lock_guard lock(state->mutex);
      // Logged before the lookup, so a call for an unknown id leaves a trace although it changes
      // no row.
      state->log.push_back("update " + std::to_string(id));
      auto it = state->rows.find(id);
      if (it == state->rows.end()) return;
      it->second.title = title;
      // An absent artist or album keeps the stored value; an empty string overwrites it.
      if (artist) it->second.artist = *artist;
      if (album) it->second.album = *album;
    };
    store.update_genre = [state = state_](std::int64_t id, const std::string& genre) {
      std::lock_guard lock(state->mutex);
      state->log.push_back("genre " + std::to_string(id));
      if (auto it = state->rows.find(id); it != state->rows.end()) it->second.genre = genre;
    };
    store.release_source = [state = state_](const std::filesystem::path& path) {
      std::lock_guard lock(state->mutex);
      state->log.push_back("release " + path.string());
    };
    return store;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::map<std::int64_t, StoredTrack> rows;
    std::vector<std::string> log;
  };

  // Takes the lock itself, and std::mutex is not recursive, so callers must not hold it. The
  // result is a copy: changing it leaves the stored row alone.
  static std::optional<StoredTrack> find(const State& state, std::int64_t id) {
    std::lock_guard lock(state.mutex);
    auto it = state.rows.find(id);
    if (it == state.rows.end()) return std::nullopt;
    StoredTrack track = it->second;
    // The answer form the database half writes; the fields these commands may change.
    track.json = {{"id", track.id},         {"title", track.title},   {"artist", track.artist},
                  {"album", track.album},   {"genre", track.genre},   {"source", track.source},
                  {"filePath", track.file_path ? nlohmann::ordered_json(*track.file_path) : nullptr}};
    return track;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline StoredTrack stored_track(std::int64_t id, std::string title, std::string artist, std::string album,
                                std::optional<std::string> file_path, std::string source = "library") {
  StoredTrack track;
  track.id = id;
  track.title = std::move(title);
  track.artist = std::move(artist);
  track.album = std::move(album);
  track.genre = "Rock";
  track.source = std::move(source);
  track.file_path = std::move(file_path);
  return track;
}

}  // namespace wc::library::testing
