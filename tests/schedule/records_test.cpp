// The one reader and writer of schedule entries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schedule/records.hpp"

namespace wc::schedule {
namespace {

// Feeds schedule text to the list reader and compares either the error message or the JSON written
// back. entry_text supplies a valid entry that most cases bend with extra fields, so a refusal can
// be put down to the added part. The writer's test goes the whole way round: text to entry, entry
// to JSON, and back to an equal entry.
constexpr const char* kStation = R"({"id":"s1","name":"One","streamUrl":"http://127.0.0.1/one"})";

// The added part goes inside the object before its closing brace, so it must be blank or begin
// with a comma. It can also repeat a key, which is how the duplicate id case is made.
std::string entry_text(const std::string& rest) {
  return std::string(R"({"id":"a","station":)") + kStation + R"(,"start":100,"end":200,"mode":"fullShow")" + rest +
         "}";
}

TEST(ScheduleReader, RefusesWhatIsNotAnEntry) {
  struct Case {
    std::string text;
    const char* error_part;  // "" when the list reads
  };
  // Rule names are case-sensitive, and numbers must fit their field: 256 is beyond eight unsigned
  // bits and 128 beyond eight signed ones. An entry may also be an array of values in the order
  // id, station, start, end, mode; four values are too few. Messages count entries from 0, so the
  // second one is entry 1.
  const std::vector<Case> cases = {
      {"[" + entry_text("") + "]", ""},
      {"[" + entry_text(R"(,"repeatRule":"Daily")") + "]", "unknown variant `Daily`"},
      {"[" + entry_text(R"(,"repeatRule":"yearly")") + "]", "`monthlyWeekday`"},
      {"[" + entry_text(R"(,"repeatDays":[256])") + "]", "repeatDays"},
      {"[" + entry_text(R"(,"monthlyNth":128)") + "]", "monthlyNth"},
      {"[" + entry_text(R"(,"repeatEvery":-1)") + "]", "repeatEvery"},
      {"[" + entry_text(R"(,"repeatEvery":1.5)") + "]", "repeatEvery"},
      {"[" + entry_text(R"(,"id":"b")") + "]", "duplicate field `id`"},
      {R"([{"id":"a","station":)" + std::string(kStation) + R"(,"end":200,"mode":"fullShow"}])", "missing field `start`"},
      {"[" + entry_text("") + "] x", ""},  // trailing content: any message
      {"[[\"a\"," + std::string(kStation) + ",100,200,\"splitTracks\"]]", ""},
      {"[[\"a\"," + std::string(kStation) + ",100,200]]", "invalid length 4"},
      {"[" + entry_text("") + "," + R"({"id":"b"}])", "entry 1"},
  };
  for (const auto& c : cases) {
    auto read = schedule_list_from_text(c.text);
    // The case with trailing content names no error part either, so it is told from the good ones
    // by its ending.
    const bool trailing = c.text.ends_with(" x");
    if (std::string_view(c.error_part).empty() && !trailing) {
      EXPECT_TRUE(read) << c.text << " " << (read ? "" : read.error());
    } else {
      // ASSERT, because error() may only be called when there is no value.
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
    }
  }
}

TEST(ScheduleWriter, WritesDefaultsAndValuesInKeyOrder) {
  auto only_required = schedule_list_from_text("[" + entry_text("") + "]");
  ASSERT_TRUE(only_required);
  // Comparing the dumped text also pins the key order. slotTime is left out when unset, while the
  // other repeat fields are written with their defaults.
  EXPECT_EQ(scheduled_recording_json(only_required->front()).dump(),
            R"({"id":"a","station":{"id":"s1","name":"One","streamUrl":"http://127.0.0.1/one","country":"",)"
            R"("bitrate":0,"codec":"","favicon":null,"geoLat":null,"geoLong":null},"start":100,"end":200,)"
            R"("mode":"fullShow","repeatRule":"none","repeatDays":[],"repeatEvery":1,"monthlyNth":0})");

  auto full = schedule_list_from_text(
      "[" + entry_text(R"(,"repeatRule":"weekdays","repeatDays":[1,3,5],"repeatEvery":2,"monthlyNth":-1,"slotTime":7200)") +
      "]");
  ASSERT_TRUE(full);
  auto json = scheduled_recording_json(full->front());
  EXPECT_EQ(json["repeatDays"].dump(), "[1,3,5]");
  EXPECT_EQ(json["repeatEvery"], 2);
  EXPECT_EQ(json["monthlyNth"].dump(), "-1");
  EXPECT_EQ(json["slotTime"], 7200);
  // Parsing the dump again takes the round trip through real text, not just the JSON object in
  // memory.
  auto again = read_scheduled_recording(nlohmann::json::parse(json.dump()));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, full->front());
}

}  // namespace
}  // namespace wc::schedule
