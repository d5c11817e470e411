/*
 * Checks the parser on text it must accept, on the ways it refuses text, and on the head that can
 * still be read from refused text. Both parse functions give either a value or an error whose path
 * lists the member names and array indices down to the fault. Most inputs therefore place their
 * fault at a known spot, so that the test can compare that path as well as the error kind.
 */
#include "core/json_parse.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace wc {
namespace {

// Wraps the number 1 in the given count of objects: nested(2) is {"a":{"a":1}} and nested(0) is a
// bare 1.
std::string nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  text += "1";
  text.append(levels, '}');
  return text;
}

TEST(JsonParse, ReadsWhatTheLibraryReads) {
  auto parsed = parse_json(R"({"b":[1,-2,3.5,"x\u00e9",true,null],"a":{"c":{}}})");
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(*parsed, nlohmann::json::parse(R"({"a":{"c":{}},"b":[1,-2,3.5,"xé",true,null]})"));
  EXPECT_EQ(parse_json("  7 ")->get<int>(), 7);
}

TEST(JsonParse, NestingStopsAtTheLimitWithWhereItStopped) {
  EXPECT_TRUE(parse_json(nested(kJsonDepthLimit)));
  // The two outer objects put args and x in front of the repeated a members, so the start of the
  // path shows that it is recorded from the root.
  auto deep = parse_json(R"({"t":1,"args":{"x":)" + nested(100000) + "}}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, JsonParseError::Kind::too_deep);
  ASSERT_GE(deep.error().path.size(), 2u);
  EXPECT_EQ(deep.error().path[0], "args");
  EXPECT_EQ(deep.error().path[1], "x");
  // The deep part is element 1, after the 0. Each further array is the first element of its
  // parent, so the path runs 1, 0, 0 and text() joins it with dots.
  auto arrays = parse_ordered_json("[0," + std::string(100000, '[') + std::string(100000, ']') + "]");
  ASSERT_FALSE(arrays);
  EXPECT_EQ(arrays.error().path.front(), "1");
  EXPECT_EQ(arrays.error().text().substr(0, 6), "1.0.0.");
}

TEST(JsonParse, LoneSurrogatesAreBadTextAtTheirMember) {
  // The cases are a low surrogate before a high one, a high one at the end, and a high one
  // followed by an ordinary escape. In the first, the good member ok must not appear in the path.
  for (const char* text : {R"({"args":{"ok":"a","x":"\udcff\ud800"}})", R"({"args":{"x":"\ud800"}})",
                           R"({"args":{"x":"\ud800\u0041"}})"}) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().kind, JsonParseError::Kind::bad_text) << text;
    EXPECT_EQ(parsed.error().path, (std::vector<std::string>{"args", "x"})) << text;
  }
  // A proper pair is combined into U+1F600, which takes four bytes in UTF-8.
  EXPECT_EQ(parse_json(R"("\ud83d\ude00")")->get<std::string>(), "\xF0\x9F\x98\x80");
}

TEST(JsonParse, SyntaxFaultsSayWhere) {
  // 1e400 is well formed but too large for a double, and it counts as a syntax fault too.
  for (const char* text : {"", "{", R"({"a":[1,2,)", R"({"a":1e400})", "[1] x", R"({"a" 1})"}) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().kind, JsonParseError::Kind::syntax) << text;
    EXPECT_FALSE(parsed.error().message.starts_with("[json")) << parsed.error().message;
  }
  // The text ends after the second comma, so the fault lies at the element due next, index 2.
  EXPECT_EQ(parse_json(R"({"a":[1,2,)").error().path, (std::vector<std::string>{"a", "2"}));
}

TEST(JsonParse, OrderedObjectsKeepFirstPlaceAndLastValue) {
  auto parsed = parse_ordered_json(R"({"z":1,"a":2,"z":3,"m":{"q":1,"q":2}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->dump(), R"({"z":3,"a":2,"m":{"q":2}})");
  EXPECT_EQ(parse_json(R"({"z":1,"z":{"b":2}})")->dump(), R"({"z":{"b":2}})");
}

TEST(JsonParse, ManyMembersReadInLinearTime) {
  // An ordered map's own insert searches every earlier member: 200,000 of them would take
  // minutes.
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  auto parsed = parse_ordered_json(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 200000u);
  EXPECT_EQ(parsed->begin().key(), "k0");
  EXPECT_EQ((*parsed)["k199999"], 199999);
}

TEST(JsonParse, BoundsOnValuesAndContainers) {
  // Containers count as values themselves. [1,2,[3]] has five values and two containers, exactly
  // at both limits. [1,2,3,4,5] has six with its outer array, and the sixth is at index 4, which
  // the error text names.
  const JsonParseOptions bounded{.max_values = 5, .max_containers = 2};
  EXPECT_TRUE(parse_json("[1,2,[3]]", bounded));
  auto values = parse_json("[1,2,3,4,5]", bounded);
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().kind, JsonParseError::Kind::too_large);
  EXPECT_EQ(values.error().text(), "4: more than 5 values");
  auto containers = parse_ordered_json("[[],[]]", bounded);
  ASSERT_FALSE(containers);
  EXPECT_EQ(containers.error().message, "more than 2 objects and arrays");
}

TEST(JsonParse, HeadOfATextThatDidNotParse) {
  struct Case {
    std::string text;
    nlohmann::json head;
  };
  // Only plain top-level members are expected in the head; args is left out. Bad text inside args
  // does not stop the reading, so id and cmd after it are still found, but 1e400 does, so the
  // later cmd is lost. A text that is no object gives an empty object.
  const std::vector<Case> cases = {
      {R"({"t":"invoke","id":1,"cmd":"app_info","args":{"x":)" + nested(100000) + "}}",
       {{"t", "invoke"}, {"id", 1}, {"cmd", "app_info"}}},
      {R"({"args":{"x":"\udcff\ud800"},"id":4,"cmd":"c"})", {{"id", 4}, {"cmd", "c"}}},
      {R"({"id":2,"args":[1,2,)", {{"id", 2}}},
      {R"({"id":3,"x":1e400,"cmd":"late"})", {{"id", 3}}},
      {"[1,2]", nlohmann::json::object()},
      {"\"text\"", nlohmann::json::object()},
      {"", nlohmann::json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(read_json_head(c.text), c.head) << c.text.substr(0, 80);
}

}  // namespace
}  // namespace wc
