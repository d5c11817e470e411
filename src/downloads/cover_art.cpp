/*
 * Finds one cover picture and writes it into the file together with the text tags. embed_cover_art
 * gets the bytes from pick_cover_picture, tries the write with them, and falls back to a write
 * without a cover.
 */
#include "downloads/cover_art.hpp"

#include <spdlog/spdlog.h>

#include "core/tools.hpp"
#include "library/artwork_search.hpp"
#include "library/tag_writer.hpp"

namespace wc::downloads {
namespace {

std::optional<std::string> picture_at(std::string_view url) {
  auto picture = library::download_picture(url);
  if (picture.outcome != library::PictureOutcome::received) return std::nullopt;
  return std::move(picture.bytes);
}

constexpr unsigned kCoverPixels = 600;

}  // namespace

std::optional<std::string> pick_cover_picture(const std::optional<std::string>& site_picture_url,
                                              const std::optional<std::string>& catalogue_url, std::string_view title,
                                              std::string_view artist) {
  // A failed download here falls through to the next source. An empty address counts as absent,
  // for the catalogue address too.
  if (site_picture_url && !site_picture_url->empty())
    if (auto bytes = picture_at(*site_picture_url)) return bytes;
  if (catalogue_url && !catalogue_url->empty()) return picture_at(*catalogue_url);
  auto match = library::itunes_artwork_lookup(title, artist, kCoverPixels);
  if (!match || match->picture_url.empty()) return std::nullopt;
  return picture_at(match->picture_url);
}

void embed_cover_art(const std::filesystem::path& file, std::string_view title, std::string_view artist,
                     std::string_view album, const std::optional<std::string>& catalogue_url,
                     const std::optional<std::string>& site_picture_url) {
  // Checked before the cover is picked, so no picture is fetched that could not be written.
  if (!ffmpeg_path()) return;
  auto cover = pick_cover_picture(site_picture_url, catalogue_url, title, artist);
  // The plain write below serves both a missing picture and a failed write with one; only the
  // latter is logged.
  if (cover && library::write_tags_with_cover(file, title, artist, album, *cover)) return;
  if (cover) spdlog::info("The cover of {} could not be written; tagging without it", file.string());
  (void)library::write_tags_with_cover(file, title, artist, album);
}

}  // namespace wc::downloads
