// Playlist rows, entries, playlist folders and the copies in them.
#include "library/playlists.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <unordered_map>

#include "core/clock.hpp"
#include "core/file_names.hpp"
#include "core/folders.hpp"
#include "core/white_space.hpp"
#include "library/codes.hpp"
#include "library/database.hpp"
#include "library/path_text.hpp"
#include "library/track_rows.hpp"

namespace fs = std::filesystem;

namespace wc::library {
namespace {

// Something (even a dangling link) is at the path.
bool occupied(const fs::path& path) {
  // symlink_status looks at the link itself, not its target. Only a definite not_found counts as
  // free, so a path whose status cannot be read is treated as occupied.
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Builds one entry from a joined row of library_playlist_entries. A required column that cannot be
// read drops the whole entry instead of filling in a default.
std::optional<PlaylistEntry> library_entry_from_row(const SqliteStatement& row) {
  auto id = int_column(row, "id");
  auto playlist_id = int_column(row, "playlist_id");
  auto title = text_column(row, "title");
  auto artist = text_column(row, "artist");
  auto duration = real_column(row, "duration");
  auto video_id = nullable_text_column(row, "youtube_video_id");
  auto sort_order = int_column(row, "sort_order");
  auto linked = nullable_int_column(row, "linked_track_id");
  // For the nullable columns the outer optional tells whether the column could be read and the
  // inner one whether it holds a value. An entry without a link therefore passes this test; only a
  // failed read stops here.
  if (!id || !playlist_id || !title || !artist || !duration || !video_id || !sort_order || !linked)
    return std::nullopt;
  PlaylistEntry entry{*id, *playlist_id, std::move(*title), std::move(*artist), *duration, std::move(*video_id),
                      *sort_order, *linked, std::nullopt};
  if (entry.linked_track_id) {
    // The LEFT JOIN leaves t_id null when the linked track's row no longer exists. Such an entry
    // is kept with its linked_track_id but without a track. If the row exists but cannot be read,
    // the entry is dropped.
    auto t_id = row.column_index("t_id");
    if (t_id && row.column_type(*t_id) != SqliteType::null) {
      entry.track = library_track_from_row(row, "t_");
      if (!entry.track) return std::nullopt;
    }
  }
  return entry;
}

// The radio, recordings and converted folders are never removed as playlist folders; letter
// case is ignored so that no spelling of their names reaches them.
bool protected_folder(const fs::path& folder) {
  for (const auto& special : {default_radio_dir(), recordings_dir(), converted_dir()})
    if (same_path_ignoring_case(folder, special)) return true;
  return false;
}

// True when no folder between `folder` and the file is a symbolic link.
bool reached_without_links(const fs::path& file, const fs::path& folder) {
  // Expects `file` to lie below `folder`; remove_playlist_files checks that first. For the file
  // "/m/P/a/b.mp3" and the folder "/m/P" the parts are "a" and "b.mp3".
  auto relative = file.lexically_normal().lexically_relative(folder.lexically_normal());
  fs::path at = folder;
  auto parts = std::vector<fs::path>(relative.begin(), relative.end());
  // The last part is the file itself and is not tested, so in the example only "/m/P/a" is looked
  // at. A folder that does not exist also gives false, since its type is not directory.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at /= parts[i];
    std::error_code ec;
    if (fs::symlink_status(at, ec).type() != fs::file_type::directory) return false;
  }
  return true;
}

// Deletes the folders below `folder`, and `folder` itself, that are empty; never enters links.
void remove_empty_folders(const fs::path& folder) {
  // The folders are collected before any is deleted, so the iterator never walks a tree that is
  // changing under it. An error while advancing ends the walk, and the folders found until then
  // are still tried.
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // symlink_status keeps links to directories out of the list, and the iterator does not follow
    // them by default.
    if (it->symlink_status(ec).type() == fs::file_type::directory) folders.push_back(it->path());
  }
  // A subfolder's path is longer than its parent's, so sorting by falling length deletes children
  // first. A parent holding nothing but empty folders is then empty itself when its turn comes.
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
  for (const auto& f : folders) fs::remove(f, ec);  // only empty folders go
  fs::remove(folder, ec);
}

// The rows of files in a playlist folder, those files, then the folders left empty. A folder
// that is a link, or files reached through a link, are left alone.
void remove_playlist_files(const fs::path& folder) {
  std::error_code ec;
  auto type = fs::symlink_status(folder, ec).type();
  bool exists = type != fs::file_type::not_found;
  // Anything but a real directory at the path stops the work before a row or file is touched,
  // including a status that could not be read.
  if (exists && type != fs::file_type::directory) return;

  std::vector<std::string> paths;
  for (const auto& track : library_list_tracks()) {
    if (!track.file_path) continue;
    fs::path file(*track.file_path);
    // path_inside also accepts the folder itself, which must not be taken for one of its files.
    if (!path_inside(file, folder) || same_path(file, folder)) continue;
    // When the folder is already gone there is nothing on disk to check, and the rows that point
    // into it are still removed.
    if (exists && !reached_without_links(file, folder)) continue;
    paths.push_back(*track.file_path);
  }
  {
    // library_list_tracks takes the library lock itself, so the paths are gathered before this
    // hold begins. The block ends the hold before the slower file deletions.
    auto hold = hold_library();
    if (hold.db) {
      for (const auto& path : paths) {
        auto statement = hold.db->prepare("DELETE FROM tracks WHERE file_path=?1");
        if (statement && statement->bind(1, path)) (void)statement->run();
      }
    }
  }
  if (!exists) return;
  // Only files that had a row in the track list are deleted. Other files stay, and they keep the
  // folders around them because those are not empty.
  for (const auto& path : paths) fs::remove(path, ec);
  remove_empty_folders(folder);
}

}  // namespace

