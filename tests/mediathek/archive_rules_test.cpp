// The archive's value rules, admission test, document mapping, text conversions and file choice.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "mediathek/archive.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;

// The archive's metadata is free text typed by many hands, and these tables fix how each form is
// read or refused. The first tests call the conversion and admission functions alone, with no
// server. Those on ArchiveDocs use the fixture's context, whose server address appears in the
// URLs, to check a whole document's mapping, the choice of files and the query text. The admission
// table and the expected query state the same year and date limits, so a change to one has to be
// made in the other.
TEST(ArchiveDuration, Table) {
  // A bare 45 is read as minutes (2700) but 700 as seconds. With "min" after it, "1:30" is hours
  // and minutes (5400), while "45:00" is minutes and seconds (2700). A comma works as a decimal
  // point. Text before the time, an unknown unit or two points give 0, but a trailing number
  // without a unit is ignored, so "2 h 3" is 7200. The very large hour count would exceed 64 bits
  // when multiplied by 3600 and stops at the largest value.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"1:23:45", 5025},   {"23:45", 1425},         {"1:30 min", 5400}, {"45:00 min", 2700},
      {"90 min", 5400},    {"1 hr 30 mins", 5400},  {"1,5 Std", 5400},  {"1h30m", 5400},  // a digit after h
      {"45", 2700},        {"700", 700},            {"Runtime: 1:05:00", 0}, {"", 0},
      {"10 seconds", 10},  {"5 hoursx", 0},         {"2562047788015216:0:0", 9223372036854775807},
      {"1.5.2", 0},        {"2 h 3", 7200},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(archive_duration_seconds(text), seconds) << text;
}

