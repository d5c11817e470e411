/*
 * Fills a TrackStore with callbacks onto the library's database functions. `find` reads the row
 * anew at each call and pairs its fields with the row's JSON form.
 */
#include "library/library.hpp"

#include <nlohmann/json.hpp>

#include "library/services.hpp"

namespace wc::library {

TrackStore library_track_store(std::function<void(const std::string& path)> release_source) {
  TrackStore store;
  store.find = [](std::int64_t id) -> std::optional<StoredTrack> {
    auto track = library_track_by_id(id);
    if (!track) return std::nullopt;
    return StoredTrack{track->id,    track->title,  track->artist,    track->album,
                       track->genre, track->source, track->duration, track->file_path,
                       write_library_track_json(*track)};
  };
  store.update_text = library_update_track_text;
  store.update_genre = library_set_track_genre;
  // Set even when no callback was given; the check inside then makes the call do nothing instead
  // of throwing std::bad_function_call.
  store.release_source = [release = std::move(release_source)](const std::filesystem::path& path) {
    if (release) release(path.string());
  };
  return store;
}

}  // namespace wc::library
