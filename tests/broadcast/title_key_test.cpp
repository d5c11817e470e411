/*
 * Checks how a raw stream title is split into artist and title, and how both are folded into a
 * key, so that different spellings of one song compare equal.
 */
#include <gtest/gtest.h>

#include "broadcast/title_key.hpp"

namespace wc::broadcast {
namespace {

TEST(BroadcastTitles, SplitsArtistAndTitle) {
  struct Case {
    const char* raw;
    const char* artist;
    const char* title;
  };
  // The first separator splits, so "A - B - C" keeps "B - C" as title, and it needs a space on
  // both sides, which leaves "Jay-Z" whole. The quoted form puts the artist last, but only when a
  // lower-case "von" or "by" follows the closing quote.
  const Case cases[] = {
      {"", "", ""},
      {" - ", "", "-"},
      {"Ärzte – Schrei nach Liebe", "Ärzte", "Schrei nach Liebe"},
      {"A - B - C", "A", "B - C"},
      {"\u201ESchrei nach Liebe\u201C von Die Ärzte", "Die Ärzte", "Schrei nach Liebe"},
      {"\"Song\" by Band", "Band", "Song"},
      {"\"Song\" and more - Band", "\"Song\" and more", "Band"},
      {"\"Song\" Von Band", "", "\"Song\" Von Band"},
      {"Jay-Z", "", "Jay-Z"},
      {"- Intro", "", "- Intro"},
      {"  Artist ~ Title  ", "Artist", "Title"},
      {"News | Sport", "News", "Sport"},
  };
  for (const auto& c : cases) {
    auto parts = normalize_title(c.raw);
    EXPECT_EQ(parts.artist, c.artist) << c.raw;
    EXPECT_EQ(parts.title, c.title) << c.raw;
  }
}

TEST(BroadcastTitles, FoldsKeys) {
  // "feat." drops everything behind it, but "ft" inside "Software" does not. An unclosed bracket
  // loses only its sign. Greek keeps its accents, while Latin letters lose theirs.
  const std::pair<const char*, const char*> cases[] = {
      {"Beyoncé Feat. Jay-Z & Co (Radio Edit)", "beyonce"},
      {"AC/DC & Friends", "ac dc and friends"},
      {"", ""},
      {"Ärzte", "arzte"},
      {"Straße", "strasse"},
      {"STRASSE", "strasse"},
      {"Łódź", "lodz"},
      {"Ægir", "aegir"},
      {"Song (Live) [2019 Remaster]", "song"},
      {"Song ft. Artist", "song"},
      {"Song featuring Artist", "song"},
      {"Software", "software"},
      {"99 Luftballons", "99 luftballons"},
      {"Open (bracket", "open bracket"},
      {"Ώρα Μηδέν!", "ώρα μηδέν"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(broadcast_title_key(text), key) << text;
  EXPECT_EQ(track_key(normalize_title("Beyoncé - Halo (Live)")), "beyonce|halo");
}

}  // namespace
}  // namespace wc::broadcast
