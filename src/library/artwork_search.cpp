/*
 * Turns a loose title and artist into cleaned search terms and word sets, asks the search service
 * with one term after another, and downloads the picture of a result that passes the word check.
 * Cleaning comes first because its word sets decide which results are accepted. Failures are kept
 * apart from true misses throughout, since the artwork cache remembers only a miss. A second,
 * unchecked path takes the first result of a single plain search. Apart from the compiled
 * patterns, which are built once and then only read, no state is kept between calls.
 */
#include "library/artwork_search.hpp"

#include <spdlog/spdlog.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/json_parse.hpp"
#include "core/http_client.hpp"
#include "core/service_urls.hpp"
#include "core/white_space.hpp"
#include "library/cover_picture.hpp"
#include "core/unicode_text.hpp"
#include "library/text_forms.hpp"

namespace wc::library {
namespace {

// Dropped from titles, artists and results alike, so they never count for or against a match. A
// title made only of them, such as "The Official Video", gives an empty word set, which fits every
// result title.
constexpr std::array<std::string_view, 12> kStopWords{"the", "a",   "an",    "und",   "and",  "feat",
                                                      "ft",  "featuring", "official", "video", "mit", "premiere"};

// Looked for as substrings of lower-cased bracket text, so "prod" also covers "(Produced by ...)".
// Entries must be lower case.
constexpr std::array<std::string_view, 22> kNoiseWords{
    "official", "video",  "audio", "lyric",  "lyrics",     "hd",        "4k",       "visualizer",
    "visualiser", "music video", "mv", "clip", "remastered", "remaster", "live", "performance",
    "explicit", "clean", "full album", "playlist", "hq", "prod"};

// Each is tried once, in this order and with exact case: "Name Music - Topic" loses both endings,
// but "Name - Topic Music" loses only " Music".
constexpr std::array<std::string_view, 7> kArtistEndings{" - Topic", " \u2013 Topic", "VEVO", "Vevo",
                                                         " Official", " Music", " TV"};

// A search answer larger than this is no answer of the search service.
constexpr std::uint64_t kMaxSearchBodyBytes = 2 * 1024 * 1024;

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Counts code points rather than bytes, so a limit on the result treats all scripts alike.
std::size_t character_count(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::size_t count = 0;
  for (std::int32_t i = 0; i < length; ++count) U8_FWD_1(s, i, length);
  return count;
}

// Compiled once; each use makes its own matcher, so threads never share one.
const icu::RegexPattern& pattern(const char* source, std::uint32_t flags = 0) {
  UErrorCode status = U_ZERO_ERROR;
  // Nothing deletes the compiled pattern. Callers keep the reference in a function static, so call
  // this only from such an initialiser; elsewhere each call would allocate another pattern.
  auto* compiled = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), flags, status);
  if (U_FAILURE(status) || !compiled) std::abort();  // a fixed pattern: fails only when mistyped
  return *compiled;
}

// Group 1 is the text inside. A match ends at the first ")", so in "(a (b) c)" it covers only "(a
// (b)".
const icu::RegexPattern& round_brackets() {
  static const auto& p = pattern(R"(\(([^)]*)\))");
  return p;
}
const icu::RegexPattern& square_brackets() {
  static const auto& p = pattern(R"(\[([^\]]*)\])");
  return p;
}
// The word boundary keeps "Left Behind" whole: "ft" must start a word.
const icu::RegexPattern& featuring_tail() {
  // White space must follow the word, and the match runs on to the end of the line. A comma and
  // spaces before it go too: "Song, feat. Someone" becomes "Song".
  static const auto& p = pattern(R"([,]?\s*\b(ft\.?|feat\.?|featuring)\s+.*$)", UREGEX_CASE_INSENSITIVE);
  return p;
}

