// The German archives' search service: the exact request, the merge of a programme's versions,
// the arte filter and every way an answer can fail.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "mediathek/mvw.hpp"
#include "mediathek/request.hpp"
#include "mediathek/sources.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;
using wc::testing::FakeResponse;

// The timestamp grows with the duration, so a merged item's date tells which version it came from:
// 5399 gives 1717005399. The size is beyond 32 bits, and the link is plain http so that the change
// to https shows.
json entry(std::string title, std::string id, std::int64_t duration, std::string channel = "ARD") {
  return json{{"channel", channel},
              {"topic", "Tatort"},
              {"title", title},
              {"description", "Ein Fall...."},
              {"id", id},
              {"timestamp", 1717000000 + duration},
              {"duration", duration},
              {"size", 5000000000},
              {"url_video", "http://media.example/" + id + ".mp4"},
              {"url_website", "https://www.example/" + id}};
}

json answer(json results, std::optional<std::int64_t> total = std::nullopt) {
  json result{{"results", std::move(results)}};
  // Without a total, queryInfo is left out and the reader has to fall back on its own count.
  if (total) result["queryInfo"] = {{"totalResults", *total}};
  return json{{"err", nullptr}, {"result", std::move(result)}};
}

// For queries known to be valid: the result is dereferenced without a check.
Query read(const char* text) { return *read_query(json::parse(text)); }

TEST(MvwQuery, RequestBodies) {
  // Bodies are compared as text, which works because the JSON keys come out in alphabetical order.
  // Search text is trimmed and put in lower case. Blank text adds no query, but an empty channel
  // does. A query may also be an array of its fields in order; the short one here leaves the rest
  // at their defaults.
  const std::pair<const char*, const char*> cases[] = {
      {"{}",
       R"({"future":false,"offset":0,"queries":[],"size":60,"sortBy":"timestamp","sortOrder":"desc"})"},
      {R"({"text":" Tatort ","category":"crime","durationMin":900})",
       R"({"duration_min":900,"future":false,"offset":0,"queries":[{"fields":["title","topic"],"query":"tatort"},{"fields":["topic","title"],"query":"krimi"}],"size":60,"sortBy":"timestamp","sortOrder":"desc"})"},
      {R"({"text":"  ","channel":"","category":"kids","sort":"shortest","durationMax":10,"offset":5,"size":7})",
       R"({"duration_max":10,"future":false,"offset":5,"queries":[{"fields":["channel"],"query":""},{"fields":["channel"],"query":"kika"}],"size":7,"sortBy":"duration","sortOrder":"asc"})"},
      {R"(["ÄRGER",[]])",
       R"({"future":false,"offset":0,"queries":[{"fields":[],"query":"ärger"}],"size":60,"sortBy":"timestamp","sortOrder":"desc"})"},
  };
  for (const auto& [query, body] : cases) EXPECT_EQ(mvw_request_body(read(query)), body) << query;
  // The messages are compared word for word. An explicit null is refused where leaving the field
  // out is fine, and an array may be shorter than the nine fields but not longer.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"sort":null})", "invalid type: null, expected a string"},
      {R"({"category":"news"})",
       "unknown variant `news`, expected one of `films`, `series`, `docs`, `crime`, `kids`, `music`"},
      {R"({"offset":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"text":null})", "invalid type: null, expected a string"},
      {R"([1,2,3,4,5,6,7,8,9,10])", "invalid length 10, expected struct Query with 9 elements"},
  };
  for (const auto& [query, error] : refused) EXPECT_EQ(read_query(json::parse(query)).error(), error) << query;
}