// ---------------------------------------------------------------- records

nlohmann::ordered_json playlist_entry_json(const PlaylistEntry& entry) {
  nlohmann::ordered_json json;
  json["id"] = entry.id;
  json["playlistId"] = entry.playlist_id;
  json["title"] = entry.title;
  json["artist"] = entry.artist;
  // JSON has no form for NaN or infinity, so such a duration is written as null.
  json["duration"] = std::isfinite(entry.duration) ? nlohmann::ordered_json(entry.duration) : nullptr;
  json["youtubeVideoId"] = entry.youtube_video_id ? nlohmann::ordered_json(*entry.youtube_video_id) : nullptr;
  json["sortOrder"] = entry.sort_order;
  json["linkedTrackId"] = entry.linked_track_id ? nlohmann::ordered_json(*entry.linked_track_id) : nullptr;
  json["track"] = optional_track_to_json(entry.track);
  return json;
}

nlohmann::ordered_json playlist_json(const Playlist& playlist) {
  nlohmann::ordered_json json;
  json["id"] = playlist.id;
  json["name"] = playlist.name;
  json["dateCreated"] = playlist.date_created;
  auto entries = nlohmann::ordered_json::array();
  for (const auto& entry : playlist.entries) entries.push_back(playlist_entry_json(entry));
  json["entries"] = std::move(entries);
  return json;
}

std::optional<fs::path> playlist_folder(const std::string& name) {
  auto cleaned = clean_file_name(name);
  // An empty cleaned name would give the music output folder itself and ".." its parent. Since
  // delete_playlist clears out the folder this returns, such names must get none.
  if (cleaned.find_first_not_of('.') == std::string::npos) return std::nullopt;  // "", ".", ".." ...
  return music_output_dir() / cleaned;
}

// ---------------------------------------------------------------- database operations

std::vector<Playlist> library_list_playlists() {
  std::vector<Playlist> playlists;
  {
    // The hold is limited to this block because library_playlist_entries below takes the lock
    // itself. Entries are thus read after the list, one playlist at a time, and may reflect
    // changes made in between.
    auto hold = hold_library();
    if (!hold.db) return playlists;
    auto statement =
        hold.db->prepare("SELECT id, name, date_created FROM playlists ORDER BY date_created DESC, id DESC");
    if (!statement) return playlists;
    while (true) {
      auto row = statement->step();
      // An error and the end of the rows both stop the loop, so a failure midway returns the
      // playlists read so far.
      if (!row || !*row) break;
      // SQLite can store a value of another type than the column declares, so the types are
      // checked per row and a row that does not fit is skipped.
      if (statement->column_type(0) != SqliteType::integer || statement->column_type(1) != SqliteType::text ||
          statement->column_type(2) != SqliteType::integer)
        continue;
      auto name = statement->column_text(1);
      if (!is_valid_utf8(name)) continue;
      playlists.push_back(Playlist{statement->column_int64(0), std::move(name), statement->column_int64(2), {}});
    }
  }
  for (auto& playlist : playlists) playlist.entries = library_playlist_entries(playlist.id);
  return playlists;
}

