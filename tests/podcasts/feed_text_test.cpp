// Encodings, addresses, dates and durations against tables whose answers came from the
// reference implementations of each standard (the web's decoders and URL parser, and
// Python's mail date reader), plus the rules of our own.
#include <gtest/gtest.h>

#include <sstream>

#include "podcasts/feed_dates.hpp"
#include "podcasts/feed_encoding.hpp"
#include "podcasts/text.hpp"

namespace wc::podcasts {
namespace {

// Splits on whitespace and reads each group as one hexadecimal number, so "e9 80" becomes the two
// bytes 0xE9 and 0x80. The result carries its own length, which lets the zero bytes of UTF-16
// samples survive. A group without hex digits makes std::stoi throw, which fails the test.
std::string bytes_of(std::string_view hex) {
  std::string out;
  std::istringstream in{std::string(hex)};
  std::string pair;
  while (in >> pair) out += static_cast<char>(std::stoi(pair, nullptr, 16));
  return out;
}

// Decodes UTF-8 by hand and lists the code points in lowercase hex, the form of the expected
// column. The input must be well-formed: the lead byte alone decides how many bytes are read after
// it.
std::string code_points(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The shift leaves the payload bits of the lead byte: for n = 3 the mask is 0x0F. The bytes e2
    // 82 ac thus start at 2, become 0x82 with the second byte and 0x20ac with the third.
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    std::ostringstream hex;
    // The cast selects integer output, because C++20 deletes the char32_t output of narrow
    // streams.
    hex << std::hex << static_cast<std::uint32_t>(c);
    out += (out.empty() ? "" : " ") + hex.str();
    i += n;
  }
  return out;
}

TEST(FeedEncoding, DecodersAgreeWithTheWebsTable) {
  struct Case {
    const char* label;
    const char* bytes;
    // U+FFFD shows how many errors a malformed run yields. In the utf-8 row c3 gives one and the
    // 28 after it survives, the encoded surrogate ed a0 80 gives three, and the cut-off e2 82
    // gives one. In the utf-16le row the lone surrogate and the odd last byte give one together.
    const char* code_points;
  };
  // Answers of the web platform's TextDecoder for the same bytes; windows-1252 follows the
  // standard's index (Node's decoder reads that label as plain Latin-1).
  const Case cases[] = {
      {"windows-1252", "e9 80 81 9f 41", "e9 20ac 81 178 41"},
      {"iso-8859-2", "a1 b1 e8", "104 105 10d"},
      {"koi8-r", "c1 c2 d7", "430 431 432"},
      {"shift_jis", "82 a0 93 fa 96 7b", "3042 65e5 672c"},
      {"gbk", "c4 e3 ba c3", "4f60 597d"},
      {"big5", "a4 a4 a4 e5", "4e2d 6587"},
      {"euc-kr", "c7 d1 b1 b9", "d55c ad6d"},
      {"windows-1251", "c0 e1 e2", "410 431 432"},
      {"utf-8", "41 e2 82 ac c3 28 f0 9f 98 80 ed a0 80 e2 82", "41 20ac fffd 28 1f600 fffd fffd fffd fffd"},
      {"utf-16le", "3c 00 3d d8 00 de 00 d8 41", "3c 1f600 fffd"},
      {"iso-8859-3", "a5 41", "fffd 41"},
      {"macintosh", "80 8e", "c4 e9"},
      {"euc-jp", "a4 a2 b0 a1", "3042 4e9c"},
  };
  for (const auto& c : cases) {
    const auto encoding = encoding_for_label(c.label);
    // Ends the test at an unknown label, since the next line dereferences the result.
    ASSERT_TRUE(encoding) << c.label;
    EXPECT_EQ(code_points(decode_with(*encoding, bytes_of(c.bytes))), c.code_points) << c.label;
  }
}

TEST(FeedEncoding, MarksDeclarationsAndFallbacks) {
  // Both strings hold the same four characters in UTF-16 without a byte-order mark, so the
  // position of the zero bytes is what tells the two byte orders apart.
  const std::string u16le = bytes_of("3c 00 3f 00 78 00 e9 00");
  const std::string u16be = bytes_of("00 3c 00 3f 00 78 00 e9");
  struct Case {
    // A std::string because UTF-16 bodies contain zero bytes, at which a C string would end.
    std::string body;
    std::string text;
  };
  // A byte-order mark is removed from the text, while an XML declaration stays in it. A declared
  // utf-16 is not believed when the body is plainly in single bytes, and UTF-8 is used. An unknown
  // label also falls back to UTF-8, where a lone E9 is malformed and becomes U+FFFD.
  const Case cases[] = {
      {"\xEF\xBB\xBF<a>", "<a>"},
      {"\xFF\xFE" + bytes_of("3c 00 e9 00"), "<\u00e9"},
      {"\xFE\xFF" + bytes_of("00 3c 00 e9"), "<\u00e9"},
      {u16le, "<?x\u00e9"},
      {u16be, "<?x\u00e9"},
      {"<?xml version='1.0' encoding='windows-1252'?>\xE9", "<?xml version='1.0' encoding='windows-1252'?>\u00e9"},
      {"<?XML Encoding = \"LATIN1\"?>\xE9", "<?XML Encoding = \"LATIN1\"?>\u00e9"},
      {"<?xml encoding=\"utf-16\"?>\xC3\xA9", "<?xml encoding=\"utf-16\"?>\u00e9"},
      {"<?xml encoding=\"no-such-thing\"?>\xE9", "<?xml encoding=\"no-such-thing\"?>\uFFFD"},
      {"<?xml encoding=\"koi8-r\"?>\xC1", "<?xml encoding=\"koi8-r\"?>\u0430"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_feed_text(c.body), c.text) << c.body;
}

TEST(FeedUrls, JoinsAgreeWithTheWebsUrlParser) {
  struct Case {
    const char* text;
    const char* base;
    // No value means the address is refused: another scheme, or a relative address with an empty
    // base. Accepted ones come back normalised: scheme and host in lowercase, the default port
    // dropped, and a path such as /a/./b/../c.mp3 reduced to /a/c.mp3.
    std::optional<std::string> url;
  };
  // Answers of the web platform's URL constructor, http(s) only.
  const Case cases[] = {
      {"episode.mp3", "http://example.com/feeds/show.xml", "http://example.com/feeds/episode.mp3"},
      {"../a/b.mp3", "http://example.com/feeds/x/show.xml", "http://example.com/feeds/a/b.mp3"},
      {"/abs/path.mp3?x=1&y=2", "https://Example.COM:443/feed", "https://example.com/abs/path.mp3?x=1&y=2"},
      {"HTTP://EXAMPLE.com:80/a/./b/../c.mp3", "", "http://example.com/a/c.mp3"},
      {"  https://cdn.example/a b.mp3  ", "", "https://cdn.example/a%20b.mp3"},
      {"https://cdn.example/a\\b.mp3", "", "https://cdn.example/a/b.mp3"},
      {"//other.example/x.mp3", "https://example.com/feed", "https://other.example/x.mp3"},
      {"?q=1", "https://example.com/dir/feed.xml", "https://example.com/dir/feed.xml?q=1"},
      {"https://example.com/\u00e4.mp3", "", "https://example.com/%C3%A4.mp3"},
      {"https://example.com:8080", "", "https://example.com:8080/"},
      {"https://example.com/a%20b.mp3", "", "https://example.com/a%20b.mp3"},
      {"https://ex.com/t\tab\nx.mp3", "", "https://ex.com/tabx.mp3"},
      {"ftp://example.com/a.mp3", "", std::nullopt},
      {"episode.mp3", "", std::nullopt},
      {"mailto:a@b.c", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_feed_url(c.text, c.base), c.url) << c.text << " on " << c.base;
  EXPECT_EQ(parse_web_url(" HTTPS://a.example/x "), "https://a.example/x");
  EXPECT_EQ(parse_web_url(""), std::nullopt);
  // Artwork may be embedded as a data: address, which comes back unchanged although it is not http
  // or https.
  EXPECT_EQ(resolve_image_url("data:image/png;base64,AA", ""), "data:image/png;base64,AA");
}

TEST(FeedText, CollapseWhitespace) {
  // A run of mixed whitespace becomes one space, including the no-break space, the ideographic
  // space and U+0085. The ends are trimmed, and the control character at the end leaves nothing
  // behind.
  EXPECT_EQ(collapse_whitespace("  a\n\tb \u00a0\u3000c\u0085d\x01"), "a b c d");
  EXPECT_EQ(collapse_whitespace(""), "");
  // A byte that is not valid UTF-8 passes through untouched.
  EXPECT_EQ(collapse_whitespace("\xff x"), "\xff x");
}

TEST(FeedDates, MailDatesAgreeWithPythonsReader) {
  struct Case {
    const char* text;
    // Seconds since 1970 in UTC, so a zone east of Greenwich lowers the number: 04:00 at +0200 is
    // 7200 less than 04:00 GMT.
    std::int64_t unix;
  };
  // Answers of Python's email.utils.parsedate_to_datetime.
  const Case cases[] = {
      {"Tue, 10 Jun 2003 04:00:00 GMT", 1055217600},   {"Tue, 10 Jun 2003 04:00:00 +0200", 1055210400},
      {"10 Jun 2003 04:00:00 -0530", 1055237400},      {"Sat, 01 Jan 2000 00:00:00 EST", 946702800},
      {"Sun, 29 Feb 2004 23:59:59 PDT", 1078124399},   {"1 Mar 99 12:00 +0000", 920289600},
      {"Fri, 31 Dec 2049 10:00:00 UT", 2524557600},    {"Wed, 02 Oct 2002 08:00:00 CDT", 1033563600},
      {"Thu, 01 Jan 1970 00:00:00 +0000", 0},          {"Mon, 15 Jan 2024 09:30:00 +0100", 1705307400},
      {"5 nov 2021 7:05:09 GMT", 1636095909},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pub_date(c.text), c.unix) << c.text;
}

TEST(FeedDates, FeedsOwnForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> unix;
  };
  // An unknown zone such as XYZ counts as UTC, and a weekday that contradicts the date is ignored.
  // A date without a time means noon UTC: 1709294400 is two hours after the 10:00 rows. Fractions
  // of a second are dropped, and 30 February is refused rather than moved into March.
  const Case cases[] = {
      {"Tue, 10 Jun 2003 04:00:00 CEST", 1055210400},
      {"Tue, 10 Jun 2003 04:00:00 cest", 1055210400},
      {"Mon, 10 Jun 2003 04:00:00 +0000", 1055217600},
      {"10 Jun 2003 04:00:00 XYZ", 1055217600},
      {"Tue, 10 Jun 2003 04:00:00 XYZ", 1055217600},
      {"Tue, 10 Jun 2003 04:00 XYZ", 1055217600},
      {"2024-03-01T10:00:00Z", 1709287200},
      {"2024-03-01T11:00:00+0100", 1709287200},
      {"2024-03-01T10:00:00.250+00:00", 1709287200},
      {"2024-03-01 10:00:00", 1709287200},
      {"2024-03-01T10:00:00", 1709287200},
      {"2024-03-01", 1709294400},
      {"2024-02-30", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pub_date(c.text), c.unix) << c.text;
}

TEST(FeedDates, Durations) {
  struct Case {
    const char* text;
    double seconds;
  };
  // Empty parts are skipped, so "1::30" is 1:30, or 90 seconds. An unreadable part keeps its place
  // as zero: "1:xx:30" is 3600 + 0 + 30, and the inner space makes "1: 30" 60. Negative,
  // overflowing and non-finite values give 0.
  const Case cases[] = {{"1:02:03", 3723}, {"12:34", 754}, {"3600", 3600}, {"90.5", 90.5}, {"1::30", 90},
                        {":45", 45},       {"5:", 5},      {"1:xx:30", 3630}, {"1: 30", 60}, {"-5", 0},
                        {"0", 0},          {"abc", 0},     {"1e999", 0},   {"inf", 0},   {"nan", 0},
                        {" 42 ", 42},      {"+7", 7},      {"1,000", 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_itunes_duration(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace wc::podcasts
