// Handlers of the music library's track, scan and playlist commands: thin adapters from the
// decoded arguments to the library's own operations. None of them sends an event.
#include "commands/library.hpp"

#include <nlohmann/json.hpp>

#include "library/database.hpp"
#include "library/library.hpp"
#include "library/playlists.hpp"
#include "library/scan.hpp"
#include "library/track_files.hpp"

namespace wc::library::commands {
namespace {

// Every command here needs library.sqlite; while it cannot be opened they say so instead of
// answering an empty library or a change that was never made.
template <class Work>
auto with_library(Work&& work) -> decltype(work()) {
  if (auto usable = library_usable(); !usable) return std::unexpected(usable.error());
  return work();
}

}  // namespace

// Written as text row by row: a library of tens of thousands of tracks is answered without
// building a JSON value per track first.
wc::Result<shell::JsonText> library_tracks(const LibraryServices&) {
  return with_library([&]() -> wc::Result<shell::JsonText> { return shell::JsonText{library_list_tracks_json()}; });
}

shell::Reply track_by_id(const LibraryServices&, const TrackByIdArgs& args) {
  return with_library([&]() -> shell::Reply {
    return optional_track_to_json(library_track_by_id(args.id));
  });
}

shell::Reply library_scan(const LibraryServices&) {
  return with_library([&]() -> shell::Reply {
    return write_library_scan_result(library_scan_task());
  });
}

shell::Reply delete_track(const LibraryServices& context, const DeleteTrackArgs& args) {
  return with_library([&]() -> shell::Reply {
    library::delete_track(args.id, args.with_file, context.release_source);
    return nullptr;
  });
}

shell::Reply rename_track(const LibraryServices& context, const RenameTrackArgs& args) {
  return with_library([&]() -> shell::Reply {
    return optional_track_to_json(library::rename_track(args.id, args.new_title, context.release_source));
  });
}

shell::Reply set_favorite(const LibraryServices&, const SetFavoriteArgs& args) {
  return with_library([&]() -> shell::Reply {
    library_set_favorite(args.id, args.favorite);
    return nullptr;
  });
}

shell::Reply bump_play_count(const LibraryServices&, const BumpPlayCountArgs& args) {
  return with_library([&]() -> shell::Reply {
    library_bump_play_count(args.id);
    return nullptr;
  });
}

shell::Reply library_playlists(const LibraryServices&) {
  return with_library([&]() -> shell::Reply {
    auto json = nlohmann::ordered_json::array();
    for (const auto& playlist : library_list_playlists()) json.push_back(playlist_json(playlist));
    return json;
  });
}

shell::Reply create_playlist(const LibraryServices&, const CreatePlaylistArgs& args) {
  return with_library([&]() -> shell::Reply {
    auto id = library::create_playlist(args.name);
    if (!id) return std::unexpected(id.error());
    return *id;
  });
}

shell::Reply delete_playlist(const LibraryServices&, const DeletePlaylistArgs& args) {
  return with_library([&]() -> shell::Reply {
    // The name argument is not used: the folder to remove comes from the stored name.
    library::delete_playlist(args.id);
    return nullptr;
  });
}

shell::Reply add_track_to_playlist(const LibraryServices&, const AddTrackToPlaylistArgs& args) {
  return with_library([&]() -> shell::Reply {
    library::add_track_to_playlist(args.playlist_id, args.track_id);
    return nullptr;
  });
}

shell::Reply add_youtube_entry(const LibraryServices&, const AddYoutubeEntryArgs& args) {
  return with_library([&]() -> shell::Reply {
    library::add_youtube_entry(args.playlist_id, args.video_id, args.title, args.artist, args.duration);
    return nullptr;
  });
}

shell::Reply remove_entry(const LibraryServices&, const RemoveEntryArgs& args) {
  return with_library([&]() -> shell::Reply {
    library::remove_entry(args.entry_id);
    return nullptr;
  });
}

shell::Reply reorder_entries(const LibraryServices&, const ReorderEntriesArgs& args) {
  return with_library([&]() -> shell::Reply {
    library::reorder_entries(args.playlist_id, args.ordered_ids);
    return nullptr;
  });
}

}  // namespace wc::library::commands