TEST(ArchiveDescription, Table) {
  // Entities are decoded after tags are removed, so an escaped <p> survives as text. Only a
  // lower-case x marks a hexadecimal entity. 55296 is a surrogate, not a character, and is
  // dropped, as is the malformed &#12a;. Three line breaks shrink to two, and a carriage return
  // and a line feed count as a break each.
  const std::pair<const char*, const char*> cases[] = {
      {"&lt;p&gt;", "<p>"},
      {"A&amp;B", "A&B"},
      {"&#x263A;", "\u263A"},
      {"&#X263A;", "&#X263A;"},
      {"a&#55296;b", "ab"},
      {"a&#12a;b", "ab"},
      {"a<br>b<br><br><br>c", "a\nb\n\nc"},
      {" \t two \t  words\t ", "two words"},
      {"<p>one</p><div>two</div>", "one\ntwo"},
      {"x\r\ny", "x\n\ny"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(archive_description_text(html), text) << html;
}

TEST(ArchiveYear, Table) {
  // Takes JSON text, so "1927" in quotes is a string and without them a number. A null pointer
  // stands for a key the document does not have.
  auto year = [](const char* y, const char* d) {
    json yv = y ? json::parse(y) : json();
    json dv = d ? json::parse(d) : json();
    return archive_year(y ? &yv : nullptr, d ? &dv : nullptr);
  };
  EXPECT_EQ(year("\"1927\"", nullptr), 1927);
  EXPECT_EQ(year("1927", nullptr), 1927);
  EXPECT_EQ(year("\"1927?\"", nullptr), 1927);
  // The year text does not begin with digits, so the date supplies the year. With an unusable date
  // as well, the next case gives no year.
  EXPECT_EQ(year("\"c. 1927\"", "\"1927-03-12\""), 1927);
  EXPECT_EQ(year("\"c. 1927\"", "\"undated\""), std::nullopt);
  // Reading a year does not judge it: 1850 is returned here and only turned down by the admission
  // test.
  EXPECT_EQ(year("\"1850\"", "\"1850-01-01\""), 1850);
  EXPECT_EQ(year("[1950.0]", nullptr), 1950);
}

TEST(ArchiveAdmission, Table) {
  struct Case {
    const char* licence;
    std::optional<std::int64_t> year;
    const char* added;
    std::vector<std::string> collections;
    bool restricted;
    bool allowed;
  };
  const std::string pd = "http://creativecommons.org/publicdomain/mark/1.0/";
  const std::string by_sa = "https://creativecommons.org/licenses/by-sa/3.0/";
  // A film of 1925 needs no date added. One of 1965 must have been added from 2000 to the end of
  // 2015: any time on the last day still counts, the next day does not, and a bare "2005" is no
  // full date. For 1985 the licence must also be a "by" or "zero" one, so the public-domain mark
  // is not enough. A barred collection, the restricted flag, another licence host, a year before
  // 1880 or no year each refuse an otherwise good item.
  const Case cases[] = {
      {pd.c_str(), 1925, "", {}, false, true},
      {by_sa.c_str(), 1965, "2000-01-01", {}, false, true},
      {by_sa.c_str(), 1965, "2015-12-31T10:00:00Z", {}, false, true},
      {by_sa.c_str(), 1965, "2016-01-01T00:00:00Z", {}, false, false},
      {by_sa.c_str(), 1965, "2005", {}, false, false},
      {"https://creativecommons.org/licenses/by-nc/4.0/", 1985, "2010-05-05", {}, false, true},
      {pd.c_str(), 1985, "2010-05-05", {}, false, false},
      {pd.c_str(), 1925, "", {"stream_only"}, false, false},
      {pd.c_str(), 1925, "", {}, true, false},
      {"https://example.org/licenses/by/", 1925, "", {}, false, false},
      {pd.c_str(), 1850, "", {}, false, false},
      {pd.c_str(), std::nullopt, "", {}, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(archive_item_allowed("creativecommons.org", c.licence, c.year, c.added, c.collections, c.restricted),
              c.allowed)
        << c.licence << " " << c.year.value_or(0) << " " << c.added;
  // Flags arrive as strings or numbers. "TRUE" counts in capitals too, while the string "false"
  // must not count as set just because it is not empty.
  json flag = json("TRUE");
  EXPECT_TRUE(archive_value_flag(&flag));
  flag = json("false");
  EXPECT_FALSE(archive_value_flag(&flag));
  flag = json(0);
  EXPECT_FALSE(archive_value_flag(&flag));
}

class ArchiveDocs : public testing::SourceTest {};

TEST_F(ArchiveDocs, DocumentToItem) {
  auto doc = json::parse(R"({"identifier":"nosferatu","title":"Nosferatu","year":1922,
    "licenseurl":"http://creativecommons.org/publicdomain/mark/1.0/","collection":["feature_films","Film_Noir"],
    "date":"1950-06-15T00:00:00Z","runtime":"1:30:00","description":["a<br>b","c"]})");
  auto item = archive_parse_doc(context_, doc);
  ASSERT_TRUE(item);
  const auto host = server_.base_url();
  // Comparing the whole text fixes key order and nulls too. The year is added to the title, the
  // description's parts are joined by line breaks, and Film_Noir gives the topic although
  // feature_films comes first in the list. The links stay null at this stage.
  EXPECT_EQ(item_json(*item).dump(),
            R"x({"id":"archive:nosferatu","channel":"Internet Archive","channelDisplay":"Internet Archive",)x"
            R"x("topic":"Film noir","topicKey":"mediathek.archive.filmNoir","title":"Nosferatu (1922)",)x"
            R"x("description":"a\nb\nc","date":-616896000.0,"duration":5400,"size":null,"websiteUrl":")x" +
                host + R"(/details/nosferatu","variants":[{"id":"nosferatu","label":"","links":{"low":null,)"
                R"("standard":null,"hd":null,"hls":false}}],"providerId":"archive","imageUrl":")" +
                host + R"(/services/img/nosferatu","mediaId":"nosferatu"})");
  // This title already contains 1922, so the year is not added again.
  doc["title"] = "Metropolis 1922 restored";
  doc["date"] = "1950-01-01";
  doc["collection"] = "other";
  item = archive_parse_doc(context_, doc);
  EXPECT_EQ(item->title, "Metropolis 1922 restored");
  // The first of January gives no date, whereas 1950-06-15 did above.
  EXPECT_EQ(item->date, std::nullopt);
  EXPECT_EQ(item->topicKey, std::nullopt);
  doc.erase("title");
  // With no title the identifier takes its place and gets the year.
  EXPECT_EQ(archive_parse_doc(context_, doc)->title, "nosferatu (1922)");
  doc["identifier"] = "bad id";
  EXPECT_FALSE(archive_parse_doc(context_, doc));
}

TEST_F(ArchiveDocs, FileChoice) {
  auto pick = [&](const char* files) -> std::string {
    auto list = json::parse(files);
    std::vector<const json*> objects;
    // The pointers refer into list, which therefore has to live until the files are picked.
    for (const auto& f : list) objects.push_back(&f);
    auto links = archive_pick_files(context_, objects, "id");
    if (!links) return "none";
    auto name = [&](const std::optional<std::string>& url) -> std::string {
      if (!url) return "-";
      // 13 is the length of "/download/id/", so only the encoded file name is left.
      return url->substr(url->find("/download/id/") + 13);
    };
    return name(links->low) + " " + name(links->standard) + " " + name(links->hd);
  };
  // The lengths 3600, 3598.2 and 3601 seconds (1:00:01) are close enough to be one film, so the
  // three heights fill low, standard and hd.
  EXPECT_EQ(pick(R"([{"name":"film.mp4","format":"h.264","height":"480","length":"3600"},
    {"name":"film_512kb.mp4","format":"h.264","height":"240","length":"3598.2"},
    {"name":"film.ia.mp4","format":"h.264","height":"720","length":"1:00:01"}])"),
            "film_512kb.mp4 film.mp4 film.ia.mp4");
  // The much longer file wins although the trailer comes first by name.
  EXPECT_EQ(pick(R"([{"name":"a_trailer.mp4","format":"h.264","length":"120"},
    {"name":"z_film.mp4","format":"h.264","length":"5400"}])"),
            "- z_film.mp4 -");
  // Lengths this close do not decide. The parts are ordered by number, so 9 comes before 10 even
  // though it is shorter.
  EXPECT_EQ(pick(R"([{"name":"part10.mp4","format":"h.264","length":"1800"},
    {"name":"part9.mp4","format":"h.264","length":"1700"}])"),
            "- part9.mp4 -");
  // At equal height h.264 is preferred to MPEG4, whatever the case of its letters.
  EXPECT_EQ(pick(R"([{"name":"film.mp4","format":"MPEG4","height":"480"},
    {"name":"film_512kb.mp4","format":"H.264","height":"480"},{"name":"film_edit.mp4","format":"h.264","height":"480"}])"),
            "- film_512kb.mp4 -");
  // With nothing below 720 lines the smaller file serves as low and the larger as both standard
  // and hd. A height may also be a number.
  EXPECT_EQ(pick(R"([{"name":"x.mp4","format":"h.264","height":"720"},{"name":"x_hd.mp4","format":"h.264","height":1080}])"),
            "x.mp4 x_hd.mp4 x_hd.mp4");
  // The slash between folders and the parentheses stay as they are, and only the space is encoded.
  EXPECT_EQ(pick(R"([{"name":"Sub/My Film (1).MP4","format":"MPEG4"}])"), "- Sub/My%20Film%20(1).MP4 -");
  EXPECT_EQ(pick(R"([{"name":"ö.mp4","format":"h.264"}])"), "- %C3%B6.mp4 -");
  // Each file fails for one reason: the extension, the format, or a private flag given as a
  // string.
  EXPECT_EQ(pick(R"([{"name":"a.mkv","format":"h.264"},{"name":"b.mp4","format":"ogg"},
    {"name":"c.mp4","format":"h.264","private":"true"}])"),
            "none");
  // "01" and "1" are equal as numbers, so the leading zero breaks the tie. The next line does the
  // same with letter case, which keeps the order definite.
  EXPECT_LT(archive_natural_compare("a01", "a1"), 0);
  EXPECT_LT(archive_natural_compare("Film.mp4", "film.mp4"), 0);
  EXPECT_LT(archive_natural_compare("part9", "part10"), 0);
}

