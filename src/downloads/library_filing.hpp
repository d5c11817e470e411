#pragma once
// A finished audio download as a library track.
#include <cstdint>
#include <filesystem>

#include "downloads/items.hpp"
#include "library/library.hpp"

namespace wc::downloads {

// The site's album name: "YouTube", "SoundCloud", "Bandcamp", "Vimeo", "Mixcloud".
std::string_view site_album(ConverterSite site);

// Stores the file through the library's add-or-update: artist and title cleaned from a YouTube
// title and channel (else the channel and title as they are), the file name when the title is
// blank. Answers the row id, 0 when nothing was stored.
std::int64_t file_audio_download(const DlItem& item, const std::filesystem::path& file, double duration);

// A converted file as a track with album "Konvertiert", titled `title` (the file name when that
// is empty): audio is stored (the id filled in), video only described.
library::LibraryTrack converted_track(const std::filesystem::path& file, double duration, bool is_video,
                                      const std::string& title = {}, const std::string& artist = {});

}  // namespace wc::downloads
