// The argument decoders: what each type accepts and the reader's message for what it refuses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <functional>

#include "app/args.hpp"

namespace wc::app::args {
namespace {

using nlohmann::json;

// The order here is the order in which a refusal lists the choices. Two names are joined by "or"
// alone, while three bring in the "one of" wording with a comma, so both forms of the message are
// covered.
constexpr std::array<std::string_view, 2> kSources{"popular", "favorites"};
constexpr std::array<std::string_view, 3> kQualities{"low", "standard", "hd"};

// Flattens either outcome into one string, so decoders with different result types fit the same
// table. Dumping the decoded value also shows its type: -3 read as Float64 comes out as "ok:-3.0",
// not "ok:-3".
template <class D>
std::string decode(const json& value) {
  auto decoded = D::read(value);
  if (!decoded) return "err:" + decoded.error();
  return "ok:" + json(*decoded).dump();
}

// `type` is only a label for the failure message; `decode` selects the decoder under test.
struct Case {
  const char* type;
  std::function<std::string(const json&)> decode;
  json input;
  std::string expected;
};

// Decoders do not convert between types: "true" is no boolean, 0 is no boolean and 5.0 is no
// int64. The one widening shown is an integer read as float64. A number of the right kind but out
// of range gives "invalid value", the wrong kind "invalid type".
TEST(ArgumentDecoders, AcceptTheirTypeAndExplainWhatTheyRefuse) {
  // The integer limits are parsed from text because C++ has no signed literal for
  // -9223372036854775808, and parsing "9223372036854775808" yields an unsigned number one past the
  // int64 range. The path with a NUL is built with its length, 11, or the string would end at
  // "/a.mp3". In the long text the two-byte é fills bytes 256 and 257, so a cut after 256 would
  // split it; the quote stops at 255, and the full size is 255 + 2 + 10000 = 10257 bytes.
  const Case cases[] = {
      {"text", decode<Text>, "abc", R"(ok:"abc")"},
      {"text", decode<Text>, 5, "err:invalid type: integer `5`, expected a string"},
      {"text", decode<Text>, nullptr, "err:invalid type: null, expected a string"},
      {"path", decode<Path>, "/a b.mp3", R"(ok:"/a b.mp3")"},
      {"path", decode<Path>, std::string("/a.mp3\0.txt", 11), "err:Invalid argument: a path holding NUL"},
      {"path", decode<Path>, 5, "err:invalid type: integer `5`, expected a string"},
      {"bool", decode<Bool>, true, "ok:true"},
      {"bool", decode<Bool>, "true", R"(err:invalid type: string "true", expected a boolean)"},
      {"bool", decode<Bool>, 0, "err:invalid type: integer `0`, expected a boolean"},
      {"int64", decode<Int64>, json::parse("-9223372036854775808"), "ok:-9223372036854775808"},
      {"int64", decode<Int64>, json::parse("9223372036854775807"), "ok:9223372036854775807"},
      {"int64", decode<Int64>, json::parse("9223372036854775808"),
       "err:invalid value: integer `9223372036854775808`, expected int64"},
      {"int64", decode<Int64>, 1.5, "err:invalid type: floating point `1.5`, expected int64"},
      {"int64", decode<Int64>, json::parse("5.0"), "err:invalid type: floating point `5.0`, expected int64"},
      {"int64", decode<Int64>, "5", R"(err:invalid type: string "5", expected int64)"},
      {"uint32", decode<Uint32>, json::parse("4294967295"), "ok:4294967295"},
      {"uint32", decode<Uint32>, json::parse("4294967296"),
       "err:invalid value: integer `4294967296`, expected uint32"},
      {"uint32", decode<Uint32>, -1, "err:invalid value: integer `-1`, expected uint32"},
      {"uint64", decode<Uint64>, json::parse("18446744073709551615"), "ok:18446744073709551615"},
      {"uint64", decode<Uint64>, -1, "err:invalid value: integer `-1`, expected uint64"},
      {"float64", decode<Float64>, 1.5, "ok:1.5"},
      {"float64", decode<Float64>, -3, "ok:-3.0"},
      {"float64", decode<Float64>, "1", R"(err:invalid type: string "1", expected float64)"},
      // A long text is quoted in part, cut before a character rather than inside one.
      {"int64", decode<Int64>, std::string(255, 'x') + "\u00e9" + std::string(10000, 'y'),
       "err:invalid type: string \"" + std::string(255, 'x') + "\"… (10257 bytes), expected int64"},
      {"any", decode<Any>, nullptr, "ok:null"},
      {"any", decode<Any>, json::parse(R"({"a":[1]})"), R"(ok:{"a":[1]})"},
      {"record", decode<Object>, json::object(), "ok:{}"},
      {"record", decode<Object>, json::array(), "err:invalid type: an array, expected an object"},
      {"record", decode<Object>, nullptr, "err:invalid type: null, expected an object"},
      {"one of two", decode<OneOf<kSources>>, "favorites", R"(ok:"favorites")"},
      {"one of two", decode<OneOf<kSources>>, "Popular",
       R"(err:unknown variant string "Popular", expected `popular` or `favorites`)"},
      {"one of three", decode<OneOf<kQualities>>, 1,
       "err:invalid type: integer `1`, expected one of `low`, `standard` or `hd`"},
      {"array of int64", decode<ArrayOf<Int64>>, json::parse("[1,-2]"), "ok:[1,-2]"},
      {"array of int64", decode<ArrayOf<Int64>>, json::parse(R"([1,"2"])"),
       R"(err:invalid type: string "2", expected int64 at index 1)"},
      {"array of int64", decode<ArrayOf<Int64>>, json::object(), "err:invalid type: an object, expected an array"},
      {"map text to text", decode<MapOf<Text>>, json::parse(R"({"a":"b"})"), R"(ok:{"a":"b"})"},
      {"map text to text", decode<MapOf<Text>>, json::parse(R"({"a":1})"),
       R"(err:invalid type: integer `1`, expected a string at key "a")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.expected) << c.type << " " << c.input.dump();
}

// The bound counts bytes and is inclusive: with 8 allowed, 8 pass and 9 are refused. Member names
// count as well as values, while numbers, booleans and null have no length to check.
TEST(ArgumentTexts, EveryTextAtAnyDepthHasItsBound) {
  const std::string beyond(9, 'x');
  json deep = json::array();  // read without recursion
  json* inner = &deep;
  // Each turn puts an empty array into the innermost one and steps into it. The pointer stays good
  // because no array on the way gets a second element, so none reallocates.
  for (int i = 0; i < 100'000; ++i) inner = &inner->emplace_back(json::array());
  // The only overlong text sits at the very bottom, so the search must go through all the levels
  // to find it.
  inner->push_back(beyond);
  struct Case {
    json value;
    bool refused;
  };
  // `deep` is moved into its row because copying it would recurse once per level and could exhaust
  // the stack.
  const Case cases[] = {
      {beyond, true},
      {std::string(8, 'x'), false},
      {json{{"a", {{"b", json::array({1, "ok", beyond})}}}}, true},
      {json{{beyond, 1}}, true},  // a member name
      {json::array({1, 2.5, nullptr, true, "12345678"}), false},
      {std::move(deep), true},
  };
  // A failure is told by its index rather than by a dump of the value, since dumping the nested
  // arrays would recurse through every level.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(overlong_text_inside(cases[i].value, 8).has_value(), cases[i].refused) << "case " << i;
  EXPECT_EQ(overlong_text_inside(beyond, 8), "a text of 9 bytes, longer than the 8 allowed");
}

// "zeta" stays before "alpha" because ordered_json keeps insertion order; plain json would sort
// the keys. JSON has no NaN or infinity, so both become null. The byte 0xFF occurs in no UTF-8
// text, and the library's default dump would throw on it; here U+FFFD takes its place.
TEST(AnswerWriting, IsCompactKeepsKeyOrderAndNeverThrows) {
  nlohmann::ordered_json value;
  value["zeta"] = 1;
  value["alpha"] = std::numeric_limits<double>::quiet_NaN();
  value["mid"] = std::numeric_limits<double>::infinity();
  value["path"] = std::string("/music/\xff.mp3");  // not UTF-8: written lossily
  EXPECT_EQ(json_text(value).text, "{\"zeta\":1,\"alpha\":null,\"mid\":null,\"path\":\"/music/\xEF\xBF\xBD.mp3\"}");
  EXPECT_EQ(json_text(nullptr).text, "null");
}

}  // namespace
}  // namespace wc::app::args