TEST_F(ArchiveDocs, QueriesAndWords) {
  // Only the first eight words are kept, so "neun" is lost.
  EXPECT_EQ(archive_search_words("Der Golem, wie er in die Welt kam, neun"),
            (std::vector<std::string>{"der", "golem", "wie", "er", "in", "die", "welt", "kam"}));
  // Apostrophes and hyphens split words, and lower-casing covers letters such as Â and Ü.
  EXPECT_EQ(archive_search_words("L'Âge d'or"), (std::vector<std::string>{"l", "âge", "d", "or"}));
  EXPECT_EQ(archive_search_words("Über-Tiere, 2024!"), (std::vector<std::string>{"über", "tiere", "2024"}));
  const std::string base =
      "mediatype:movies AND licenseurl:*creativecommons.org* AND -access-restricted-item:true AND "
      "-collection:(deemphasize OR fringe OR geo_restricted OR inlibrary OR internetarchivebooks OR lendinglibrary "
      "OR loggedin OR printdisabled OR stream_only OR tvarchive OR tvnews) AND -title:(sex OR nudist OR nudists OR "
      "nudism OR nudity OR nude OR nudes OR sexploitation OR erotic OR erotica OR porn OR pornography OR striptease) "
      "AND -subject:(sex OR nudist OR nudists OR nudism OR nudity OR nude OR nudes OR sexploitation OR erotic OR "
      "erotica OR porn OR pornography OR striptease) AND (year:[1880 TO 1930] OR (addeddate:[2000-01-01 TO "
      "2015-12-31] AND (year:[1931 TO 1977] OR (year:[1978 TO 2100] AND licenseurl:(*by* OR *zero*)))))";
  EXPECT_EQ(archive_build_query(context_), base);
  // All words must occur together in the title or together in the description.
  EXPECT_EQ(archive_search_query(context_, {"a", "b"}),
            "collection:(feature_films OR Film_Noir OR SciFi_Horror OR silent_films OR classic_tv OR "
            "animationandcartoons OR prelinger) AND " + base + " AND (title:(a AND b) OR description:(a AND b))");
  // Brackets, spaces and colons are percent-encoded, so "fl[]" is sent as "fl%5B%5D", repeated
  // once for each field wanted.
  EXPECT_EQ(archive_page_url(context_, "a b:c", 20, 1),
            server_.base_url() +
                "/advancedsearch.php?q=a%20b%3Ac&fl%5B%5D=identifier&fl%5B%5D=title&fl%5B%5D=description"
                "&fl%5B%5D=year&fl%5B%5D=date&fl%5B%5D=runtime&fl%5B%5D=licenseurl&fl%5B%5D=addeddate"
                "&fl%5B%5D=collection&fl%5B%5D=access-restricted-item&sort%5B%5D=downloads%20desc&rows=20&page=1"
                "&output=json");
}

}  // namespace
}  // namespace wc::mediathek
