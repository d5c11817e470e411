#pragma once
// The music library's tracks: the record, its JSON form and the row operations every part of
// the application shares. Producers of finished audio files (recordings, downloads,
// conversions, podcast episodes, the editor) build a record with `library_track_new`, store
// it with `library_add_or_update_track` (keyed by file path) and, when they work in the
// background, announce it with `emit_library_changed`.
//
// Every operation takes the library lock itself and never reports a database error: writes
// drop it, single reads give none, lists skip rows they cannot read, inserts answer 0.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace wc::shell {
class EventHub;
}

namespace wc::library {

// Values of LibraryTrack::source.
inline constexpr const char* kSourceLibrary = "library";
inline constexpr const char* kSourceRadio = "radio";
inline constexpr const char* kSourceRecorder = "recorder";
inline constexpr const char* kSourcePlaylistFile = "playlist-file";
inline constexpr const char* kSourceConvertedVideo = "converted-video";

// One row of the tracks table.
struct LibraryTrack {
  std::int64_t id = 0;  // 0 before the row exists
  std::string title;
  std::string artist;
  std::string album;
  double duration = 0;          // seconds
  std::int64_t date_added = 0;  // Unix seconds
  bool is_favorite = false;
  std::string genre;
  std::int64_t play_count = 0;
  std::string source = kSourceLibrary;
  std::optional<std::string> station;    // station name of radio recordings
  std::optional<std::string> file_path;  // absolute path of the audio file

  bool operator==(const LibraryTrack&) const = default;
};

// The twelve keys "id", "title", "artist", "album", "duration", "dateAdded", "isFavorite",
// "genre", "playCount", "source", "station", "filePath" in this order; a duration that is not
// finite is written as null.
nlohmann::ordered_json write_library_track_json(const LibraryTrack& track);
// The same object as compact JSON text, appended to `out`.
void append_library_track_json(std::string& out, const LibraryTrack& track);
// The object, or null for none.
nlohmann::ordered_json optional_track_to_json(const std::optional<LibraryTrack>& track);

// A record to store: id 0, no genre, date added now, no plays, not a favourite.
LibraryTrack library_track_new(std::string title, std::string artist, std::string album, double duration,
                               std::string source, std::optional<std::string> station,
                               std::optional<std::string> file_path);

// The one way producers store a track. A record whose path already has a row overwrites that
// row's title, artist, album, duration, station (none clears it) and source and keeps its
// id, date added, play count, favourite flag and genre; anything else is inserted. Answers
// the row id, 0 when nothing could be stored.
std::int64_t library_add_or_update_track(const LibraryTrack& track);

// Inserts a new row from every field but the id (a date added of 0 becomes now). When the
// path is already taken by another row, answers that row's id; 0 when nothing was stored.
std::int64_t library_insert_track(const LibraryTrack& track);

std::optional<LibraryTrack> library_track_by_path(const std::string& path);
std::optional<LibraryTrack> library_track_by_id(std::int64_t id);
// Newest first: date added descending, then id descending. Unreadable rows are left out.
std::vector<LibraryTrack> library_list_tracks();
// The same list as the text of a JSON array of `write_library_track_json` objects, written
// row by row without building JSON values (a library of tens of thousands of tracks).
std::string library_list_tracks_json();

// Sets the title, and the artist and album when given, in one hold of the lock.
void library_update_track_text(std::int64_t id, const std::string& title, const std::optional<std::string>& artist,
                               const std::optional<std::string>& album);
void library_set_track_duration(std::int64_t id, double duration);
void library_set_track_genre(std::int64_t id, const std::string& genre);
// False when the row keeps its path (for example another row holds the new one).
bool update_track_file_path(std::int64_t id, const std::string& path);
void library_set_favorite(std::int64_t id, bool favorite);
void library_bump_play_count(std::int64_t id);
// Deletes the row only; entries of playlists that linked it stay, without a linked track.
void library_delete_track_row(std::int64_t id);

// "library-changed" with the payload null, to every window: a producer stored a track.
void emit_library_changed(shell::EventHub& events);

}  // namespace wc::library
