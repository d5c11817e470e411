/*
 * Looks a track up online by its stored title and artist, rewrites the file's tags and picture,
 * and only then updates the row, so the file and the row change in that order.
 */
#include "library/metadata_refresh.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/white_space.hpp"
#include "library/artwork_search.hpp"
#include "library/codes.hpp"
#include "library/tag_writer.hpp"

namespace wc::library {
namespace {

// The match's text, trimmed, or what the row had when the match has none.
std::string replaced_unless_blank(std::string_view found, const std::string& kept) {
  auto text = trim_white_space(found);
  return text.empty() ? kept : std::string(text);
}

}  // namespace

Result<nlohmann::ordered_json> refresh_metadata(const TrackStore& store, std::int64_t id) {
  auto row = store.find(id);
  if (!row) return fail(codes::kTrackNotFound);
  if (!row->file_path) return fail(codes::kTrackNoFile);

  auto found = artwork_fetch_with_metadata(row->title, row->artist);
  if (!found) return fail(codes::kNoMatch);

  const auto title = replaced_unless_blank(found->title, row->title);
  const auto artist = replaced_unless_blank(found->artist, row->artist);
  // Copies in playlist folders stay filed under their playlist's album.
  const auto album = row->source == kPlaylistFileSource ? row->album : replaced_unless_blank(found->album, row->album);

  const std::filesystem::path path(*row->file_path);
  // The hook may be unset. It has to run before the rewrite below touches the file.
  if (store.release_source) store.release_source(path);
  // A failed rewrite returns here, before update_text, so the row keeps its old text.
  if (auto written = write_tags_with_cover(path, title, artist, album, found->image); !written)
    return std::unexpected(written.error());

  store.update_text(id, title, artist, album);
  // The row is read again because it may have been deleted during the search or the rewrite.
  auto stored = store.find(id);
  if (!stored) return fail(codes::kTrackNotFound);
  return stored->json;
}

}  // namespace wc::library