std::vector<PlaylistEntry> library_playlist_entries(std::int64_t playlist_id) {
  // Both tables have columns such as id, title and duration, so the track's are renamed with "t_",
  // the prefix library_entry_from_row passes on. The LEFT JOIN keeps entries without a track, and
  // the id settles the order of equal sort_order values.
  constexpr const char* sql =
      "SELECT e.id, e.playlist_id, e.title, e.artist, e.duration, e.youtube_video_id, e.sort_order, "
      "e.linked_track_id, t.id AS t_id, t.title AS t_title, t.artist AS t_artist, t.album AS t_album, "
      "t.duration AS t_duration, t.date_added AS t_date_added, t.is_favorite AS t_is_favorite, t.genre AS t_genre, "
      "t.play_count AS t_play_count, t.source AS t_source, t.station AS t_station, t.file_path AS t_file_path "
      "FROM playlist_entries e LEFT JOIN tracks t ON t.id = e.linked_track_id WHERE e.playlist_id = ?1 "
      "ORDER BY e.sort_order ASC, e.id ASC";
  std::vector<PlaylistEntry> entries;
  auto hold = hold_library();
  if (!hold.db) return entries;
  auto statement = hold.db->prepare(sql);
  if (!statement || !statement->bind(1, playlist_id)) return entries;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    // An entry that cannot be read is left out and the rest of the list still comes back.
    if (auto entry = library_entry_from_row(*statement)) entries.push_back(std::move(*entry));
  }
  return entries;
}

// Looks the name up, inserts it if that finds nothing, and looks again if the insert fails. The
// name is matched as given; create_playlist trims it beforehand.
std::optional<std::int64_t> library_get_or_create_playlist(const std::string& name) {
  // Each call takes and releases the lock by itself, which is why the insert below has a hold of
  // its own.
  auto find = [&]() -> std::optional<std::int64_t> {
    auto hold = hold_library();
    if (!hold.db) return std::nullopt;
    auto statement = hold.db->prepare("SELECT id, name, date_created FROM playlists WHERE name = ?1");
    if (!statement || !statement->bind(1, name)) return std::nullopt;
    auto row = statement->step();
    if (!row || !*row || statement->column_type(0) != SqliteType::integer) return std::nullopt;
    return statement->column_int64(0);
  };
  if (auto id = find()) return id;
  {
    auto hold = hold_library();
    if (!hold.db) return std::nullopt;
    auto insert = hold.db->prepare("INSERT INTO playlists (name, date_created) VALUES (?1, ?2)");
    // changes() and last_insert_rowid() describe the connection's latest insert, so they must be
    // read within the same hold as the insert.
    if (insert && insert->bind_all(name, system_clock().unix_seconds()) && insert->run() && hold.db->changes() == 1)
      return hold.db->last_insert_rowid();
  }
  // Another thread may have stored the same name between the lookup and the insert.
  return find();
}