bool has_noise_word(std::string_view bracket_text) {
  auto lower = unicode_lower(bracket_text);
  for (auto word : kNoiseWords)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// Copies the text between matches and puts back each bracket that holds no noise word: "Song
// (Live) (Part 2)" keeps "(Part 2)" and loses "(Live)". The spaces around a removed bracket stay.
std::string without_noise_brackets(const std::string& text, const icu::RegexPattern& brackets) {
  auto input = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to `input` instead of copying it, so `input` must outlive it and stay
  // unchanged. The offsets it returns count UTF-16 units and are valid only in `input`, not in the
  // UTF-8 `text`.
  std::unique_ptr<icu::RegexMatcher> matcher(brackets.matcher(input, status));
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out;
  int32_t kept_until = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    int32_t start = matcher->start(status);
    int32_t end = matcher->end(status);
    out.append(input, kept_until, start - kept_until);
    if (!has_noise_word(to_utf8(matcher->group(1, status)))) out.append(input, start, end - start);
    kept_until = end;
  }
  out.append(input, kept_until, input.length() - kept_until);
  return to_utf8(out);
}

std::string without_featuring_tail(const std::string& text) {
  auto input = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(featuring_tail().matcher(input, status));
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return text;
  int32_t start = matcher->start(status);
  int32_t end = matcher->end(status);
  icu::UnicodeString out(input, 0, start);
  out.append(input, end, input.length() - end);
  return to_utf8(out);
}

// Makes one pass and continues behind each replacement, so four spaces become two, not one. `from`
// must not be empty, or the loop would never end.
std::string replaced_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Other characters separate words. An apostrophe does, so "don't" gives "don" and a lone "t" that
// is too short to be kept.
bool is_word_character(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}


std::string text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// With size 600, "100x100bb.jpg" becomes "600x600bb.jpg". An address without that part is returned
// as it is.
std::string sized_picture_url(std::string_view url, unsigned size) {
  auto pixels = std::to_string(size);
  return replaced_all(std::string(url), "100x100bb", pixels + "x" + pixels + "bb");
}

// The JSON answer of one search request; none when there was no usable answer.
std::optional<nlohmann::json> search_request(std::string_view term, std::string_view tail) {
  const auto base = service_urls().itunes_search;
  // No base address counts as no answer, so the search ends as unavailable and no miss is
  // remembered.
  if (base.empty()) return std::nullopt;
  HttpRequest request;
  // Only `term` is encoded here; `tail` must arrive ready for use, starting with "&".
  request.url = base + "/search?term=" + percent_encode(term) + std::string(tail);
  request.max_body_bytes = kMaxSearchBodyBytes;
  auto response = shared_http_client().perform(request);
  if (!response) {
    spdlog::debug("Cover search failed: {}", response.error().text());
    return std::nullopt;
  }
  if (response->status < 200 || response->status >= 300 || response->truncated) return std::nullopt;
  auto json = parse_json(response->body);
  if (!json) return std::nullopt;
  return std::move(*json);
}

// Of five title words three are enough (30 >= 30) and two are not (20 < 30). Without title words
// the decision is left to the artist check.
bool title_fits(const std::set<std::string>& title_words, const std::set<std::string>& track_words) {
  if (title_words.empty()) return true;
  std::size_t found = 0;
  for (const auto& word : title_words) found += track_words.count(word);
  // At least 60 % of the title's words, counted without rounding.
  return found * 10 >= title_words.size() * 6;
}

// One shared word is enough, and it may stand in the track name, where featured artists are often
// listed.
bool artist_fits(const std::set<std::string>& artist_words, const std::set<std::string>& track_words,
                 const std::set<std::string>& result_artist_words) {
  if (artist_words.empty()) return true;
  for (const auto& word : artist_words)
    if (track_words.count(word) || result_artist_words.count(word)) return true;
  return false;
}

}  // namespace

// "The Sound of 7" gives "sound" and "of": "the" is a stop word and "7" is too short. Lower-casing
// comes first because the stop words are compared exactly.
std::set<std::string> artwork_word_set(std::string_view text) {
  std::set<std::string> words;
  const auto lower = unicode_lower(text);
  const auto* s = reinterpret_cast<const std::uint8_t*>(lower.data());
  const auto length = static_cast<std::int32_t>(lower.size());
  std::int32_t i = 0;
  std::int32_t run_start = -1;
  std::size_t run_characters = 0;
  // `end` is the byte offset just behind the run. Length is judged in characters, so a lone "é" is
  // dropped although it takes two bytes.
  auto close_run = [&](std::int32_t end) {
    if (run_start >= 0 && run_characters >= 2) {
      std::string word = lower.substr(static_cast<std::size_t>(run_start), static_cast<std::size_t>(end - run_start));
      if (std::find(kStopWords.begin(), kStopWords.end(), word) == kStopWords.end()) words.insert(std::move(word));
    }
    run_start = -1;
    run_characters = 0;
  };
  while (i < length) {
    // U8_NEXT moves `i` past the character, so its start is saved first. Malformed bytes give a
    // negative `c` and end the run like a separator.
    std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && is_word_character(c)) {
      if (run_start < 0) run_start = at;
      ++run_characters;
    } else {
      close_run(at);
    }
  }
  // A word that reaches the end of the text has no separator behind it to close it.
  close_run(length);
  return words;
}

