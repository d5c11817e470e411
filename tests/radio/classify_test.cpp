// Which stream titles name songs: the station-name rules, adverts and placeholders, marker
// prefixes, the separator option and the ignore list, with Unicode case, white space and
// word boundaries.
#include "radio/classify.hpp"

#include <gtest/gtest.h>

namespace wc::radio {
namespace {

struct TitleCase {
  const char* station;
  const char* title;
  bool not_song;
};

TEST(TitleIsNotSong, StationNameRules) {
  const TitleCase cases[] = {
      {"Radio X", "Radio X", true},
      {"Radio X", "RADIO  x!", true},
      {"Radio Bob Rock", "Bob Rock", true},
      {"Radio Bob Rock", "Radio Bob", true},
      {"Radio Bob Rock", "radio bob rock", true},
      {"Radio Bob Rock", "Bob", false},  // single words are candidates only for two-word names
      {"Radio Bob", "Bob", true},
      {"Rock FM", "FM", false},  // "fm" is shorter than three characters
      {"Radio Bob", "Radiohead Creep", true},
      {"Radio Bob", "Radiohead - Creep", false},
      {"Radio Bob", "Bobby Brown Song", false},  // only the first long word counts
      {"FM 4", "FM Hits", false},
      {"Ö3 Hitradio", "Hitradio Nacht", true},  // "ö3" is too short, so "hitradio" is the first word
      // Characters, not bytes: "öl" has two characters in three bytes.
      {"Öl FM", "Öltanker Blues", false},
      {"Radio Öl", "Öl!", false},
      {"Radio\u00A0Bob", "Radiohead Creep", true},  // a no-break space separates words too
      {"", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(title_is_not_song(c.title, c.station), c.not_song) << c.station << " / " << c.title;
}

TEST(TitleIsAdvertOrEmpty, Table) {
  const struct {
    const char* title;
    bool expected;
  } cases[] = {
      {"Werbung", true},
      {"WERBUNG", true},
      {"Advertisement", true},
      {"Commercial Break", true},
      {"Jingle", true},
      {"Station ID", true},
      {"StationID", true},
      {"Station\u00A0ID", true},  // Unicode white space between the words
      {"\u00ABWerbung\u00BB", true},
      {"Jingle Bells - Vedoz Dazurid", false},  // " - " keeps the advert words out
      {"Commercials", false},
      {"Werbungen", false},
      {"Süßwerbung", false},         // ß is a word character: no boundary before "werbung"
      {"Jingle\u0301 Bells", false},  // a combining mark continues the word
      {"Unadvertised", false},
      {"", true},
      {"   ", true},
      {"unknown", true},
      {" N/A ", true},
      {"na", true},
      {"-", true},
      {"\u3000Unknown\u00A0", true},
      {"UN\u212ANOWN", true},  // Kelvin sign folds to k
      {"unknown - x", false},
      {"unknown artist", false},
      {"N/A - N/A", false},
  };
  for (const auto& c : cases) EXPECT_EQ(title_is_advert_or_empty(c.title), c.expected) << c.title;
}

TEST(TitleHasMarkerPrefix, Table) {
  const struct {
    const char* title;
    bool expected;
  } cases[] = {
      {"**Info**", true}, {">>Now on air", true}, {"  **x", true},  {"\u3000~=x", true}, {"*+", true},
      {"+ Info", false},  {"#1 Hits", false},     {"*", false},     {"  *", false},      {"", false},
      {"x**", false},     {"*\u00A0*", false},
  };
  for (const auto& c : cases) EXPECT_EQ(title_has_marker_prefix(c.title), c.expected) << c.title;
}

TEST(NormalizeTitleWords, LowersAndKeepsOnlyAlphanumericWords) {
  EXPECT_EQ(normalize_title_words("  RADIO  x! "), "radio x");
  EXPECT_EQ(normalize_title_words("AC/DC -- Back_in Black (Live)"), "ac dc back in black live");
  EXPECT_EQ(normalize_title_words("Ⅻ ½ Ünïcödé—日本語"), "ⅻ ½ ünïcödé 日本語");
  EXPECT_EQ(normalize_title_words("!!! ..."), "");
}

TEST(TitleIsSkipped, SeparatorOption) {
  EngineSettings options;
  options.songsNeedSeparator = true;
  const struct {
    const char* title;
    bool skipped;
  } cases[] = {
      {"Artist - Title", false},
      {"Artist \u2013 Title", false},
      {"Artist \u2014 Title", false},
      {"Artist-Title", true},
      {" - Title", true},
      {"Artist - ", true},
      {"Artist Title", true},
      {" - Artist - Title", true},  // only the first occurrence of a separator counts
      {" - Artist \u2013 Title", false},
  };
  for (const auto& c : cases) EXPECT_EQ(title_is_skipped(c.title, "Test FM", options), c.skipped) << c.title;

  options.songsNeedSeparator = false;
  EXPECT_FALSE(title_is_skipped("Artist Title", "Test FM", options));
  EXPECT_TRUE(title_is_skipped("**Artist - Title", "Test FM", options));
  EXPECT_TRUE(title_is_skipped("Test FM", "Test FM", options));
}

TEST(TitleIsSkipped, IgnoreList) {
  const struct {
    std::vector<std::string> entries;
    const char* title;
    bool skipped;
  } cases[] = {
      {{"news"}, "Evening News", true},
      {{"news"}, "Newsletter", true},
      {{"  NEWS  "}, "Evening News", true},
      {{"*verkehr"}, "Verkehr und Wetter", false},  // a pattern must match the whole title
      {{"verkehr*"}, "Verkehr und Wetter", true},
      {{"verkehr*"}, "Verkehr\nund Wetter", true},  // "*" runs across line breaks
      {{"a.b*c"}, "axb c", false},  // the dot is an ordinary character
      {{"a.b*c"}, "a.b and c", true},
      {{"a+b*"}, "aab x", false},
      {{"a+b*"}, "a+b x", true},
      {{"(x*"}, "(xyz", true},
      {{"*"}, "Anything", true},
      {{"**"}, "x", true},
      {{"STRAẞE*"}, "straße frei", true},  // both sides fully lower-cased
      {{"   "}, "Artist - Title", false},
      {{"", "zzz", "title"}, "Artist - Title", true},
      {{"zzz"}, "Artist - Title", false},
  };
  for (const auto& c : cases) {
    EngineSettings options;
    options.ignoreTitles = c.entries;
    EXPECT_EQ(title_is_skipped(c.title, "Test FM", options), c.skipped) << c.title << " / " << c.entries.front();
  }
}

}  // namespace
}  // namespace wc::radio
