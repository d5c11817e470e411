// The feed reader's rules on small fixtures: channel fields, items, enclosures, references,
// CDATA, broken markup, and hostile inputs that must end without expanding, with bounded memory.
#include <gtest/gtest.h>

#include <string>

#include "podcasts/rss_parser.hpp"

namespace wc::podcasts {
namespace {

// Relative addresses resolve against the folder of this one, so cover.png ends up under /shows/.
constexpr std::string_view kBase = "https://feeds.example/shows/feed.xml";

std::string item(std::string_view inner) { return "<item>" + std::string(inner) + "</item>"; }
// The address goes in unescaped, so a test can hand the parser a bare ampersand.
std::string enclosure(std::string_view url, std::string_view type = "audio/mpeg") {
  return "<enclosure url=\"" + std::string(url) + "\" type=\"" + std::string(type) + "\"/>";
}
ParsedFeed parse(const std::string& body) { return parse_feed("<rss><channel>" + body + "</channel></rss>", kBase); }

TEST(FeedParser, ChannelFieldsTakeTheFirstUsableValue) {
  struct Case {
    const char* body;
    std::optional<std::string> title, author, image;
  };
  // An empty element does not count as a value, so the next one is taken, and a title inside image
  // counts like any other. A nested tag discards the text before it, which leaves "1" of "Part
  // <b>1</b>". References are resolved in plain text but not in CDATA, and unknown or invalid ones
  // stay as written.
  const Case cases[] = {
      {"<title>Show &amp; Friends</title>", "Show & Friends", {}, {}},
      {"<title><![CDATA[Show &amp; Friends]]></title>", "Show &amp; Friends", {}, {}},
      {"<title>A&nbsp;B</title>", "A&nbsp;B", {}, {}},
      {"<title>\n    Two\n    Lines  </title>", "Two Lines", {}, {}},
      {"<title>Part <b>1</b></title>", "1", {}, {}},
      {"<title></title><title>Second</title><title>Third</title>", "Second", {}, {}},
      {"<image><url>cover.png</url><title>Image title</title></image><title>Own</title>",
       "Image title", {}, "https://feeds.example/shows/cover.png"},
      {"<itunes:image href=\"data:image/png;base64,AAAA\"/><image><url>x.png</url></image>", {}, {},
       "data:image/png;base64,AAAA"},
      {"<author></author><itunes:author>Ann</itunes:author><author>Bob</author>", {}, "Ann", {}},
      {"<feed><entry><title>Atom</title></entry></feed>", "Atom", {}, {}},
      {"<title>A&#x26;B&#38;C&#0;&#xD800;&#-1;</title>", "A&B&C&#0;&#xD800;&#-1;", {}, {}},
      {"<TITLE>Upper</Title >", "Upper", {}, {}},
  };
  for (const auto& c : cases) {
    const auto feed = parse(c.body);
    // An empty optional in the table means that the field must be missing, not that it is an empty
    // string.
    EXPECT_EQ(feed.title, c.title) << c.body;
    EXPECT_EQ(feed.author, c.author) << c.body;
    EXPECT_EQ(feed.image, c.image) << c.body;
  }
}

TEST(FeedParser, ItemsKeepTheirAudioTitleGuidAndImage) {
  // The first item repeats its elements to show which one wins: the first title, the last image,
  // and the audio enclosure over the videos on either side of it. The empty guid does not erase
  // g1.
  const auto feed = parse(
      item("<title>First</title><title>Later</title><guid> g1 </guid><guid></guid>" +
           enclosure("v.mp4", "video/mp4") + enclosure("a.mp3") + enclosure("b.mp4", "video/mp4") +
           "<itunes:image href=\"one.jpg\"/><itunes:image href=\"two.jpg\"/>"
           "<pubDate>Tue, 10 Jun 2003 04:00:00 GMT</pubDate><itunes:duration>1:02:03</itunes:duration>") +
      item(enclosure("first.mp4", "video/mp4") + enclosure("second.mp4", "video/mp4") + "<title></title>") +
      item("<enclosure url=\"notype.mp3\"/>" + enclosure("typed.ogg", "AUDIO/ogg")) +
      item(enclosure("ftp://x.example/a.mp3")) + item("<enclosure type=\"audio/mpeg\"/>") +
      item("<title>no enclosure</title>") +
      item("<enclosure url=\"https://cdn.example/e.mp3?a=1&b=2&amp;c=3\"/>") +
      "<ITEM><enclosure url='q.mp3'/></item ><item>" + enclosure("open.mp3"));
  // Nine items are opened and four fall away: the ftp address, the enclosure without an address,
  // the item without an enclosure, and the last one, which is never closed.
  ASSERT_EQ(feed.items.size(), 5u);
  const auto& a = feed.items[0];
  EXPECT_EQ(a.title, "First");
  EXPECT_EQ(a.audio_url, "https://feeds.example/shows/a.mp3");
  EXPECT_EQ(a.guid, "g1");
  EXPECT_EQ(a.image, "https://feeds.example/shows/two.jpg");
  // Seconds since 1970 in UTC; the duration below is 3600 + 120 + 3.
  EXPECT_EQ(a.pub_date, 1055217600);
  EXPECT_DOUBLE_EQ(a.duration, 3723);
  // Without an audio enclosure the first video is used, and an empty title becomes "Episode".
  EXPECT_EQ(feed.items[1].audio_url, "https://feeds.example/shows/first.mp4");
  EXPECT_EQ(feed.items[1].title, "Episode");
  // An enclosure typed as audio wins over an earlier one without a type, and the type is compared
  // without regard to letter case.
  EXPECT_EQ(feed.items[2].audio_url, "https://feeds.example/shows/typed.ogg");
  EXPECT_EQ(feed.items[3].audio_url, "https://cdn.example/e.mp3?a=1&b=2&c=3")
      << "a bare ampersand stays, known references are still resolved";
  EXPECT_EQ(feed.items[4].audio_url, "https://feeds.example/shows/q.mp3");
}

TEST(FeedParser, BrokenMarkupEndsThePassWithWhatWasCollected) {
  struct Case {
    std::string body;
    std::size_t items;
  };
  const std::string done = item(enclosure("done.mp3"));
  // An unclosed comment or CDATA section swallows the rest, and a cut item is dropped, so only the
  // finished one remains. Stray or crossed closing tags do not end the pass, which is why those
  // cases count 2. The cut at 30 characters falls right after the quoted address.
  const Case cases[] = {
      {done + "<!-- never closed " + item(enclosure("after.mp3")), 1},
      {done + "<![CDATA[ never closed" + item(enclosure("after.mp3")), 1},
      {done + item(enclosure("cut.mp3")).substr(0, 30), 1},
      {done + "</unopened></channel></rss>" + item(enclosure("after.mp3")), 2},
      {done + "<item><enclosure url=\"x.mp3\" type=\"audio/mpeg", 1},
      {done + "<a><b></a></b>" + item(enclosure("mismatched.mp3")), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.body).items.size(), c.items) << c.body;
}

TEST(FeedParser, AttributesAndReferences) {
  EXPECT_EQ(resolve_entity("amp"), U'&');
  EXPECT_EQ(resolve_entity("#x1F600"), U'\U0001F600');
  EXPECT_EQ(resolve_entity("#X41"), U'A');
  // Rejected are unknown or wrongly cased names, missing digits, signs, zero, surrogates, values
  // above 0x10FFFF, overflow and trailing letters.
  for (auto bad : {"nbsp", "#", "#x", "#+65", "#0", "#xD800", "#x110000", "#99999999999", "#12a", "AMP"})
    EXPECT_FALSE(resolve_entity(bad)) << bad;
  EXPECT_EQ(rss_attribute_value(R"( url = "a&amp;b" type='x')", "url"), "a&b");
  // Tabs and line breaks inside a value become spaces, and the ends are trimmed; a value with
  // nothing left counts as missing.
  EXPECT_EQ(rss_attribute_value(" url=\"\ta\nb \"", "url"), "a b");
  EXPECT_EQ(rss_attribute_value(R"( url="a&nbsp;b&lt;c")", "url"), "a&nbsp;b<c");
  EXPECT_EQ(rss_attribute_value(R"( broken url="x")", "url"), "x");
  // Attribute names must match in letter case, unlike element names, where TITLE is accepted.
  EXPECT_EQ(rss_attribute_value(R"( URL="x")", "url"), std::nullopt);
  EXPECT_EQ(rss_attribute_value(R"( url="   ")", "url"), std::nullopt);
}

// Hostile feeds: nothing is expanded, nothing external is read, and lists and texts stop at their bounds.
TEST(FeedParser, HostileFeedsEndWithoutExpanding) {
  // Each of the nine levels names the one below it ten times, so expanding &lol9; would produce
  // ten to the ninth power references. The parser has to leave the reference as text.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  for (int i = 1; i < 10; ++i)
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + [&] {
      std::string s;
      for (int k = 0; k < 10; ++k) s += "&lol" + std::to_string(i - 1 == 0 ? 0 : i - 1) + ";";
      return s;
    }() + "\">";
  laughs += "]><rss><channel><title>&lol9;</title>" + item("<title>&lol9;</title>" + enclosure("a.mp3")) +
            "</channel></rss>";
  const std::string external =
      "<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><rss><channel><title>&xxe;</title>" +
      item(enclosure("a.mp3")) + "</channel></rss>";
  std::string flood = "<rss><channel>";
  // None of these tags is closed, so the item sits 400000 levels deep and must still be found.
  for (int i = 0; i < 400000; ++i) flood += "<a x='1' y=\"2\">";
  flood += item(enclosure("a.mp3"));
  std::string bare_items = "<rss><channel>";
  // 5000 items more than the limit, so the result must stop exactly at kMaxFeedItems.
  for (std::size_t i = 0; i < kMaxFeedItems + 5000; ++i) bare_items += "<item><enclosure url='http://a/'/></item>";
  // 8 << 20 is 8 MiB of title. Text over the bound is cut to kMaxFeedTextBytes and not dropped,
  // and the title is still set.
  std::string long_text = "<rss><channel><title>" + std::string(8 << 20, 'x') + "</title>" +
                          item(enclosure("a.mp3")) + "</channel></rss>";

  const auto a = parse_feed(laughs, kBase);
  EXPECT_EQ(a.title, "&lol9;");
  ASSERT_EQ(a.items.size(), 1u);
  EXPECT_EQ(a.items[0].title, "&lol9;");
  const auto b = parse_feed(external, kBase);
  EXPECT_EQ(b.title, "&xxe;") << "no external entity is ever read";
  EXPECT_EQ(parse_feed(flood, kBase).items.size(), 1u);
  EXPECT_EQ(parse_feed(bare_items, kBase).items.size(), kMaxFeedItems);
  const auto d = parse_feed(long_text, kBase);
  ASSERT_TRUE(d.title);
  EXPECT_EQ(d.title->size(), kMaxFeedTextBytes);
}

}  // namespace
}  // namespace wc::podcasts