TEST(MvwAnswer, VersionsOfOneProgrammeBecomeOneItem) {
  // Versions merge when the title without its bracketed note and the whole minute of the duration
  // agree. 5340 to 5399 seconds are all minute 89, while 5400 starts minute 90 and stays apart.
  json results = json::array({entry("Nachtschicht (Audiodeskription)", "ad", 5399), entry("Nachtschicht", "plain", 5350),
                              entry("Nachtschicht  (OmU) ", "omu", 5345), entry("Nachtschicht (AD)", "ad2", 5399),
                              entry("Nachtschicht (OmU)", "omu2", 5340), entry("Nachtschicht", "long", 5400)});
  results.push_back(json{{"title", "no video"}, {"timestamp", 1}});
  results.push_back(5);
  auto result = mvw_read_answer(answer(results), "de");
  ASSERT_TRUE(result);
  // Eight elements went in. The bare number isn't counted, but the record without a video is, and
  // its timestamp of 1 becomes the oldest. The total has the same value because the answer states
  // none.
  EXPECT_EQ(result->rawCount, 7u);
  EXPECT_EQ(result->total, 7);
  EXPECT_EQ(result->oldest, 1.0);
  ASSERT_EQ(result->items.size(), 2u);
  // Id and date come from the first version in the answer, even though that is the audio
  // description.
  const auto& item = result->items[0];
  EXPECT_EQ(item.id, "ad");
  EXPECT_EQ(item.title, "Nachtschicht");
  EXPECT_EQ(item.description, "Ein Fall.");
  EXPECT_EQ(item.date, 1717005399.0);
  EXPECT_EQ(item.size, 5000000000);
  std::vector<std::string> labels;
  for (const auto& v : item.variants) labels.push_back(v.label);
  // The plain version leads, whatever its place in the answer. The second OmU is dropped as a
  // repeated label, while AD and Audiodeskription count as different labels.
  EXPECT_EQ(labels, (std::vector<std::string>{"", "Audiodeskription", "OmU", "AD"}));
  EXPECT_EQ(item.variants[0].links.standard, "https://media.example/plain.mp4");
  EXPECT_EQ(item.variants[0].links.low, std::nullopt);
  EXPECT_EQ(result->items[1].id, "long");  // minute 90, not 89
}

// The German channel stays for each language tried here. Another arte channel stays only if its
// suffix matches the language, compared without regard to case and to a region such as -GB.
// Channels other than arte aren't filtered.
TEST(MvwAnswer, ArteChannelsFollowTheLanguage) {
  json results = json::array({entry("A", "de", 60, "ARTE.DE"), entry("B", "fr", 60, "ARTE.FR"),
                              entry("C", "en", 60, "arte.en"), entry("D", "zdf", 60, "ZDF")});
  auto ids = [&](std::string_view language) {
    std::vector<std::string> out;
    auto result = mvw_read_answer(answer(results), language);
    for (const auto& item : result->items) out.push_back(item.id);
    return out;
  };
  EXPECT_EQ(ids("de"), (std::vector<std::string>{"de", "zdf"}));
  EXPECT_EQ(ids("fr"), (std::vector<std::string>{"de", "fr", "zdf"}));
  EXPECT_EQ(ids("en-GB"), (std::vector<std::string>{"de", "en", "zdf"}));
  EXPECT_EQ(mvw_read_answer(answer(results), "de")->items[0].channelDisplay, "arte");
}

TEST(MvwAnswer, FieldRules) {
  json missing_id = entry("T", "", 60);
  // A missing id is replaced by a generated one, which the item and its variant share. An id that
  // is present but empty is kept as it is.
  missing_id.erase("id");
  json empty_id = entry("U", "", 60);
  json only_hd = entry("V", "hd", 60);
  only_hd.erase("url_video");
  // The only link is the HD one, and its .m3u8 ending is enough to mark the variant as HLS.
  only_hd["url_video_hd"] = "https://media.example/v.m3u8";
  json bad_site = entry("W", "w", 60);
  // A website link that isn't a web address is dropped without losing the item. Three dots at the
  // end of a description stay, unlike the four in entry(), which shrink to one.
  bad_site["url_website"] = "javascript:alert(1)";
  bad_site["description"] = "three...";
  auto result = mvw_read_answer(answer(json::array({missing_id, empty_id, only_hd, bad_site}), 99), "de");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->items.size(), 4u);
  // A total stated by the service wins over the number of records.
  EXPECT_EQ(result->total, 99);
  EXPECT_EQ(result->items[0].id.size(), 36u);
  EXPECT_EQ(result->items[0].variants[0].id, result->items[0].id);
  EXPECT_EQ(result->items[1].id, "");
  EXPECT_TRUE(result->items[2].variants[0].links.hls);
  EXPECT_EQ(result->items[3].websiteUrl, std::nullopt);
  EXPECT_EQ(result->items[3].description, "three...");
}

