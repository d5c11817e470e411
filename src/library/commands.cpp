// Handlers of the music library's track, scan and playlist commands: thin adapters from the
// decoded arguments to the library's own operations. None of them sends an event.
#include "commands/library.hpp"

#include <nlohmann/json.hpp>

#include "library/library.hpp"
#include "library/playlists.hpp"
#include "library/scan.hpp"
#include "library/track_files.hpp"

namespace wc::library::commands {

shell::Reply library_tracks(const LibraryServices&) {
  auto json = nlohmann::ordered_json::array();
  for (const auto& track : library_list_tracks()) json.push_back(write_library_track_json(track));
  return json;
}

shell::Reply track_by_id(const LibraryServices&, const TrackByIdArgs& args) {
  return optional_track_to_json(library_track_by_id(args.id));
}

shell::Reply library_scan(const LibraryServices&) { return write_library_scan_result(library_scan_task()); }

shell::Reply delete_track(const LibraryServices& context, const DeleteTrackArgs& args) {
  library::delete_track(args.id, args.with_file, context.release_source);
  return nullptr;
}

shell::Reply rename_track(const LibraryServices& context, const RenameTrackArgs& args) {
  return optional_track_to_json(library::rename_track(args.id, args.new_title, context.release_source));
}

shell::Reply set_favorite(const LibraryServices&, const SetFavoriteArgs& args) {
  library_set_favorite(args.id, args.favorite);
  return nullptr;
}

shell::Reply bump_play_count(const LibraryServices&, const BumpPlayCountArgs& args) {
  library_bump_play_count(args.id);
  return nullptr;
}

shell::Reply library_playlists(const LibraryServices&) {
  auto json = nlohmann::ordered_json::array();
  for (const auto& playlist : library_list_playlists()) json.push_back(playlist_json(playlist));
  return json;
}

shell::Reply create_playlist(const LibraryServices&, const CreatePlaylistArgs& args) {
  auto id = library::create_playlist(args.name);
  if (!id) return std::unexpected(id.error());
  return *id;
}

shell::Reply delete_playlist(const LibraryServices&, const DeletePlaylistArgs& args) {
  // The name argument is not used: the folder to remove comes from the stored name.
  library::delete_playlist(args.id);
  return nullptr;
}

shell::Reply add_track_to_playlist(const LibraryServices&, const AddTrackToPlaylistArgs& args) {
  library::add_track_to_playlist(args.playlist_id, args.track_id);
  return nullptr;
}

shell::Reply add_youtube_entry(const LibraryServices&, const AddYoutubeEntryArgs& args) {
  library::add_youtube_entry(args.playlist_id, args.video_id, args.title, args.artist, args.duration);
  return nullptr;
}

shell::Reply remove_entry(const LibraryServices&, const RemoveEntryArgs& args) {
  library::remove_entry(args.entry_id);
  return nullptr;
}

shell::Reply reorder_entries(const LibraryServices&, const ReorderEntriesArgs& args) {
  library::reorder_entries(args.playlist_id, args.ordered_ids);
  return nullptr;
}

}  // namespace wc::library::commands
