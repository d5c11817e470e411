/*
 * Saves edited tags to both a track's row and its audio file. Each save first looks the row up by
 * id and goes on only when its stored path is the one the caller named. The three-field save then
 * updates the row before the file, the full save the file before the row. The store's find and
 * update_text must be set; release_source and update_genre are optional.
 */
#include "library/tag_saving.hpp"

#include <filesystem>

#include "library/codes.hpp"
#include "library/tag_writer.hpp"
#include "library/text_forms.hpp"

namespace wc::library {
namespace {

// The file of the row, when it is the one the caller named.
Result<std::filesystem::path> stored_file(const TrackStore& store, std::int64_t id, const std::string& file_path) {
  auto row = store.find(id);
  if (!row) return fail(codes::kTrackNotFound);
  if (!row->file_path) return fail(codes::kTrackNoFile);
  // Compared as text, so another spelling of the same path is refused too.
  if (*row->file_path != file_path) return fail(codes::kTrackPathMismatch);
  return std::filesystem::path(*row->file_path);
}

void release(const TrackStore& store, const std::filesystem::path& path) {
  if (store.release_source) store.release_source(path);
}

}  // namespace

Status save_track_tags(const TrackStore& store, std::int64_t id, const std::string& file_path,
                       const std::string& title, const std::string& artist, const std::string& album) {
  auto path = stored_file(store, id, file_path);
  if (!path) return std::unexpected(path.error());
  store.update_text(id, title, artist, album);
  release(store, *path);
  return write_tags_with_cover(*path, title, artist, album);
}

Status save_all_track_tags(const TrackStore& store, std::int64_t id, const std::string& file_path,
                           const TagSet& tags) {
  auto path = stored_file(store, id, file_path);
  if (!path) return std::unexpected(path.error());
  release(store, *path);
  // A failed write returns before the row is touched, so the row keeps its old text.
  if (auto written = write_all_tags(*path, tags); !written) return written;
  store.update_text(id, trimmed(tags.title), trimmed(tags.artist), trimmed(tags.album));
  if (store.update_genre) store.update_genre(id, trimmed(tags.genre));
  return {};
}

}  // namespace wc::library
