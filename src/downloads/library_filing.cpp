/*
 * Builds library tracks from finished downloads and converted files, one path for each, and passes
 * stored ones to the library's add-or-update, whose answer is the row id.
 */
#include "downloads/library_filing.hpp"

#include "core/white_space.hpp"
#include "library/artwork_search.hpp"
#include "library/library.hpp"

namespace wc::downloads {

std::string_view site_album(ConverterSite site) { return site_display_name(site); }

std::int64_t file_audio_download(const DlItem& item, const std::filesystem::path& file, double duration) {
  std::string artist = item.channel;
  std::string title = item.title;
  if (item.site == ConverterSite::youtube) {
    auto cleaned = library::clean_artist_title(item.title, item.channel);
    // A title that cleaning leaves blank keeps its raw form, while the artist is taken from the
    // cleaning as it comes.
    if (!is_blank(cleaned.base_title)) title = cleaned.base_title;
    artist = cleaned.artist;
  }
  // The stem drops the extension, so "Song.mp3" gives the title "Song".
  if (is_blank(title)) title = file.stem().string();
  auto track = library::library_track_new(title, artist, std::string(site_album(item.site)), duration,
                                          library::kSourceLibrary, std::nullopt, file.string());
  return library::library_add_or_update_track(track);
}

library::LibraryTrack converted_track(const std::filesystem::path& file, double duration, bool is_video,
                                      const std::string& title, const std::string& artist) {
  auto track = library::library_track_new(title.empty() ? file.stem().string() : title, artist, "Konvertiert", duration,
                                          is_video ? library::kSourceConvertedVideo : library::kSourceLibrary,
                                          std::nullopt, file.string());
  // Only audio takes the stored row's id; a video keeps the one it was built with.
  if (!is_video) track.id = library::library_add_or_update_track(track);
  return track;
}

}  // namespace wc::downloads
