/*
 * Decides whether a stream title is a song or something to pass over: the station's own name, an
 * advert, an empty placeholder, a marked line or an entry of the user's ignore list.
 * `title_is_skipped` joins the rules, and the first that applies settles the answer. Comparisons
 * work on lower-cased or normalised copies, and text is walked by code point through ICU, so
 * lengths and word boundaries hold for non-ASCII titles. Nothing is kept between calls except two
 * compiled patterns.
 */
#include "radio/classify.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <span>
#include <vector>

#include "core/white_space.hpp"
#include "core/unicode_text.hpp"

namespace wc::radio {

namespace {


// RE2's \s is ASCII only; this is the Unicode White_Space property (controls 9-13, U+0085
// and the separators).
#define WC_WHITE_SPACE "[\\t-\\r\\x{85}\\p{Z}]"

// RE2's \b only knows ASCII word characters, so the advert words are matched without it
// and their boundaries checked afterwards against Unicode word characters. The alternatives
// begin with different letters, so at most one of them can match at a given position.
constexpr int kAdvertGroup = 2;  // "advert" needs a boundary before it only
// Compiled on first use and then shared; a const RE2 may be used by several threads at once. Group
// numbers matter: `kAdvertGroup` points at the second one.
const RE2& ad_title_regex() {
  static const RE2 re("(?i)(werbung)|(advert)|(commercial)|(jingle)|(station" WC_WHITE_SPACE "?id)");
  return re;
}

// Matches the whole title, so "N/A", "unknown", "-" and blanks count as empty, while "Unknown
// Pleasures" does not.
const RE2& empty_title_regex() {
  static const RE2 re("(?i)^" WC_WHITE_SPACE "*(unknown|n/?a|-)?" WC_WHITE_SPACE "*$");
  return re;
}

#undef WC_WHITE_SPACE

// Reads the code point at `i` and moves past it; invalid bytes give a negative value.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
  // `i` must lie before the end of the text, as U8_NEXT reads a byte before it checks anything.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto at = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_NEXT(s, at, static_cast<std::int32_t>(text.size()), c);
  i = static_cast<std::size_t>(at);
  return c;
}

// Leaves the caller's `i` alone; it must be above 0, so that there is a byte to step back over.
UChar32 previous_code_point(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto at = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_PREV(s, 0, at, c);
  return c;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) next_code_point(text, i);
  return count;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Wider than letters and decimal digits: "²" and "½" count as well, through the other-number
// category.
bool is_alphanumeric(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// A word character as Unicode regular expressions define \w: letters and other alphabetic
// characters, marks, decimal digits, connector punctuation and the joiners.
bool is_word_character(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return true;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// The range check comes before the cast, which would otherwise cut U+012A down to 0x2A and take
// that letter for "*".
bool is_marker(UChar32 c) { return c >= 0 && c < 0x80 && std::string_view("*+#~=>").find(static_cast<char>(c)) != std::string_view::npos; }

// Pieces of `text` between runs of white space.
std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    if (is_white_space(next_code_point(text, i))) {
      if (at > start) words.push_back(text.substr(start, at - start));
      start = i;
    }
  }
  if (start < text.size()) words.push_back(text.substr(start));
  return words;
}

std::string join(std::span<const std::string_view> words) {
  std::string out;
  for (auto word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool advert_regex_finds(std::string_view text) {
  const RE2& re = ad_title_regex();
  // Group 0 is the whole match, followed by the five alternatives.
  constexpr int kGroups = 6;
  std::array<re2::StringPiece, kGroups> groups;
  std::size_t from = 0;
  while (from <= text.size() &&
         re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, groups.data(),
                  kGroups)) {
    auto begin = static_cast<std::size_t>(groups[0].data() - text.data());
    auto end = begin + groups[0].size();
    bool left = begin == 0 || !is_word_character(previous_code_point(text, begin));
    // "adverts" passes thanks to its group, while "Werbungen" fails because a letter follows
    // "werbung".
    bool right = groups[kAdvertGroup].data() != nullptr || end == text.size() ||
                 [&] { std::size_t i = end; return !is_word_character(next_code_point(text, i)); }();
    if (left && right) return true;
    // After a failed boundary check the search resumes one code point past the start of the match,
    // so a later word can still count and the loop always advances.
    from = begin;
    next_code_point(text, from);
  }
  return false;
}

bool meets_separator_rule(std::string_view title) {
  for (std::string_view separator : {" - ", " \u2013 ", " \u2014 "}) {
    auto at = title.find(separator);
    if (at == std::string_view::npos) continue;
    // Both sides need text: "Artist - Song" passes, "Artist - " does not. Only the first place of
    // each separator is examined.
    if (!is_blank(title.substr(0, at)) && !is_blank(title.substr(at + separator.size()))) return true;
  }
  return false;
}

// An entry with "*" is a whole-title pattern whose stars match anything; every other
// character stands for itself.
bool wildcard_matches(std::string_view lowered_title, std::string_view entry) {
  std::string pattern = "(?s)^";
  std::size_t start = 0;
  while (true) {
    auto star = entry.find('*', start);
    pattern += RE2::QuoteMeta(re2::StringPiece(entry.data() + start,
                                               (star == std::string_view::npos ? entry.size() : star) - start));
    if (star == std::string_view::npos) break;
    pattern += ".*";
    start = star + 1;
  }
  pattern += '$';
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(pattern, options);
  return re.ok() && RE2::PartialMatch(re2::StringPiece(lowered_title.data(), lowered_title.size()), re);
}

bool matches_ignore_list(std::string_view title, const std::vector<std::string>& entries) {
  std::string lowered = unicode_lower(title);
  for (const auto& raw : entries) {
    std::string entry = unicode_lower(trim_white_space(raw));
    // An empty entry would be found in every title and skip them all.
    if (entry.empty()) continue;
    // Without a star an entry may stand anywhere: "jazz" hits "Smooth Jazz", whereas "jazz*" hits
    // only titles that begin with it.
    bool hit = entry.find('*') == std::string::npos ? lowered.find(entry) != std::string::npos
                                                      : wildcard_matches(lowered, entry);
    if (hit) return true;
  }
  return false;
}

}  // namespace

bool title_is_skipped(std::string_view title, std::string_view station_name, const EngineSettings& options) {
  if (title_is_not_song(title, station_name)) return true;
  if (title_has_marker_prefix(title)) return true;
  if (options.songsNeedSeparator && !meets_separator_rule(title)) return true;
  return matches_ignore_list(title, options.ignoreTitles);
}

bool title_is_not_song(std::string_view title, std::string_view station_name) {
  std::string lowered_title = unicode_lower(title);
  std::string lowered_station = unicode_lower(station_name);
  // Also catches names too short for the next check, which ignores candidates of fewer than three
  // characters.
  if (lowered_title == lowered_station) return true;
  if (title_matches_station_name(title, station_name)) return true;

  // Only the station's first word of three or more characters counts, never a later one.
  for (auto word : white_space_words(lowered_station)) {
    if (code_point_count(word) < 3) continue;
    // For the station "Radio Nova", "Radio Nova live" is no song, but "Radiohead - Creep" is
    // spared by its separator.
    if (lowered_title.starts_with(word) && title.find(" - ") == std::string_view::npos) return true;
    break;
  }
  return title_is_advert_or_empty(title);
}

bool title_has_marker_prefix(std::string_view title) {
  std::size_t i = 0;
  UChar32 first = -1;
  while (i < title.size()) {
    first = next_code_point(title, i);
    if (!is_white_space(first)) break;
    // Cleared after each blank, so a title of nothing but blanks ends with -1 and is refused
    // below.
    first = -1;
  }
  if (first < 0 || i >= title.size()) return false;
  // Two markers in a row are needed: "** News" is marked, "*NSYNC - Bye Bye Bye" is not.
  return is_marker(first) && is_marker(next_code_point(title, i));
}

// Also compares the name without its first or its last word, as stations often add "Radio" or
// "FM": "Radio Nova FM" gives "radio nova fm", "nova fm" and "radio nova".
bool title_matches_station_name(std::string_view title, std::string_view station_name) {
  std::string name = normalize_title_words(station_name);
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start < name.size();) {
    auto blank = std::min(name.find(' ', start), name.size());
    words.push_back(std::string_view(name).substr(start, blank - start));
    start = blank + 1;
  }