// Gives none alike for an unknown id, a database error and a name that cannot be read.
std::optional<std::string> library_playlist_name(std::int64_t playlist_id) {
  auto hold = hold_library();
  if (!hold.db) return std::nullopt;
  auto statement = hold.db->prepare("SELECT name FROM playlists WHERE id = ?1");
  if (!statement || !statement->bind(1, playlist_id)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return text_column(*statement, "name");
}

// A database error answers false as well, so callers cannot tell it from a track that is not in
// the playlist.
bool library_playlist_has_track(std::int64_t playlist_id, std::int64_t track_id) {
  auto hold = hold_library();
  if (!hold.db) return false;
  auto statement =
      hold.db->prepare("SELECT 1 FROM playlist_entries WHERE playlist_id=?1 AND linked_track_id=?2 LIMIT 1");
  if (!statement || !statement->bind_all(playlist_id, track_id)) return false;
  auto row = statement->step();
  return row && *row;
}

std::optional<std::int64_t> library_add_playlist_entry(std::int64_t playlist_id, const std::string& title,
                                                       const std::string& artist, double duration,
                                                       const std::optional<std::string>& video_id,
                                                       const std::optional<std::int64_t>& linked_track_id) {
  // One hold covers both finding the next position and inserting, so two threads adding to the
  // same playlist cannot get the same sort_order.
  auto hold = hold_library();
  if (!hold.db) return std::nullopt;
  std::int64_t sort_order = 0;
  // New entries go to the end: with positions 0, 1 and 4 the next is 5. In an empty playlist MAX
  // is NULL, NULL + 1 stays NULL, and COALESCE turns it into 0.
  if (auto next =
          hold.db->prepare("SELECT COALESCE(MAX(sort_order) + 1, 0) FROM playlist_entries WHERE playlist_id=?1");
      next && next->bind(1, playlist_id)) {
    if (auto row = next->step(); row && *row && next->column_type(0) == SqliteType::integer)
      sort_order = next->column_int64(0);
  }
  auto insert = hold.db->prepare(
      "INSERT INTO playlist_entries (playlist_id, title, artist, duration, youtube_video_id, sort_order, "
      "linked_track_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (insert && insert->bind_all(playlist_id, title, artist, duration, video_id, sort_order, linked_track_id) &&
      insert->run() && hold.db->changes() == 1)
    return hold.db->last_insert_rowid();
  return std::nullopt;
}

// Copies the track's file into the playlist's folder and stores a row for the copy. Answers the
// copy's row id, or none when no copy was made; add_track_to_playlist then links the given track
// instead.
std::optional<std::int64_t> library_copy_track_to_playlist(std::int64_t playlist_id, const LibraryTrack& track) {
  if (!track.file_path) return std::nullopt;
  fs::path source(*track.file_path);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return std::nullopt;
  auto name = library_playlist_name(playlist_id);
  if (!name) return std::nullopt;
  auto folder = playlist_folder(*name);
  if (!folder) return std::nullopt;
  fs::create_directories(*folder, ec);
  if (ec || !fs::is_directory(*folder, ec)) return std::nullopt;
  // A file that already lies directly in the playlist's folder needs no second copy.
  if (same_path(source.parent_path(), *folder)) return std::nullopt;

  auto stem = source.stem().string();
  if (stem.empty()) return std::nullopt;
  auto extension = source.extension().string();  // with its dot, or empty
  std::optional<fs::path> target;
  // Tries "Song.mp3", then "Song (2).mp3", "Song (3).mp3" and so on up to "Song (999).mp3". If all
  // are occupied, nothing is copied.
  for (int n = 1; n <= 999 && !target; ++n) {
    auto candidate = *folder / (n == 1 ? stem + extension : stem + " (" + std::to_string(n) + ")" + extension);
    if (!occupied(candidate)) target = candidate;
  }
  // With copy_options::none an existing target is an error, so a file that appeared after the
  // occupied() test is not overwritten.
  if (!target || !fs::copy_file(source, *target, fs::copy_options::none, ec) || ec) return std::nullopt;

  // The copy is filed under the playlist's name as its album. library_track_new leaves the genre
  // empty, so it is carried over separately; play count and favourite flag start afresh.
  auto copy = library_track_new(track.title, track.artist, *name, track.duration, kSourcePlaylistFile, std::nullopt,
                                target->string());
  copy.genre = track.genre;
  auto id = library_insert_track(copy);
  if (id == 0) {
    fs::remove(*target, ec);  // no row would ever own this file
    return std::nullopt;
  }
  return id;
}

// Points an existing entry at another track; its own title, artist and position stay as they are.
void library_relink_entry(std::int64_t entry_id, std::int64_t track_id) {
  auto hold = hold_library();
  if (!hold.db) return;
  auto statement = hold.db->prepare("UPDATE playlist_entries SET linked_track_id=?1 WHERE id=?2");
  if (statement && statement->bind_all(track_id, entry_id)) (void)statement->run();
}

// The first statement drops entries whose track row is gone; entries that never had a link are
// spared. The second keeps the lowest id among entries of one playlist that link the same track.
// An unlinked entry with id 5 is grouped under -5, a group of its own, so unlinked entries never
// count as duplicates of each other.
void library_cleanup_playlist_entries() {
  auto hold = hold_library();
  if (!hold.db) return;
  (void)hold.db->exec(
      "DELETE FROM playlist_entries WHERE linked_track_id IS NOT NULL "
      "AND linked_track_id NOT IN (SELECT id FROM tracks);");
  (void)hold.db->exec(
      "DELETE FROM playlist_entries WHERE id NOT IN (SELECT MIN(id) FROM playlist_entries "
      "GROUP BY playlist_id, COALESCE(linked_track_id, -id));");
}

void library_delete_playlist_rows(std::int64_t playlist_id) {
  auto hold = hold_library();
  if (!hold.db) return;
  // The entries go first, then the playlist row their playlist_id refers to.
  for (const char* sql : {"DELETE FROM playlist_entries WHERE playlist_id=?1", "DELETE FROM playlists WHERE id=?1"}) {
    auto statement = hold.db->prepare(sql);
    if (statement && statement->bind(1, playlist_id)) (void)statement->run();
  }
}

// ---------------------------------------------------------------- front-end operations

Result<std::int64_t> create_playlist(const std::string& name) {
  std::string trimmed(trim_white_space(name));
  // The folder follows the stored name, as everywhere else that derives it.
  auto folder = playlist_folder(trimmed);
  // A name with no usable folder is refused before anything is stored, and the error carries the
  // name as the caller gave it.
  if (!folder) return fail(codes::kPlaylistNameInvalid, name);
  // A name that is already stored gives the existing playlist's id, so creating the same playlist
  // twice is no error.
  auto id = library_get_or_create_playlist(trimmed);
  if (!id) return fail(codes::kPlaylistSaveFailed, trimmed);
  std::error_code ec;
  // A failure here is ignored because library_copy_track_to_playlist creates the folder again when
  // it needs it.
  fs::create_directories(*folder, ec);
  return *id;
}

void delete_playlist(std::int64_t playlist_id) {
  // The caller's name is not trusted: the folder comes from the stored one.
  if (auto name = library_playlist_name(playlist_id)) {
    // The files go before the rows, since the folder can only be derived while the playlist's name
    // is still stored. Playlists named like one of the protected folders lose their rows but no
    // files.
    if (auto folder = playlist_folder(*name); folder && !protected_folder(*folder)) remove_playlist_files(*folder);
  }
  // Runs even when the name could not be read or gives no folder.
  library_delete_playlist_rows(playlist_id);
}

void add_track_to_playlist(std::int64_t playlist_id, std::int64_t track_id) {
  if (library_playlist_has_track(playlist_id, track_id)) return;
  auto track = library_track_by_id(track_id);
  if (!track) return;
  // When a copy was made, the entry links the copy's row, not the given track, so the playlist
  // does not depend on the file elsewhere.
  if (auto copy = library_copy_track_to_playlist(playlist_id, *track)) {
    // library_insert_track answers an existing row's id when the path is already taken, for
    // example by a row whose file had vanished. That row may already be linked in this playlist.
    if (!library_playlist_has_track(playlist_id, *copy))
      library_add_playlist_entry(playlist_id, track->title, track->artist, track->duration, std::nullopt, *copy);
    return;
  }
  // Reached when no copy was made, such as for a track without a file or one already in the
  // folder.
  library_add_playlist_entry(playlist_id, track->title, track->artist, track->duration, std::nullopt, track->id);
}

void add_youtube_entry(std::int64_t playlist_id, const std::string& video_id, const std::string& title,
                       const std::string& artist, double duration) {
  library_add_playlist_entry(playlist_id, title, artist, duration, video_id, std::nullopt);
}

// Deletes the entry and, if it was the last link to a playlist copy, that copy's file and row too.
// The steps use separate holds because the functions called at the end take the lock themselves.
void remove_entry(std::int64_t entry_id) {
  std::optional<std::int64_t> playlist_id;
  std::optional<std::int64_t> linked;
  std::int64_t remaining = 0;
  {
    auto hold = hold_library();
    if (!hold.db) return;
    if (auto read = hold.db->prepare("SELECT playlist_id, linked_track_id FROM playlist_entries WHERE id = ?1");
        read && read->bind(1, entry_id)) {
      // Playlist and link must be read before the deletion, as only the entry's row holds them.
      if (auto row = read->step(); row && *row) {
        playlist_id = int_column(*read, "playlist_id");
        if (auto link = nullable_int_column(*read, "linked_track_id")) linked = *link;
      }
    }
  }
  {
    auto hold = hold_library();
    if (!hold.db) return;
    auto remove = hold.db->prepare("DELETE FROM playlist_entries WHERE id=?1");
    if (remove && remove->bind(1, entry_id)) (void)remove->run();
  }
  if (!linked) return;
  {
    auto hold = hold_library();
    if (!hold.db) return;
    // Counts across all playlists, so a copy that another playlist still links is kept.
    auto count = hold.db->prepare("SELECT COUNT(*) FROM playlist_entries WHERE linked_track_id = ?1");
    if (count && count->bind(1, *linked)) {
      if (auto row = count->step(); row && *row) remaining = count->column_int64(0);
    }
  }
  if (remaining != 0) return;
  auto track = library_track_by_id(*linked);
  // Only copies made for playlists are cleaned up; a library track linked directly keeps its file
  // and row.
  if (!track || track->source != kSourcePlaylistFile || !track->file_path || !playlist_id) return;
  auto name = library_playlist_name(*playlist_id);
  auto folder = name ? playlist_folder(*name) : std::nullopt;
  // The copy must lie in the folder of the playlist the entry was in. A copy in playlist A's
  // folder whose last link is removed from playlist B keeps both file and row.
  if (!folder || !path_inside(*track->file_path, *folder)) return;
  std::error_code ec;
  fs::remove(*track->file_path, ec);
  library_delete_track_row(track->id);
}

void reorder_entries(std::int64_t playlist_id, const std::vector<std::int64_t>& ordered_ids) {
  auto hold = hold_library();
  if (!hold.db) return;
  // Only the playlist's own entries can change, each to the last position that names it: the
  // same outcome as one update per id, in work bounded by the playlist, not by the list sent.
  std::unordered_map<std::int64_t, std::int64_t> position;
  if (auto entries = hold.db->prepare("SELECT id FROM playlist_entries WHERE playlist_id=?1");
      entries && entries->bind(1, playlist_id)) {
    // -1 marks an entry that the sent list has not named yet.
    for (auto row = entries->step(); row && *row; row = entries->step()) position.emplace(entries->column_int64(0), -1);
  }
  // Later mentions overwrite earlier ones: for the ids 7, 9, 7 entry 9 gets position 1 and entry 7
  // gets 2. Ids that are not in this playlist are passed over.
  for (std::size_t i = 0; i < ordered_ids.size(); ++i) {
    if (auto it = position.find(ordered_ids[i]); it != position.end()) it->second = static_cast<std::int64_t>(i);
  }
  auto update = hold.db->prepare("UPDATE playlist_entries SET sort_order=?1 WHERE id=?2 AND playlist_id=?3");
  if (!update) return;
  // One transaction spares a commit per update. If BEGIN fails, the updates still run, each
  // committed by itself, and the COMMIT below is skipped.
  const bool batched = hold.db->exec("BEGIN").has_value();
  for (const auto& [id, at] : position) {
    // Entries the list did not name keep their old sort_order, which may equal a new one; the
    // listing then orders them by id.
    if (at < 0) continue;
    (void)update->reset();  // a failed run is dropped, as each update's failure is
    if (update->bind_all(at, id, playlist_id)) (void)update->run();
  }
  if (batched) (void)hold.db->exec("COMMIT");
}

}  // namespace wc::library