// "Artist - Song (Official Video)" from the channel "SomeVEVO" gives the artist "Artist", the base
// title "Song" and three terms: "Artist Song", "Song" and the raw channel name with the raw title.
// The bracket-free term equals the first and is skipped.
ArtworkQuery clean_artist_title(std::string_view title, std::string_view artist) {
  ArtworkQuery query;

  std::string cleaned_artist(artist);
  for (auto ending : kArtistEndings)
    if (cleaned_artist.ends_with(ending)) cleaned_artist.resize(cleaned_artist.size() - ending.size());
  cleaned_artist = trimmed(cleaned_artist);

  std::string text = without_noise_brackets(std::string(title), round_brackets());
  text = without_noise_brackets(text, square_brackets());
  if (auto bar = text.find('|'); bar != std::string::npos) text.resize(bar);

  // The kind of dash decides, not its position: "A – B - C" is split at the hyphen, giving the
  // artist "A – B" and the title "C".
  for (std::string_view separator : {" - ", " \u2013 ", " \u2014 "}) {
    auto at = text.find(separator);
    if (at == std::string::npos) continue;
    auto before = trimmed(std::string_view(text).substr(0, at));
    auto after = trimmed(std::string_view(text).substr(at + separator.size()));
    // A longer left part is taken for a piece of the title, and the text then stays unsplit.
    if (!before.empty() && !after.empty() && character_count(before) <= 48) {
      cleaned_artist = before;
      text = after;
    }
    break;  // only the first separator found counts, whatever came of it
  }

  std::string base = trimmed(without_featuring_tail(text));
  // A title that was all noise, such as "(Official Video)", is empty by now; the raw title keeps
  // the search going.
  if (base.empty()) base = std::string(title);

  // Also clears a bracket left open by the featuring cut: "Song (feat. Someone)" has become "Song
  // (" and ends here as "Song".
  std::string bracket_free = base;
  for (char& c : bracket_free)
    if (c == '(' || c == ')' || c == '[' || c == ']') c = ' ';
  bracket_free = trimmed(replaced_all(bracket_free, "  ", " "));

  auto add_query = [&](const std::string& candidate) {
    auto term = trimmed(candidate);
    if (term.empty()) return;
    if (std::find(query.queries.begin(), query.queries.end(), term) != query.queries.end()) return;
    query.queries.push_back(std::move(term));
  };
  // The order matters, because the search stops at the first fitting result: the cleaned artist
  // and title come first, the raw input last.
  add_query(cleaned_artist + " " + base);
  add_query(cleaned_artist + " " + bracket_free);
  add_query(base);
  add_query(std::string(artist) + " " + std::string(title));

  // The word sets must be built before the strings are moved into the query below.
  query.title_words = artwork_word_set(base);
  query.artist_words = artwork_word_set(cleaned_artist);
  query.artist = std::move(cleaned_artist);
  query.base_title = std::move(base);
  return query;
}

// Works byte by byte, so "é" becomes "%C3%A9" and a space "%20". The unsigned type keeps the shift
// below within the 16 hex digits.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

