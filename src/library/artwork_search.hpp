#pragma once
// Finding a cover picture, with title, artist and album, for a track known only by its
// title and artist, through the iTunes Search API (base address from service_urls()).
// Titles from video sites and radio streams are cleaned first ("Artist - Title (Official
// Video)", channels ending in "VEVO"), and every result is checked against the cleaned words
// before its picture is taken. All calls block on the network; run them off the command thread.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wc::library {

struct ArtworkQuery {
  std::string artist;      // cleaned
  std::string base_title;  // without noise brackets, a leading artist part or a featuring tail
  std::vector<std::string> queries;  // at most four search terms, none empty, no two equal
  std::set<std::string> title_words;
  std::set<std::string> artist_words;
};

ArtworkQuery clean_artist_title(std::string_view title, std::string_view artist);

// Lower-case runs of two or more letters or digits (any script), without stop words.
std::set<std::string> artwork_word_set(std::string_view text);

// Every byte but ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);

struct ArtworkMatch {
  std::string title;
  std::string artist;
  std::string album;
  std::string picture_url;  // in the size asked for
};

enum class SearchOutcome {
  matched,
  no_match,     // the service answered every query, and nothing fitted
  unavailable,  // nothing fitted, but at least one query got no usable answer
};

struct ArtworkSearch {
  SearchOutcome outcome = SearchOutcome::unavailable;
  std::optional<ArtworkMatch> match;
};

// Up to four queries of five results each; the first result whose words fit ends the search.
// A blank title searches nothing (no_match).
ArtworkSearch search_artwork(std::string_view title, std::string_view artist, unsigned size);

inline std::optional<ArtworkMatch> itunes_artwork_lookup(std::string_view title, std::string_view artist,
                                                         unsigned size) {
  return search_artwork(title, artist, size).match;
}

enum class PictureOutcome {
  received,  // a JPEG or PNG picture
  missing,   // the server says there is no such picture (404, 410)
  failed,    // no answer, another status, too large, or not a picture (an HTML page, ...)
};

struct PictureDownload {
  PictureOutcome outcome = PictureOutcome::failed;
  std::string bytes;  // when received
};

// Pictures larger than this are refused rather than read on.
inline constexpr std::uint64_t kMaxPictureBytes = 8 * 1024 * 1024;

// Downloads a picture from an http or https address; nothing else is requested.
PictureDownload download_picture(std::string_view url);

struct ArtworkWithMetadata {
  std::string title;
  std::string artist;
  std::string album;
  std::string image;  // JPEG or PNG bytes
};

// The best match with its 600-pixel picture; none when nothing fits or the picture cannot be had.
std::optional<ArtworkWithMetadata> artwork_fetch_with_metadata(std::string_view title, std::string_view artist);

struct FirstResultArtwork {
  std::optional<std::string> album;
  std::optional<std::string> image;
};

// The first result of one plain search for "artist title", unchecked: for radio recordings
// when the checked search found nothing.
FirstResultArtwork artwork_first_result_lookup(std::string_view artist, std::string_view title);

}  // namespace wc::library
