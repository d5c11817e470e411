#pragma once
// A feed's bytes as UTF-8 text: byte-order marks and UTF-16 signatures first, then the
// encoding its XML declaration names (labels as the web reads them), else UTF-8. Malformed
// sequences become U+FFFD in every encoding.
#include <optional>
#include <string>
#include <string_view>

namespace wc::podcasts {

std::string decode_feed_text(std::string_view body);

// The encoding a feed's bytes are read with, and the length of the mark before the text.
struct FeedEncoding {
  std::string_view encoding;
  std::size_t skip = 0;
};
FeedEncoding detect_feed_encoding(std::string_view body);

// The body itself (after a byte-order mark) when decoding would not change it: valid UTF-8
// read as UTF-8. Saves copying a large feed.
std::optional<std::string_view> feed_text_in_place(std::string_view body);

// The canonical name of an encoding label ("latin1" -> "windows-1252"), letter case and
// surrounding blanks ignored; none for a label the web does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes with one named encoding (a canonical name as above).
std::string decode_with(std::string_view encoding, std::string_view bytes);

// UTF-8 with every malformed sequence (its maximal part) replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace wc::podcasts
