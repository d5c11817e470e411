// The station record's reader and writer: the exact refusal texts, both input forms and the
// fixed key order on output.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/codes.hpp"
#include "stations/station.hpp"

namespace wc::stations {
namespace {

using nlohmann::json;

// Reads parsed JSON into a station with station_from_json and writes the result back, so that a
// single string per row shows both the accepted values and the writer's output. Refused input
// yields the error text instead. Values that JSON input cannot express are set directly on a
// station and passed to the writer alone.
std::string written(const Station& station) { return nlohmann::ordered_json(station).dump(); }

TEST(StationRecord, ReaderTable) {
  struct Case {
    const char* input;
    // The mark cannot be confused with a written station, which begins with a brace.
    const char* expected;  // the station written back, or "!" and the refusal text
  };
  // Only id, name and streamUrl are required, and an empty text is enough for streamUrl. Null is
  // accepted for favicon and the coordinates but not for texts or the bitrate. Whole numbers serve
  // as coordinates and come back as 48.0, whereas a bitrate of 1.5 is a wrong type. An integer
  // above the signed 64-bit range gets "invalid value" instead of "invalid type", because its kind
  // is right and only its size is not.
  const Case cases[] = {
      {R"({"id":"a","name":"A","streamUrl":"http://h/","extra":[1]})",
       R"({"id":"a","name":"A","streamUrl":"http://h/","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":null,"geoLong":null})"},
      {R"({"id":"a","name":"A","streamUrl":"u","country":"DE","bitrate":128,"codec":"MP3","favicon":"http://f/","geoLat":48,"geoLong":-1.5})",
       R"({"id":"a","name":"A","streamUrl":"u","country":"DE","bitrate":128,"codec":"MP3","favicon":"http://f/","geoLat":48.0,"geoLong":-1.5})"},
      {R"({"id":"a","name":"A","streamUrl":"","favicon":null,"geoLat":null})",
       R"({"id":"a","name":"A","streamUrl":"","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":null,"geoLong":null})"},
      {R"({"id":"a","name":"A"})", "!missing field `streamUrl`"},
      {R"({"name":"A","streamUrl":"u"})", "!missing field `id`"},
      {R"({"id":"a","name":null,"streamUrl":"u"})", "!invalid type: null, expected a string"},
      {R"({"id":"a","name":"A","streamUrl":"u","country":null})", "!invalid type: null, expected a string"},
      {R"({"id":"a","name":"A","streamUrl":"u","bitrate":1.5})", "!invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"a","name":"A","streamUrl":"u","bitrate":"128"})", R"(!invalid type: string "128", expected i64)"},
      {R"({"id":"a","name":"A","streamUrl":"u","bitrate":null})", "!invalid type: null, expected i64"},
      {R"({"id":"a","name":"A","streamUrl":"u","bitrate":18446744073709551615})",
       "!invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"id":"a","name":"A","streamUrl":"u","bitrate":-3})",
       R"({"id":"a","name":"A","streamUrl":"u","country":"","bitrate":-3,"codec":"","favicon":null,"geoLat":null,"geoLong":null})"},
      {R"({"id":"a","name":"A","streamUrl":"u","geoLat":"48.1"})", R"(!invalid type: string "48.1", expected f64)"},
      {R"({"id":"a","name":"A","streamUrl":"u","favicon":5})", "!invalid type: integer `5`, expected a string"},
      // The array form: values in key order, at least three, at most nine.
      {R"(["a","A","u"])",
       R"({"id":"a","name":"A","streamUrl":"u","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":null,"geoLong":null})"},
      {R"(["a","A","u","FR",64,"AAC",null,1,2])",
       R"({"id":"a","name":"A","streamUrl":"u","country":"FR","bitrate":64,"codec":"AAC","favicon":null,"geoLat":1.0,"geoLong":2.0})"},
      {R"(["a","A"])", "!invalid length 2, expected struct Station with 9 elements"},
      {R"(["a","A","u","FR",64,"AAC",null,1,2,3])", "!invalid length 10, expected fewer elements in array"},
      {R"(["a",7,"u"])", "!invalid type: integer `7`, expected a string"},
      {R"("a")", R"(!invalid type: string "a", expected struct Station)"},
      {"null", "!invalid type: null, expected struct Station"},
  };
  for (const auto& c : cases) {
    // The plain json type sorts its keys, so the key order in the expected output comes from the
    // writer and not from the input.
    auto read = station_from_json(json::parse(c.input));
    std::string got = read ? written(*read) : "!" + read.error().detail;
    EXPECT_EQ(got, c.expected) << c.input;
    // The code is the same for each refusal in the table; only the detail text tells them apart.
    if (!read) {
      EXPECT_EQ(read.error().code, codes::kInvalidValue);
    }
  }
}

// JSON has no notation for NaN or infinity. Both coordinates are set here, yet the text equals
// that of a station without coordinates, so the difference is lost when it is read back.
TEST(StationRecord, CoordinatesThatAreNotFiniteAreWrittenAsNull) {
  Station s{"a", "A", "u"};
  s.geoLat = std::numeric_limits<double>::quiet_NaN();
  s.geoLong = std::numeric_limits<double>::infinity();
  EXPECT_EQ(written(s),
            R"({"id":"a","name":"A","streamUrl":"u","country":"","bitrate":0,"codec":"","favicon":null,"geoLat":null,"geoLong":null})");
}

}  // namespace
}  // namespace wc::stations
