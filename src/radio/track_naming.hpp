#pragma once
// Where a finished track lands: artist and title from the stream title, the user's name and
// folder patterns, and the limits of file names (120 characters of name, 255 bytes per path
// component). Pure: nothing here touches the disk but the free-name search of a whole show.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wc::radio {

struct ArtistTitle {
  std::string artist;
  std::string title;
};
// "Artist - Title - Live" -> {"Artist", "Title - Live"}; without " - " the artist is empty and
// the title the whole text. Only the hyphen-minus between blanks separates.
ArtistTitle split_artist_title(std::string_view stream_title);

// Replaces, in this order, "%artist%", "%title%", "%streamtitle%", "%station%" (each value
// cleaned for a file name) and "%date%".
std::string expand_name_template(std::string_view pattern, std::string_view artist, std::string_view title,
                                 std::string_view stream_title, std::string_view station_name, std::string_view date);

struct SongNaming {
  std::optional<std::string> namePattern;    // the setting; none or blank: "%streamtitle%"
  std::optional<std::string> folderPattern;  // the setting; none or blank: no subfolders
  std::string artist;                        // after the online lookup
  std::string title;                         // after the online lookup
  std::string streamTitle;                   // as handed over
  std::string stationName;
  std::string date;  // "%Y-%m-%d", today
};

// The path of a song below `radio_dir`; never outside it, whatever the titles hold. The
// folders are not created, and the name is not made unique.
std::filesystem::path song_destination(const std::filesystem::path& radio_dir, const SongNaming& naming,
                                       std::string_view extension);

// The cleaned show title plus the extension, directly in `radio_dir`, numbered " (n)" when
// taken; none when every number is taken.
std::optional<std::filesystem::path> full_show_destination(const std::filesystem::path& radio_dir,
                                                           std::string_view title, std::string_view extension);

// At most `count` characters (not bytes) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace wc::radio
