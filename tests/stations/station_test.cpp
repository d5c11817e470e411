// The Station record's JSON forms: the strict reader with its messages, the fixed-order
// writer, and the mapping of the radio directory's elements.
#include "stations/station.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace wc {
namespace {

using nlohmann::json;

// Condenses a read into one string, "ok:" with the station written back or "err:" with the
// message, so that tables can compare successes and refusals alike. The tests cover three ways in:
// stored text, values already parsed, and elements of the radio directory. The first two are
// strict and name the first fault they report, while the directory mapping replaces most bad
// fields by defaults and rejects an element only when its id, name or address is unusable.
// Serialised text is also read back to show that writer and reader agree.
std::string outcome(const StationRead& read) {
  return read ? "ok:" + serialize_station(*read) : "err:" + read.error();
}

TEST(StationReader, Table) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The bitrate must be written as an integer, so even 128.0 is refused. 9223372036854775807 is
  // the largest signed 64-bit value and passes; one more is reported as an invalid value. In the
  // array form the length is checked as well as the types: two values are too few and ten too
  // many, while five are enough to reach the bitrate and fail on its type.
  const Case cases[] = {
      // The three required keys and one unknown key: everything else takes its default.
      {R"({"id":"a","name":"A","streamUrl":"http://s/","extra":[1]})",
       R"(ok:{"id":"a","name":"A","streamUrl":"http://s/","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":null,"geoLong":null})"},
      {R"({"id":"a","name":"A"})", "err:missing field `streamUrl`"},
      {R"({"name":"A","streamUrl":"u"})", "err:missing field `id`"},
      {R"({"id":"a","name":"A","streamUrl":"u","id":"b"})", "err:duplicate field `id`"},
      // Only the nine keys count; an unknown key given twice is still refused in stored text.
      {R"({"id":"a","name":"A","streamUrl":"u","bitrate":-128,"favicon":"f","geoLat":48,"geoLong":-1.5})",
       R"(ok:{"id":"a","name":"A","streamUrl":"u","country":"","bitrate":-128,"codec":"","favicon":"f","geoLat":48.0,"geoLong":-1.5})"},
      {R"({"id":"a","name":"A","streamUrl":"u","bitrate":1.5})",
       "err:invalid type: floating point `1.5`, expected int64"},
      {R"({"id":"a","name":"A","streamUrl":"u","bitrate":128.0})",
       "err:invalid type: floating point `128.0`, expected int64"},
      {R"({"id":"a","name":"A","streamUrl":"u","bitrate":"128"})",
       R"(err:invalid type: string "128", expected int64)"},
      {R"({"id":"a","name":"A","streamUrl":"u","bitrate":null})", "err:invalid type: null, expected int64"},
      {R"({"id":"a","name":"A","streamUrl":"u","bitrate":9223372036854775807})",
       R"(ok:{"id":"a","name":"A","streamUrl":"u","country":"","bitrate":9223372036854775807,"codec":"","favicon":null,"geoLat":null,"geoLong":null})"},
      {R"({"id":"a","name":"A","streamUrl":"u","bitrate":9223372036854775808})",
       "err:invalid value: integer `9223372036854775808`, expected int64"},
      {R"({"id":"a","name":null,"streamUrl":"u"})", "err:invalid type: null, expected a string"},
      {R"({"id":"a","name":"A","streamUrl":"u","country":null})", "err:invalid type: null, expected a string"},
      {R"({"id":5,"name":"A","streamUrl":"u"})", "err:invalid type: integer `5`, expected a string"},
      {R"({"id":"a","name":"A","streamUrl":"u","favicon":3})", "err:invalid type: integer `3`, expected a string"},
      {R"({"id":"a","name":"A","streamUrl":"u","geoLat":"48.1"})",
       R"(err:invalid type: string "48.1", expected float64)"},
      // The array form: at least three, at most nine values, in field order.
      {R"(["a","A","u"])",
       R"(ok:{"id":"a","name":"A","streamUrl":"u","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":null,"geoLong":null})"},
      {R"(["a","A","u","DE",128,"MP3",null,1,2])",
       R"(ok:{"id":"a","name":"A","streamUrl":"u","country":"DE","bitrate":128,"codec":"MP3","favicon":null,"geoLat":1.0,"geoLong":2.0})"},
      {R"(["a","A"])", "err:invalid length 2, expected struct Station with 9 elements"},
      {R"([])", "err:invalid length 0, expected struct Station with 9 elements"},
      {R"(["a","A","u","DE",128,"MP3",null,1,2,3])", "err:invalid length 10, expected fewer elements in array"},
      {R"(["a","A","u","DE","128"])", R"(err:invalid type: string "128", expected int64)"},
      {R"(["a",7,"u"])", "err:invalid type: integer `7`, expected a string"},
      {R"("a")", R"(err:invalid type: string "a", expected struct Station)"},
      {R"(null)", "err:invalid type: null, expected struct Station"},
      {R"(7)", "err:invalid type: integer `7`, expected struct Station"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(station_from_json_text(c.text)), c.expected) << c.text;
}

TEST(StationReader, StoredTextRefusesAnyDuplicateKeyAndTrailingText) {
  // Parsed values cannot hold a key twice, so the text reader is where it is caught, at
  // any depth and for any key.
  EXPECT_EQ(outcome(station_from_json_text(R"({"id":"a","name":"A","streamUrl":"u","x":1,"x":2})")),
            "err:duplicate field `x`");
  // The array itself is complete and valid; the x after it is what makes the text unacceptable.
  EXPECT_FALSE(station_list_from_json_text(R"([{"id":"a","name":"A","streamUrl":"u"}] x)"));
  // A single station is not taken as a list of one.
  EXPECT_FALSE(station_list_from_json_text(R"({"id":"a","name":"A","streamUrl":"u"})"));
  // One bad element refuses the whole list, including the good station before it, and the message
  // does not say which element was at fault.
  auto bad = station_list_from_json_text(R"([{"id":"a","name":"A","streamUrl":"u"},{"id":"b"}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "missing field `name`");
  // Blanks and line ends around the list are allowed, and stations inside a list may use the array
  // form.
  auto list = station_list_from_json_text(" [ [\"a\",\"A\",\"u\"] ]\n");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

TEST(StationReader, ParsedValuesReadTheSameAsText) {
  // The keys are given out of order on purpose; fields are found by name, so the order does not
  // matter for objects.
  auto parsed = station_from_json_value(json{{"name", "A"}, {"id", "a"}, {"streamUrl", "u"}, {"bitrate", 96}});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->bitrate, 96);
  // The reader also takes the ordered JSON type and reports a missing field in the same words as
  // for text.
  nlohmann::ordered_json ordered = {{"id", "a"}, {"name", "A"}};
  EXPECT_EQ(station_from_json_value(ordered).error(), "missing field `streamUrl`");
  // An array that is too short gets the same length message from read_station as from the text
  // reader.
  EXPECT_EQ(read_station(json::array({"a"})).error(), "invalid length 1, expected struct Station with 9 elements");
}

TEST(StationWriter, KeysInOrderAndNonFiniteCoordinatesAsNull) {
  // Each field differs from its default, so a field left out or put in the wrong place would show
  // in the text. The two coordinates are set but not finite.
  Station s{.id = "i",
            .name = "N\u00e4me",
            .streamUrl = "https://x/y",
            .country = "AT",
            .bitrate = 192,
            .codec = "AAC+",
            .favicon = "https://x/logo.png",
            .geoLat = std::numeric_limits<double>::quiet_NaN(),
            .geoLong = std::numeric_limits<double>::infinity()};
  EXPECT_EQ(serialize_station(s),
            "{\"id\":\"i\",\"name\":\"N\u00e4me\",\"streamUrl\":\"https://x/y\",\"country\":\"AT\",\"bitrate\":192,"
            "\"codec\":\"AAC+\",\"favicon\":\"https://x/logo.png\",\"geoLat\":null,\"geoLong\":null}");
  // Finite values are needed for the comparison at the end: NaN is not equal even to itself, and
  // coordinates written as null would come back absent.
  s.geoLat = 48.2082;
  s.geoLong = 16.3738;
  // The second station has only the required fields, so the defaults go through writing and
  // reading too.
  std::vector<Station> list{s, Station{.id = "j", .name = "J", .streamUrl = "u"}};
  auto text = serialize_station_list(list);
  // Shows that the output is compact. The check works only because none of the values in this list
  // contains a space.
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = station_list_from_json_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
}

TEST(DirectoryMapping, Table) {
  struct Case {
    const char* element;
    const char* expected;  // the station as written, or "none"
  };
  // Without a usable id, name or address there is no station; the name is trimmed before that is
  // decided, so one made of blanks counts as missing. Other fields fall back one by one.
  // Coordinates may be numbers or numeric text, so "-1e1" gives -10.0 and "+5" gives 5.0, but a
  // leading blank, an empty text or "+-5" gives null. The bitrate has no such leniency: the text
  // "128", the fraction 128.5 and a number beyond the signed 64-bit range all become 0.
  const Case cases[] = {
      {R"({"stationuuid":"u1","name":" \u00a0Rock FM\n","url":"http://a","url_resolved":"http://b","favicon":"",
           "country":"Germany","bitrate":128,"codec":"MP3","geo_lat":48.1,"geo_long":"11.5"})",
       R"({"id":"u1","name":"Rock FM","streamUrl":"http://b","country":"Germany","bitrate":128,"codec":"MP3","favicon":null,"geoLat":48.1,"geoLong":11.5})"},
      // An empty url_resolved gives way to url, which is not trimmed.
      {R"({"stationuuid":"u1","name":"A","url_resolved":"","url":" http://a "})",
       R"({"id":"u1","name":"A","streamUrl":" http://a ","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":null,"geoLong":null})"},
      {R"({"stationuuid":"u1","name":"A","url_resolved":"","url":""})", "none"},
      {R"({"stationuuid":"u1","name":"A"})", "none"},
      {R"({"stationuuid":"","name":"A","url":"u"})", "none"},
      {R"({"stationuuid":5,"name":"A","url":"u"})", "none"},
      {R"({"stationuuid":"u1","name":"  \t ","url":"u"})", "none"},
      {R"({"stationuuid":"u1","name":null,"url":"u"})", "none"},
      {R"(["u1","A","u"])", "none"},
      // Wrong forms of the other fields fall back to their defaults.
      {R"({"stationuuid":"u1","name":"A","url":"u","bitrate":128.5,"country":1,"codec":null,"favicon":5,
           "geo_lat":" 48.1","geo_long":""})",
       R"({"id":"u1","name":"A","streamUrl":"u","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":null,"geoLong":null})"},
      {R"({"stationuuid":"u1","name":"A","url":"u","bitrate":"128","geo_lat":"48.1","geo_long":"-1e1"})",
       R"({"id":"u1","name":"A","streamUrl":"u","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":48.1,"geoLong":-10.0})"},
      {R"({"stationuuid":"u1","name":"A","url":"u","bitrate":18446744073709551615,"geo_lat":"+5","geo_long":"+-5"})",
       R"({"id":"u1","name":"A","streamUrl":"u","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":5.0,"geoLong":null})"},
  };
  for (const auto& c : cases) {
    auto station = station_from_radio_browser(json::parse(c.element));
    // A missing result is turned into "none", so rejected elements can stand in the same table as
    // mapped ones.
    EXPECT_EQ(station ? serialize_station(*station) : "none", c.expected) << c.element;
  }
  // Words the number parser knows count ("inf", "nan"); the C library's "nan(...)" form does not.
  auto words = station_from_radio_browser(
      json::parse(R"j({"stationuuid":"u1","name":"A","url":"u","geo_lat":"nan(1)","geo_long":"-inf"})j"));
  ASSERT_TRUE(words);
  // A text that is not accepted as a number leaves the coordinate absent and does not reject the
  // station.
  EXPECT_FALSE(words->geoLat);
  // The mapping keeps infinity as a value; it is the writer that later turns it into null.
  EXPECT_EQ(words->geoLong, -std::numeric_limits<double>::infinity());
  // The same mapping serves values parsed in key order.
  auto ordered = station_from_radio_browser(nlohmann::ordered_json::parse(R"({"stationuuid":"u","name":"n","url":"x"})"));
  ASSERT_TRUE(ordered);
  // The element has no url_resolved at all, which leads to url just as an empty one does.
  EXPECT_EQ(ordered->streamUrl, "x");
}

}  // namespace
}  // namespace wc