// A null second column means success. An `err` of blanks still counts as an error, just without
// detail, and one that isn't text is shown as JSON. An empty result list is a valid answer with no
// oldest date.
TEST(MvwAnswer, FailuresTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "MT_BAD_RESPONSE"},
      {R"({"err":"  Fehler ","result":{"results":[]}})", "MT_SERVER: Fehler"},
      {R"({"err":" "})", "MT_SERVER"},
      {R"({"err":{"code":5}})", R"(MT_SERVER: {"code":5})"},
      {R"({"err":null,"result":{"results":{}}})", "MT_BAD_RESPONSE"},
      {R"({"result":[]})", "MT_BAD_RESPONSE"},
      {R"({"result":{"results":[]}})", nullptr},
  };
  for (const auto& [text, error] : cases) {
    auto result = mvw_read_answer(json::parse(text), "de");
    if (!error) {
      ASSERT_TRUE(result) << text;
      EXPECT_EQ(result->oldest, std::nullopt);
      continue;
    }
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(map_server_error(result.error()), error) << text;
  }
}

class MvwClient : public testing::SourceTest {};

TEST_F(MvwClient, SendsThePostAndReadsTheAnswer) {
  server_.on("/api/query", json_answer(answer(json::array({entry("T", "t", 60)}))));
  auto result = mvw_query(context_, read(R"({"text":"x"})"), "de");
  ASSERT_TRUE(result);
  // at() throws if no request arrived, so the test fails here instead of reading past the end.
  auto request = requests_to("/api/query").at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.headers.value("Content-Type"), "text/plain");
  EXPECT_EQ(request.headers.value("Accept"), "application/json");
  EXPECT_EQ(request.headers.value("User-Agent"), "WavecaskStudio/1.5.3 (Windows)");
  EXPECT_EQ(request.body, mvw_request_body(read(R"({"text":"x"})")));
}

TEST_F(MvwClient, ArteSourcesAndHomeRows) {
  server_.on("/api/query", [](const wc::testing::FakeRequest& request) {
    auto body = json::parse(request.body);
    // One home row's request is made to fail. The page still succeeds with the two other rows,
    // though three requests were sent.
    if (body.value("duration_min", 0) == 4500) return FakeResponse{.status = 500};
    json results = json::array();
    for (int i = 0; i < 60; ++i) results.push_back(entry("T" + std::to_string(i), std::to_string(i), 60, "ARTE.DE"));
    return json_answer(answer(results));
  });
  auto rows = mediathek_home(context_, "arte-pl");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, "new");
  EXPECT_EQ((*rows)[0].title, "Nowości");
  // Cut down from the 60 records in the answer.
  EXPECT_EQ((*rows)[0].items.size(), 24u);
  EXPECT_EQ((*rows)[0].items[0].id, "0");
  EXPECT_EQ((*rows)[1].id, "docs");
  auto bodies = requests_to("/api/query");
  ASSERT_EQ(bodies.size(), 3u);
  // The third request is the one for documentaries. The language in the source name becomes a
  // channel query, so arte-pl asks for arte.pl.
  EXPECT_EQ(bodies[2].body,
            R"({"duration_min":1500,"future":false,"offset":0,"queries":[{"fields":["topic"],"query":"dok"},{"fields":["channel"],"query":"arte.pl"}],"size":60,"sortBy":"timestamp","sortOrder":"desc"})");

  // With nothing after the dash the channel query is just "arte.". Offset and size are passed
  // through.
  ASSERT_TRUE(mediathek_search(context_, "arte-", " Doc ", 3, 9));
  EXPECT_EQ(requests_to("/api/query").back().body,
            R"({"future":false,"offset":3,"queries":[{"fields":["title","topic"],"query":"doc"},{"fields":["channel"],"query":"arte."}],"size":9,"sortBy":"timestamp","sortOrder":"desc"})");
  // arte-pl had a Polish title above, while arte-de gets English ones.
  auto english = mediathek_home(context_, "arte-de");
  ASSERT_TRUE(english);
  EXPECT_EQ((*english)[0].title, "New");
  EXPECT_EQ((*english)[1].title, "Documentaries");
}

TEST_F(MvwClient, UnknownSourcesMakeNoRequest) {
  // Source names must match exactly, including case, and nhk-de names a language that isn't
  // offered. They are turned down before anything is sent, which the count at the end checks.
  for (const char* source : {"german", "NHK", "nhk-de", "ARTE-fr", "Archive", ""}) {
    EXPECT_EQ(map_server_error(mediathek_search(context_, source, "x", 0, 10).error()), "MT_UNAVAILABLE") << source;
    EXPECT_EQ(map_server_error(mediathek_home(context_, source).error()), "MT_UNAVAILABLE") << source;
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace wc::mediathek
