// Wishes: normal forms, matching, wishlist.json and the commands' changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schedule/wishlist.hpp"
#include "testing/temp_root.hpp"

namespace wc::schedule {
namespace {

TEST(WishText, NormalFormsAndMatches) {
  // Letters lose case and accents, ß becomes ss and & becomes the word "and". Apostrophes,
  // straight or curly, vanish without splitting the word, while other punctuation separates words:
  // "  AC/DC  " gives "ac dc" with no outer spaces. Text of punctuation alone ends up empty.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"Beyoncé & Jay-Z", "beyonce and jay z"}, {"Straße", "strasse"},   {"Don't Stop", "dont stop"},
      {"Don\u2019t Stop", "dont stop"},          {"  AC/DC  ", "ac dc"},  {"!!!", ""},
  };
  for (const auto& [input, form] : forms) EXPECT_EQ(normalize_wish_text(input), form) << input;

  // Artist and title may come in either order with extra text around them, but they must match as
  // whole words, so "queen" is not found inside "queensryche".
  const std::vector<WishItem> queen = {{.id = "q", .artist = "Queen", .title = "Bohemian Rhapsody"}};
  const std::vector<std::pair<std::string, bool>> heard = {
      {"QUEEN - Bohemian Rhapsody", true},
      {"Bohemian Rhapsody (Queen)", true},
      {"Bohemian Rhapsody / Queen (Live)", true},
      {"Queensryche - Bohemian Rhapsody", false},
  };
  for (const auto& [title, match] : heard) EXPECT_EQ(find_open_match(queen, title) != nullptr, match) << title;

  const std::vector<WishItem> wishes = {
      {.id = "found", .artist = "", .title = "Yesterday", .foundCount = 1},
      {.id = "title", .artist = "", .title = "Yesterday"},
      {.id = "artist", .artist = "The Beatles", .title = "", .foundCount = 3},
      {.id = "nothing", .artist = "???", .title = ""},
  };
  auto match = [&](const char* title) {
    const auto* found = find_open_match(wishes, title);
    return found ? found->id : std::string("none");
  };
  EXPECT_EQ(match("The Beatles - Yesterday"), "title");  // the found wish is not open
  // "yesterdays" is another word than "yesterday", so the title wish fails and the artist-only
  // wish takes the song.
  EXPECT_EQ(match("The Beatles - Yesterdays"), "artist");
  EXPECT_EQ(match("Yesterdays"), "none");
}

// The popular stations come from the user's region as the TV archives read it on the same
// machine; only where nothing names a region does the wishlist fall back to Germany.
TEST(WishlistRegion, TheSameRegionAsTheTvArchivesElseGermany) {
  wc::testing::TempRoot root;
  const auto zone_tab = root.path() / "zone.tab";
  // Tab-separated rows of country code, coordinates and zone name; a zone without a row here, such
  // as Etc/UTC, names no region.
  wc::testing::write_file(zone_tab, "AT\t+4813+01620\tEurope/Vienna\nJP\t+353916+1394441\tAsia/Tokyo\n");
  struct Case {
    const char* tz;
    const char* lc_all;
    const char* lang;
    const char* region;
  };
  // The time zone wins over the locale: Europe/Vienna with en_US gives AT. Without a zone the
  // territory is cut from the locale, fr_CA@euro giving CA, and C or POSIX has none, which leaves
  // DE.
  const Case cases[] = {
      {"Asia/Tokyo", "", "C.UTF-8", "JP"},
      {"Europe/Vienna", "", "en_US.UTF-8", "AT"},
      {"", "fr_CA@euro", "", "CA"},
      {"", "", "pt_BR.UTF-8", "BR"},
      {"Etc/UTC", "", "C.UTF-8", "DE"},
      {"", "C", "POSIX", "DE"},
  };
  for (const auto& c : cases) {
    platform::RegionEnvironment environment;
    environment.tz = c.tz;
    environment.lc_all = c.lc_all;
    environment.lang = c.lang;
    environment.zone_tab = zone_tab;
    // Nothing creates this path, so the zone of the machine running the test cannot leak into the
    // result.
    environment.localtime = root.path() / "no-localtime";
    const auto tv_archives = platform::system_region(environment);
    EXPECT_EQ(wishlist_region_from(environment), c.region) << c.tz << " " << c.lc_all << " " << c.lang;
    if (!tv_archives.empty()) {
      EXPECT_EQ(wishlist_region_from(environment), tv_archives);
    }
  }
}

TEST(WishlistFileReading, LenientPerValueStrictPerFile) {
  struct Case {
    const char* text;
    const char* expected;  // the file written back; "" for damaged
  };
  // Unusable settings fall back one by one: 15 stations becomes 10 while enabled stays false, and
  // a leading byte order mark is skipped. Counts and times are clamped, 5000000000 to 4294967295
  // and -1 to 0. A repeated id keeps the first wish, and a wish with neither artist nor title is
  // dropped. In a bare array times are shifted by 978307200, so foundDate 1 becomes 978307201. A
  // wrong top-level type or a wrong items type rejects the whole file.
  const std::vector<Case> cases = {
      {"[]", R"({"enabled":true,"source":"popular","maxStations":10,"items":[]})"},
      {"\xEF\xBB\xBF{\"maxStations\":15,\"source\":\"Favorites\",\"enabled\":false}",
       R"({"enabled":false,"source":"popular","maxStations":10,"items":[]})"},
      {R"({"items":[{"id":"a","artist":"X","title":"","added":1.9e19,"foundCount":5000000000},{"id":"a","artist":"Y"},{"id":"b","artist":"  ","title":""},{"id":"c","title":"T","foundCount":-1,"foundStation":"S"}]})",
       R"({"enabled":true,"source":"popular","maxStations":10,"items":[{"id":"a","artist":"X","title":"","added":9223372036854775807,"foundCount":4294967295},{"id":"c","artist":"","title":"T","added":0,"foundStation":"S","foundCount":0}]})"},
      {R"([{"id":"old","title":"T","added":0,"foundDate":1}])",
       R"({"enabled":true,"source":"popular","maxStations":10,"items":[{"id":"old","artist":"","title":"T","added":978307200,"foundDate":978307201,"foundCount":0}]})"},
      {"true", ""},
      {"{\"items\":5}", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    auto read = wishlist_from_text(c.text);
    EXPECT_EQ(read ? wishlist_json(*read).dump() : "", c.expected) << c.text;
  }
  // A blank id does not drop the wish; it gets a new one, of which only the length can be
  // predicted.
  auto blank_id = wishlist_from_text(R"({"items":[{"id":"  ","artist":"A"}]})");
  ASSERT_TRUE(blank_id);
  EXPECT_EQ(blank_id->items.front().id.size(), 36u);
}

class WishlistCommandsTest : public ::testing::Test {
 protected:
  // The wishlist keeps a pointer to clock_ and a callback into sent_, so it must not outlive the
  // fixture.
  Wishlist make(std::filesystem::path file) {
    WishlistContext context;
    context.file = std::move(file);
    context.clock = &clock_;
    context.region = [] { return std::string("DE"); };
    context.emit = [this](const nlohmann::ordered_json& status) { sent_.push_back(status.dump()); };
    return Wishlist(std::move(context));
  }

  wc::testing::TempRoot root_;
  ManualClock clock_;
  // Every emitted status as text, in order, so that neighbours can be compared.
  std::vector<std::string> sent_;
};

TEST_F(WishlistCommandsTest, AddRefusesNoiseAndReArmsAnEqualWish) {
  auto wishes = make(root_.path() / "wishlist.json");
  // A refusal is a successful result with accepted false, not an error, which is why the result
  // can be dereferenced directly.
  for (auto [artist, title] : {std::pair{"", ""}, {"&", "&"}, {"a", ""}, {"!", "?"}})
    EXPECT_EQ((*wishes.add(artist, title))["accepted"], false) << artist << "|" << title;
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "wishlist.json"));