  std::vector<std::string> candidates{name};
  if (words.size() >= 2) {
    candidates.push_back(join(std::span(words).subspan(1)));
    candidates.push_back(join(std::span(words).first(words.size() - 1)));
  }
  std::string normalized = normalize_title_words(title);
  for (const auto& candidate : candidates)
    if (code_point_count(candidate) >= 3 && candidate == normalized) return true;
  return false;
}

bool title_is_advert_or_empty(std::string_view title) {
  std::string_view text = trim_white_space(title);
  re2::StringPiece piece(text.data(), text.size());
  if (RE2::PartialMatch(piece, empty_title_regex())) return true;
  // A separator suggests artist and song, so "Artist - Commercial Break" is not taken for an
  // advert. The placeholder test comes earlier and is not affected.
  if (text.find(" - ") != std::string_view::npos) return false;
  return advert_regex_finds(text);
}

// Reduces a text to lower-case words joined by single blanks, so punctuation cannot hide a match:
// "AC/DC: Live!" becomes "ac dc live".
std::string normalize_title_words(std::string_view text) {
  std::string lowered = unicode_lower(text);
  std::string out;
  std::size_t piece = std::string::npos;  // start of the current run of alphanumerics
  auto close_piece = [&](std::size_t end) {
    if (piece == std::string::npos) return;
    if (!out.empty()) out += ' ';
    out.append(lowered, piece, end - piece);
    piece = std::string::npos;
  };
  for (std::size_t i = 0; i < lowered.size();) {
    std::size_t at = i;
    if (is_alphanumeric(next_code_point(lowered, i))) {
      if (piece == std::string::npos) piece = at;
    } else {
      close_piece(at);
    }
  }
  // A word that reaches the end of the text has no separator after it to close it.
  close_piece(lowered.size());
  return out;
}

}  // namespace wc::radio
