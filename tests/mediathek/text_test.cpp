// The shared text and value helpers, one table per helper.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mediathek/request.hpp"
#include "mediathek/text.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;

// Bare names such as "Ouml" stay text because a reference needs its ampersand, and a numeric
// reference beyond the Unicode range stays as written. The no-break space counts as blank, so runs
// shrink to one space and empty lines vanish.
TEST(HtmlToText, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a<br>b</p> <p class=x>c", "a\nb\nc"},
      {"Caf&eacute; &amp; Bar&nbsp;&nbsp;", "Café & Bar"},
      {"&unknown; &#99999999999; &#x41;", "&unknown; &#99999999999; A"},
      {"&#0;x", "&#0;x"},              // no NUL character from a reference
      {"&#xD800;", "&#xD800;"},         // a surrogate stays
      {"Ouml&ouml;", "Oumlö"},
      {"e\u0301", "e\u0301"},           // no ampersand: no composition
      {"  a \t\u00A0 b  \n\n  c ", "a b\nc"},
      {"<B>x</B><BR/>y", "x\ny"},
      {"&iquest;Qu&eacute;?", "¿Qué?"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(html_to_text(in), out) << in;
}

TEST(MtLinksNew, HlsOnlyWhenEveryPresentAddressIsAPlaylist) {
  // With no address present there is nothing to play as a playlist, so the answer is false and not
  // an empty truth.
  EXPECT_FALSE(mt_links_new(std::nullopt, std::nullopt, std::nullopt).hls);
  EXPECT_TRUE(mt_links_new(std::nullopt, "https://x/a.M3U8", std::nullopt).hls);
  // One mp4 among the addresses is enough to turn the flag off.
  EXPECT_FALSE(mt_links_new("https://x/a.m3u8", "https://x/a.mp4", std::nullopt).hls);
}

TEST(JsonReadings, Table) {
  // A null pointer stands for an absent field and gives no value, as does a value of the wrong
  // kind.
  EXPECT_EQ(json_truth(nullptr), std::nullopt);
  // "1.0" parses as a floating number, so it is refused although it equals 1.
  for (const char* text : {"2", "\"true\"", "1.0", "null"}) {
    auto v = json::parse(text);
    EXPECT_EQ(json_truth(&v), std::nullopt) << text;
  }
  for (auto [text, value] : {std::pair{"true", true}, {"1", true}, {"0", false}, {"false", false}}) {
    auto v = json::parse(text);
    EXPECT_EQ(json_truth(&v), value) << text;
  }
  // The strict reading takes whole numbers only. The lenient one cuts toward zero, so -5.9 gives
  // -5 and not -6, and takes true as 1. Both refuse 1e19 and 18446744073709551615, which lie above
  // the signed 64-bit maximum of 9223372036854775807, so nothing wraps round to a negative number.
  struct IntCase {
    const char* text;
    std::optional<std::int64_t> strict, lenient;
  };
  const IntCase ints[] = {
      {"5", 5, 5},
      {"-5", -5, -5},
      {"5.0", 5, 5},
      {"5.5", std::nullopt, 5},
      {"-5.9", std::nullopt, -5},
      {"1e19", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt},
      {"true", std::nullopt, 1},
      {"\"5\"", std::nullopt, std::nullopt},
  };
  for (const auto& c : ints) {
    auto v = json::parse(c.text);
    EXPECT_EQ(json_integer(&v), c.strict) << c.text;
    EXPECT_EQ(json_integer_lenient(&v), c.lenient) << c.text;
  }
  // This reading has no empty result: unreadable text and arrays give 0, so a caller can't tell
  // them from a real 0.
  for (auto [text, out] : {std::pair{"\"+12\"", 12}, {"\"x\"", 0}, {"999", 999}, {"2.7", 2}, {"false", 0}, {"[]", 0}}) {
    auto v = json::parse(text);
    EXPECT_EQ(json_value_int(&v), out) << text;
  }
  for (auto [text, out] : {std::pair{"1234567", "1234567"}, {"1.5", "1.5"}, {"true", "1"}, {"null", ""}}) {
    auto v = json::parse(text);
    EXPECT_EQ(json_value_text(&v), out) << text;
  }
  // Of the four elements the two objects count, the empty one included; the number and the string
  // are passed over.
  auto mixed = json::parse(R"([1,{"a":1},"x",{}])");
  EXPECT_EQ(json_array_objects(&mixed).size(), 2u);
}

TEST(TextTests, Table) {
  EXPECT_TRUE(is_ascii_digits("0123"));
  EXPECT_FALSE(is_ascii_digits(""));
  EXPECT_FALSE(is_ascii_digits("12a"));
  // Trimming stops at a line break from either side: the newline stops it in front, and U+2028 at
  // the end, which also keeps the tab before it.
  EXPECT_EQ(trim_except_line_breaks(" \u3000\nab\t\u2028 "), "\nab\t\u2028");
  EXPECT_EQ(mediathek_channel_display("ARTE.DE"), "arte");
  EXPECT_EQ(mediathek_channel_display("Kika"), "KiKA");
  EXPECT_EQ(mediathek_channel_display("PHOENIX"), "phoenix");
  EXPECT_EQ(mediathek_channel_display("3Sat"), "3sat");
  // A name without a special spelling comes back unchanged.
  EXPECT_EQ(mediathek_channel_display("La 2"), "La 2");
  EXPECT_TRUE(archive_identifier_ok("Nosferatu_1922.a-b"));
  EXPECT_FALSE(archive_identifier_ok(std::string(121, 'a')));
  EXPECT_FALSE(archive_identifier_ok("ä"));
  // Encoding works on UTF-8 bytes, so ü becomes two escapes. The slash is escaped too, which keeps
  // the text within one path segment.
  EXPECT_EQ(percent_encode("a b/ü~"), "a%20b%2F%C3%BC~");
}

TEST(MediathekValidUrl, OnlyWebAddresses) {
  // Blanks around an address are trimmed, but one inside refuses it.
  EXPECT_EQ(mediathek_valid_url("  https://x.org/a b "), std::nullopt);
  EXPECT_EQ(mediathek_valid_url("  https://x.org/a "), "https://x.org/a");
  for (const char* refused : {"", "   ", "/relative", "file:///etc/passwd", "javascript:alert(1)", "http:foo",
                              "data:text/html,x", "mailto:a@b"})
    EXPECT_EQ(mediathek_valid_url(refused), std::nullopt) << refused;
  EXPECT_EQ(resolve_url("https://www3.nhk.or.jp", "/en/ondemand/"), "https://www3.nhk.or.jp/en/ondemand/");
  EXPECT_EQ(resolve_url("https://www3.nhk.or.jp", "https://other/x"), "https://other/x");
  EXPECT_EQ(resolve_url("https://www3.nhk.or.jp", "javascript:x"), std::nullopt);
  // An empty reference gives nothing, not the base address.
  EXPECT_EQ(resolve_url("https://www3.nhk.or.jp", ""), std::nullopt);
}

TEST(ParseRtveDatetime, SpanishLocalTime) {
  // Spain is one hour ahead of UTC in winter and two in summer. On 31 March 02:30 falls in the
  // skipped hour and is read with the winter offset, giving 01:30 UTC. On 27 October 02:30 happens
  // twice and the first one counts. An impossible day is refused, not rolled over into March.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"15-07-2024 20:00:00", 1721066400},  // 18:00 UTC, summer time
      {"15-01-2024 20:00:00", 1705345200},  // 19:00 UTC, winter time
      {"31-03-2024 02:30:00", 1711848600},  // 01:30 UTC: before the switch
      {"31-03-2024 04:30:00", 1711852200},  // 02:30 UTC: after it
      {"27-10-2024 02:30:00", 1729989000},  // 00:30 UTC, still summer time
      {"2024-07-15", std::nullopt},
      {"", std::nullopt},
      {"31-02-2024 10:00:00", std::nullopt},
      {"15-07-2024 20:00:00x", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_rtve_datetime(text), value) << text;
}

TEST(MapServerError, Texts) {
  EXPECT_EQ(map_server_error(mt_server("  boom \n")), "MT_SERVER: boom");
  // A detail that is blank after trimming also drops the colon.
  EXPECT_EQ(map_server_error(mt_server(" ")), "MT_SERVER");
  EXPECT_EQ(map_server_error(mt_error("MT_GEO_BLOCKED")), "MT_GEO_BLOCKED");
}

TEST(TvpMapError, Table) {
  using Kind = MtHttpFailure::Kind;
  // Words in the body outrank a plain status 500: "geo_x" becomes a geo block and "not_paid"
  // unavailable. Without such a word the message carries the status, not the body.
  const std::pair<MtHttpFailure, const char*> cases[] = {
      {{Kind::transport, 0, ""}, "MT_BAD_RESPONSE"},
      {{Kind::decode, 200, ""}, "MT_BAD_RESPONSE"},
      {{Kind::status, 403, R"({"code":"GeoIp_blocked"})"}, "MT_GEO_BLOCKED"},
      {{Kind::status, 500, "geo_x"}, "MT_GEO_BLOCKED"},
      {{Kind::status, 500, "not_paid"}, "MT_UNAVAILABLE"},
      {{Kind::status, 500, "subscription"}, "MT_UNAVAILABLE"},
      {{Kind::status, 410, ""}, "MT_UNAVAILABLE"},
      {{Kind::status, 500, "oops"}, "MT_SERVER: TVP HTTP 500"},
  };
  for (const auto& [failure, text] : cases) EXPECT_EQ(map_server_error(tvp_map_error(failure)), text) << failure.body;
}

}  // namespace
}  // namespace wc::mediathek
