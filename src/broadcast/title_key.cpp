/*
 * Splits a raw stream title into artist and title, and folds text into keys for comparison. Both
 * paths decode UTF-8 to UTF-32 first, so tests and tables see whole code points, and encode again
 * only for the result. Splitting tries the quoted form, then the separators in a fixed order, then
 * gives the whole text as title. Folding depends on its order: lower case, letter table, brackets,
 * guest tail, and last the word pass, which drops the punctuation that the bracket step still
 * needs to see.
 */
#include "broadcast/title_key.hpp"

#include <array>
#include <utility>

#include "core/unicode_text.hpp"

namespace wc::broadcast {
namespace {

bool is_white(char32_t c) {
  return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string_view trim(std::u32string_view text) {
  while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
  return text;
}

bool starts_with_word(std::u32string_view text, std::size_t at, std::u32string_view word) {
  return text.substr(at, word.size()) == word;
}

// The `"Title" von Artist` form: the first closing mark after which blanks, "von" or "by",
// blanks and a non-empty rest follow.
bool split_quoted(std::u32string_view t, TitleParts& out) {
  // Expects trimmed text: the opening mark must be the very first character.
  if (t.empty()) return false;
  const char32_t open = t.front();
  if (open != U'"' && open != U'\u201E' && open != U'\u201C' && open != U'\u00BB') return false;
  // Starting at 2 leaves at least one character between the marks. A mark that fails a test below
  // is taken as part of the title: in `"A "B" C" von X` the marks at 3 and 5 are passed over, the
  // one at 8 fits, and the title is `A "B" C`.
  for (std::size_t close = 2; close < t.size(); ++close) {
    const char32_t c = t[close];
    // The closing mark need not pair with the opening one. U+201C stands in both lists because it
    // closes a German quotation and opens an English one.
    if (c != U'"' && c != U'\u201C' && c != U'\u201D' && c != U'\u00AB') continue;
    std::size_t at = close + 1;
    std::size_t blanks = at;
    while (blanks < t.size() && is_white(t[blanks])) ++blanks;
    if (blanks == at) continue;
    std::size_t word = 0;
    if (starts_with_word(t, blanks, U"von"))
      word = 3;
    else if (starts_with_word(t, blanks, U"by"))
      word = 2;
    if (word == 0) continue;
    std::size_t rest = blanks + word;
    std::size_t after = rest;
    while (after < t.size() && is_white(t[after])) ++after;
    // Without a blank after the word, "vonX" would be read as "von" and the artist "X".
    if (after == rest || after >= t.size()) continue;
    std::u32string_view line_check = t.substr(1, close - 1);
    if (line_check.find(U'\n') != std::u32string_view::npos) continue;
    // Greedy blanks give the capture its shortest form; trimming removes the difference.
    auto title = trim(t.substr(1, close - 1));
    auto artist = trim(t.substr(after));
    // A title of blanks alone gives up the quoted form altogether; the caller then tries the
    // separators.
    if (title.empty() || artist.empty()) return false;
    out = {u32_to_utf8(artist), u32_to_utf8(title)};
    return true;
  }
  return false;
}

// Each letter on the left is replaced by the whole text on its right. The left sides hold small
// letters only, so the text must be in lower case before it gets here.
constexpr std::array<std::pair<std::u32string_view, std::u32string_view>, 22> kFolding{{
    {U"ß", U"ss"}, {U"æ", U"ae"}, {U"œ", U"oe"},
    {U"àáâãäåāăą", U"a"}, {U"çćĉċč", U"c"}, {U"ďđ", U"d"}, {U"èéêëēĕėęě", U"e"},
    {U"ĝğġģ", U"g"}, {U"ĥ", U"h"}, {U"ìíîïĩīĭįı", U"i"}, {U"ĵ", U"j"}, {U"ķ", U"k"},
    {U"ĺļľł", U"l"}, {U"ñńņň", U"n"}, {U"òóôõöøōŏő", U"o"}, {U"ŕŗř", U"r"}, {U"śŝşšș", U"s"},
    {U"ţťț", U"t"}, {U"ùúûüũūŭůűų", U"u"}, {U"ŵ", U"w"}, {U"ýÿŷ", U"y"}, {U"źżž", U"z"},
}};

std::u32string fold_letters(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    bool replaced = false;
    for (const auto& [from, to] : kFolding) {
      if (from.find(c) != std::u32string_view::npos) {
        out += to;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += c;
  }
  return out;
}

bool is_open_bracket(char32_t c) { return c == U'(' || c == U'[' || c == U'{'; }
bool is_close_bracket(char32_t c) { return c == U')' || c == U']' || c == U'}'; }

// Each bracketed remark, with the blanks before it, becomes one blank.
std::u32string drop_brackets(std::u32string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && is_white(text[run])) ++run;
    if (run < text.size() && is_open_bracket(text[run])) {
      // The first closing bracket of whatever kind ends the remark, so brackets do not nest: "a (b
      // (c) d) e" keeps " d) e".
      std::size_t close = run + 1;
      while (close < text.size() && !is_close_bracket(text[close])) ++close;
      // A bracket that is never closed is not a remark; its text stays and counts towards the key.
      if (close < text.size()) {
        // The blank keeps the neighbours apart: "a(b)c" becomes "a c", not "ac".
        out += U' ';
        i = close + 1;
        continue;
      }
    }
    // No remark starts here: copy the blanks and the next character as they are.
    out.append(text.substr(i, run - i));
    // When the text ends in blanks there is no next character to copy, and the step below moves
    // past the end, which ends the loop.
    if (run < text.size()) out += text[run];
    i = run + 1;
  }
  return out;
}

// Cuts the text at the blanks before the first "feat", "feat.", "ft", "ft." or "featuring"
// that blanks follow.
void drop_featuring(std::u32string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the first blank of a run is looked at, so the cut takes the whole run: "song  feat. x"
    // becomes "song". A featuring word with no blank before it, at the very start or inside
    // "defeat", is left alone.
    if (!is_white(text[i]) || (i > 0 && is_white(text[i - 1]))) continue;
    std::size_t word = i;
    while (word < text.size() && is_white(text[word])) ++word;
    for (std::u32string_view name : {U"feat.", U"feat", U"ft.", U"ft", U"featuring"}) {
      std::size_t end = word + name.size();
      if (starts_with_word(text, word, name) && end < text.size() && is_white(text[end])) {
        text.resize(i);
        return;
      }
    }
  }
}

}  // namespace