  auto added = wishes.add(" Milo Grant ", "Paper Boats");
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["accepted"], true);
  EXPECT_EQ((*added)["state"]["items"][0]["artist"], "Milo Grant");
  EXPECT_EQ((*added)["state"]["status"], "watching");

  const auto id = (*added)["state"]["items"][0]["id"].get<std::string>();
  // Removing an id that is not in the list succeeds.
  ASSERT_TRUE(wishes.remove("unknown"));
  // Wished again in other spelling: the same wish, searched again.
  auto again = wishes.add("MILO  GRANT", "paper boats!");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["state"]["items"].size(), 1u);
  EXPECT_EQ((*again)["state"]["items"][0]["id"], id);

  // 7 is not an accepted station count: the call succeeds and reports the old 10.
  auto unchanged = wishes.set_max_stations(7);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ((*unchanged)["maxStations"], 10);
  ASSERT_TRUE(wishes.set_max_stations(20));
  ASSERT_TRUE(wishes.set_enabled(false));
  auto saved = wishlist_from_text(wc::testing::read_file(root_.path() / "wishlist.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->maxStations, 20u);
  EXPECT_FALSE(saved->enabled);

  // A status equal to the one sent just before must not be sent again.
  for (std::size_t i = 1; i < sent_.size(); ++i) EXPECT_NE(sent_[i], sent_[i - 1]);
}

TEST_F(WishlistCommandsTest, AFailedSaveIsReportedAndTheChangeKept) {
  // A plain file where the folder should be makes the save fail whatever rights the test runs
  // with.
  wc::testing::write_file(root_.path() / "blocked", "");
  auto wishes = make(root_.path() / "blocked" / "wishlist.json");
  auto added = wishes.add("Milo Grant", "Paper Boats");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().code, "FILE_SAVE_FAILED");
  // Only the save failed; the wish is still in memory.
  EXPECT_EQ(wishes.snapshot().items.size(), 1u);
}

}  // namespace
}  // namespace wc::schedule
