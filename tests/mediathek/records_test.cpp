// The item records: what the reader accepts and refuses, and that writing and reading agree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "mediathek/records.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;

// Texts and lists default to empty, optional fields to null. The keys are not in alphabetical
// order and the tests compare whole strings, so the writer has to keep its own field order.
constexpr const char* kEmptyItem =
    R"({"id":"","channel":"","channelDisplay":"","topic":"","topicKey":null,"title":"","description":"","date":null,)"
    R"("duration":0,"size":null,"websiteUrl":null,"variants":[],"providerId":"","imageUrl":null,"mediaId":null})";

TEST(MtItemReader, Table) {
  struct Case {
    const char* text;
    const char* expected;  // the item written back, or "!" and the refusal
  };
  // A null expectation means that reading must succeed and the result is not compared. An unknown
  // key is skipped, a repeated one refused. 9223372036854775808 is 2^63, one more than a signed
  // 64-bit integer holds. The array form fills fields by position: two elements leave the other
  // thirteen at their defaults, while a sixteenth is refused.
  const Case cases[] = {
      {"{}", kEmptyItem},
      {R"({"rawCount":5,"id":"a"})", nullptr},
      {R"({"id":"a","id":"b"})", "!duplicate field `id`"},
      {R"({"duration":12.5})", "!invalid type: floating point `12.5`, expected i64"},
      {R"({"duration":-3})", nullptr},
      {R"({"size":-1})", nullptr},
      {R"({"size":9223372036854775808})", "!invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"title":null})", "!invalid type: null, expected a string"},
      {R"({"topicKey":null})", kEmptyItem},
      {R"({"variants":null})", "!invalid type: null, expected a sequence"},
      {R"({"date":1700000000})", nullptr},
      {R"({"date":"x"})", "!invalid type: string \"x\", expected f64"},
      {R"("item")", "!invalid type: string \"item\", expected struct MtItem"},
      {R"({"variants":[5]})", "!invalid type: integer `5`, expected struct MtVariant"},
      {R"({"variants":[{"id":"v","links":"x"}]})", "!invalid type: string \"x\", expected struct MtLinks"},
      {R"({"variants":[{"links":{"hls":1}}]})", "!invalid type: integer `1`, expected a boolean"},
      {R"(["a","ch"])", nullptr},
      {R"(["a","b","c","d",null,"t","d",null,0,null,null,[],"p",null,null,"extra"])",
       "!invalid length 16, expected struct MtItem with 15 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_mt_item_text(c.text);
    // The "!" is a mark of this table, not part of the message, so `c.expected + 1` steps over it
    // before comparing.
    if (c.expected && c.expected[0] == '!') {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.expected + 1);
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    if (c.expected) {
      EXPECT_EQ(item_json(*read).dump(), c.expected);
    }
  }
  // These look at single fields of cases the table merely accepts: the second array element lands
  // in `channel`, and a negative size is kept as it is.
  EXPECT_EQ(read_mt_item_text(R"(["a","ch"])")->channel, "ch");
  EXPECT_EQ(read_mt_item_text(R"({"size":-1})")->size, -1);
  auto variant = read_mt_item_text(R"({"variants":[{"id":"v"}]})");
  ASSERT_TRUE(variant);
  // A variant without a "links" key gets default links instead of being refused.
  EXPECT_EQ(variant->variants.at(0).links, MtLinks{});
}

TEST(MtItemReader, RoundTripKeepsFractionalDatesAndLargeSizes) {
  MtItem item;
  item.id = "mvw:1";
  item.title = "Tatort – \"Nachtschicht\"";
  item.topicKey = "k";
  // The fraction .125 is exact in binary, so the written text can be compared digit for digit. The
  // size below, 4294967303, would be cut to 7 in 32 bits.
  item.date = 1717243200.125;
  item.size = (std::int64_t{1} << 32) + 7;
  item.duration = -1;
  // The low link is absent and the hd link is an empty text. The two must stay different through
  // null and "", or the comparison of whole items fails.
  item.variants.push_back(MtVariant{"v", "OmU", MtLinks{std::nullopt, "https://a/b.m3u8", "", true}});
  item.mediaId = "m";
  auto text = item_json(item).dump();
  auto back = read_mt_item_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, item);
  EXPECT_NE(text.find(R"("date":1717243200.125)"), std::string::npos) << text;

  // JSON has no number for NaN, so the writer has to put null, the same as for a missing date.
  item.date = std::nan("");
  EXPECT_TRUE(item_json(item)["date"].is_null());
}

// Names are matched with their case, so "HD" is refused, and a number is refused as well instead
// of being taken as an index.
TEST(MtQualityReader, ExactNamesOnly) {
  EXPECT_EQ(read_mt_quality(json("hd")), MtQuality::hd);
  EXPECT_EQ(read_mt_quality(json("HD")).error(), "unknown variant `HD`, expected one of `hd`, `standard`, `low`");
  EXPECT_FALSE(read_mt_quality(json(1)));
}

TEST(MtRecords, SearchResultAndRowsAreWrittenInTableOrder) {
  // The totals are set although there are no items: they are written as given, not counted from
  // the list.
  MtSearchResult result;
  result.total = 3;
  result.rawCount = 2;
  EXPECT_EQ(search_result_json(result).dump(), R"({"items":[],"total":3,"rawCount":2,"oldest":null})");
  EXPECT_EQ(home_rows_json({MtHomeRow{"new", "New", std::nullopt, {MtItem{}}}}).dump(),
            std::string(R"([{"id":"new","title":"New","titleKey":null,"items":[)") + kEmptyItem + "]}]");
}

}  // namespace
}  // namespace wc::mediathek
