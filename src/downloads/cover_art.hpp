#pragma once
// Title, artist, album and a front cover written into a downloaded MP3. The picture comes from
// the other site's thumbnail, the catalogue artwork already found for the track, or a fresh
// catalogue search; only a JPEG or PNG answered with 2xx and within the picture size cap is
// taken, and a cover that still fails leaves the tags written without it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wc::downloads {

// The cover bytes, first match wins: the site picture (when it is a picture), else the
// catalogue address (a failure there gives none; the search is not asked), else the search.
std::optional<std::string> pick_cover_picture(const std::optional<std::string>& site_picture_url,
                                              const std::optional<std::string>& catalogue_url, std::string_view title,
                                              std::string_view artist);

// Rewrites the file's tags (the values as given, also when empty) with the picked cover.
// Silent: without FFmpeg nothing happens, and a failed rewrite keeps the file as it was.
void embed_cover_art(const std::filesystem::path& file, std::string_view title, std::string_view artist,
                     std::string_view album, const std::optional<std::string>& catalogue_url,
                     const std::optional<std::string>& site_picture_url);

}  // namespace wc::downloads