ArtworkSearch search_artwork(std::string_view title, std::string_view artist, unsigned size) {
  ArtworkSearch search;
  if (is_blank(title)) {
    search.outcome = SearchOutcome::no_match;
    return search;
  }
  const auto query = clean_artist_title(title, artist);
  // One unanswered query is enough to rule out no_match, because artwork_for() stores that outcome
  // as a miss for days. The remaining queries are still tried, and a match from them counts.
  bool every_query_answered = true;
  for (const auto& term : query.queries) {
    auto answer = search_request(term, "&media=music&limit=5&entity=song");
    if (!answer || !answer->is_object()) {
      every_query_answered = false;
      continue;
    }
    auto results = answer->find("results");
    if (results == answer->end() || !results->is_array()) {
      every_query_answered = false;
      continue;
    }
    for (const auto& result : *results) {
      if (!result.is_object()) continue;
      auto url = result.find("artworkUrl100");
      if (url == result.end() || !url->is_string()) continue;
      // Only web addresses are ever fetched; another scheme could read local files.
      if (!is_web_address(url->get<std::string>())) continue;
      auto track_words = artwork_word_set(text_member(result, "trackName"));
      auto result_artist_words = artwork_word_set(text_member(result, "artistName"));
      if (!title_fits(query.title_words, track_words)) continue;
      if (!artist_fits(query.artist_words, track_words, result_artist_words)) continue;

      ArtworkMatch match;
      auto track_name = result.find("trackName");
      // The fallback is reached only when the cleaned title has no words to check; otherwise a
      // result without a track name has already failed title_fits().
      match.title = track_name != result.end() && track_name->is_string() ? track_name->get<std::string>()
                                                                           : query.base_title;
      auto artist_name = result.find("artistName");
      match.artist = artist_name != result.end() && artist_name->is_string() ? artist_name->get<std::string>()
                                                                              : query.artist;
      match.album = text_member(result, "collectionName");
      match.picture_url = sized_picture_url(url->get<std::string>(), size);
      search.outcome = SearchOutcome::matched;
      search.match = std::move(match);
      return search;
    }
  }
  search.outcome = every_query_answered ? SearchOutcome::no_match : SearchOutcome::unavailable;
  return search;
}

// The outcome starts as failed, and the early returns rely on that. Only 404 and 410 give missing,
// which artwork_for() remembers; after a status such as 500 it asks again next time.
PictureDownload download_picture(std::string_view url) {
  PictureDownload download;
  if (!is_web_address(url)) return download;
  HttpRequest request;
  request.url = std::string(url);
  request.max_body_bytes = kMaxPictureBytes;
  auto response = shared_http_client().perform(request);
  if (!response) {
    spdlog::debug("Cover download failed: {}", response.error().text());
    return download;
  }
  if (response->status == 404 || response->status == 410) {
    download.outcome = PictureOutcome::missing;
    return download;
  }
  if (response->status < 200 || response->status >= 300 || response->truncated) return download;
  // Status 200 alone proves nothing: an HTML error page sent with it is turned away here.
  if (!picture_format(response->body)) return download;
  download.outcome = PictureOutcome::received;
  download.bytes = std::move(response->body);
  return download;
}

// No match, an unavailable service and a failed download all end as none; a caller that must tell
// them apart needs search_artwork().
std::optional<ArtworkWithMetadata> artwork_fetch_with_metadata(std::string_view title, std::string_view artist) {
  auto match = itunes_artwork_lookup(title, artist, 600);
  if (!match) return std::nullopt;
  auto picture = download_picture(match->picture_url);
  if (picture.outcome != PictureOutcome::received) return std::nullopt;
  return ArtworkWithMetadata{std::move(match->title), std::move(match->artist), std::move(match->album),
                             std::move(picture.bytes)};
}

FirstResultArtwork artwork_first_result_lookup(std::string_view artist, std::string_view title) {
  FirstResultArtwork found;
  std::string term;
  for (auto part : {artist, title}) {
    if (part.empty()) continue;
    if (!term.empty()) term += ' ';
    term += part;
  }
  if (is_blank(term)) return found;
  auto answer = search_request(term, "&entity=song&limit=1");
  if (!answer || !answer->is_object()) return found;
  auto results = answer->find("results");
  if (results == answer->end() || !results->is_array() || results->empty()) return found;
  const auto& first = results->front();
  if (!first.is_object()) return found;
  // Set before the picture is tried, so a caller can get the album without an image.
  if (auto album = trimmed(text_member(first, "collectionName")); !album.empty()) found.album = std::move(album);
  auto url = text_member(first, "artworkUrl100");
  if (url.empty()) return found;
  auto picture = download_picture(sized_picture_url(url, 600));
  if (picture.outcome == PictureOutcome::received) found.image = std::move(picture.bytes);
  return found;
}

}  // namespace wc::library