TitleParts normalize_title(std::string_view raw) {
  const std::u32string whole = utf8_to_u32(raw);
  // A view into `whole`, which must therefore stay alive until the parts are encoded.
  const std::u32string_view t = trim(whole);
  TitleParts parts;
  if (split_quoted(t, parts)) return parts;
  // The order of this list outranks the position in the text: "A – B - C" splits at " - " into "A
  // – B" and "C". Of several equal separators the first counts, so "A - B - C" gives "A" and "B -
  // C".
  for (std::u32string_view separator : {U" - ", U" – ", U" — ", U" ~ ", U" | "}) {
    auto at = t.find(separator);
    if (at == std::u32string_view::npos) continue;
    auto left = trim(t.substr(0, at));
    auto right = trim(t.substr(at + separator.size()));
    if (!left.empty() && !right.empty()) return {u32_to_utf8(left), u32_to_utf8(right)};
  }
  return {"", u32_to_utf8(t)};
}

std::string broadcast_title_key(std::string_view text) {
  std::u32string folded = drop_brackets(fold_letters(utf8_to_u32(unicode_lower(text))));
  drop_featuring(folded);
  std::string key;
  std::string word;
  // Ends the pending word. With nothing pending it does nothing, so a run of punctuation and
  // blanks still yields one blank, and the key neither starts nor ends with one.
  auto flush = [&] {
    if (word.empty()) return;
    if (!key.empty()) key += ' ';
    key += word;
    word.clear();
  };
  for (char32_t c : folded) {
    // The flush before and after makes "and" a word of its own even without blanks: "R&B" gives "r
    // and b".
    if (c == U'&') {
      flush();
      word = "and";
      flush();
    } else if (is_unicode_alphanumeric(c)) {
      append_utf8(word, c);
    } else {
      flush();
    }
  }
  flush();
  return key;
}

// The word pass drops "|" from both halves, so the one added here is the only one in the key.
// Without an artist the key starts with it: "Song (Live)" gives "|song".
std::string track_key(const TitleParts& parts) {
  return broadcast_title_key(parts.artist) + "|" + broadcast_title_key(parts.title);
}

}  // namespace wc::broadcast
