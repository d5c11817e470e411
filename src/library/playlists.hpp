#pragma once
// Playlists: named, ordered lists of entries, each linked to a library track or standing for
// a YouTube video. Every playlist has a folder of its (cleaned) name in the music folder;
// adding a library track copies its file there as a track of its own ("playlist-file").
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "library/library.hpp"

namespace wc::library {

struct PlaylistEntry {
  std::int64_t id = 0;
  std::int64_t playlist_id = 0;
  std::string title;
  std::string artist;
  double duration = 0;
  std::optional<std::string> youtube_video_id;
  std::int64_t sort_order = 0;
  std::optional<std::int64_t> linked_track_id;
  std::optional<LibraryTrack> track;  // the linked row, when it exists
};

struct Playlist {
  std::int64_t id = 0;
  std::string name;
  std::int64_t date_created = 0;
  std::vector<PlaylistEntry> entries;
};

// {"id","playlistId","title","artist","duration","youtubeVideoId","sortOrder","linkedTrackId","track"}
nlohmann::ordered_json playlist_entry_json(const PlaylistEntry& entry);
// {"id","name","dateCreated","entries"}
nlohmann::ordered_json playlist_json(const Playlist& playlist);

// The playlist's folder: the music folder joined with the cleaned name. None for a name that
// cleans to nothing, "." or ".." (which would be the music folder itself or its parent).
std::optional<std::filesystem::path> playlist_folder(const std::string& name);

// ---------------------------------------------------------------- database operations
// Each takes the library lock itself; database errors are not reported.

// Newest first (date created, then id), each with its entries.
std::vector<Playlist> library_list_playlists();
// By sort order, then id; each with its linked track.
std::vector<PlaylistEntry> library_playlist_entries(std::int64_t playlist_id);
// The id of the playlist with exactly this name, inserted when missing; none when the row can
// neither be found nor stored.
std::optional<std::int64_t> library_get_or_create_playlist(const std::string& name);
std::optional<std::string> library_playlist_name(std::int64_t playlist_id);
bool library_playlist_has_track(std::int64_t playlist_id, std::int64_t track_id);
// Appends an entry after the playlist's last; none when nothing was stored (for example the
// playlist does not exist).
std::optional<std::int64_t> library_add_playlist_entry(std::int64_t playlist_id, const std::string& title,
                                                       const std::string& artist, double duration,
                                                       const std::optional<std::string>& video_id,
                                                       const std::optional<std::int64_t>& linked_track_id);
// Copies the track's file into the playlist's folder ("Song.mp3", else "Song (2).mp3" up to
// 999) and stores the copy as a "playlist-file" track with the playlist's name as album.
// None when the track has no file, the file already lies directly in that folder, no name is
// free or the copy or its row cannot be made.
std::optional<std::int64_t> library_copy_track_to_playlist(std::int64_t playlist_id, const LibraryTrack& track);
void library_relink_entry(std::int64_t entry_id, std::int64_t track_id);
// Drops entries whose linked track is gone, and of several entries of one playlist linked to
// the same track keeps only the oldest.
void library_cleanup_playlist_entries();
void library_delete_playlist_rows(std::int64_t playlist_id);

// ---------------------------------------------------------------- front-end operations

// The trimmed name's playlist (an existing one is reused) and its folder.
Result<std::int64_t> create_playlist(const std::string& name);
// Removes the playlist with its entries. Unless its folder is the radio, recordings or
// converted folder, also the track rows of files in its folder, those files, and the folders
// left empty. The folder comes from the stored name; links are never followed and only files
// that are library rows of that folder are deleted.
void delete_playlist(std::int64_t playlist_id);
// Copies the track into the playlist's folder and links the copy (or the track itself when no
// copy is made); nothing when the playlist links the track already or the track is unknown.
void add_track_to_playlist(std::int64_t playlist_id, std::int64_t track_id);
void add_youtube_entry(std::int64_t playlist_id, const std::string& video_id, const std::string& title,
                       const std::string& artist, double duration);
// Deletes the entry; a "playlist-file" copy inside the playlist's folder that no entry links
// any more is deleted with its file.
void remove_entry(std::int64_t entry_id);
// Sort orders 0, 1, 2, ... in the given order; ids of other playlists are left alone.
void reorder_entries(std::int64_t playlist_id, const std::vector<std::int64_t>& ordered_ids);

}  // namespace wc::library
