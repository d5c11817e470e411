// The NHK World source: page fetches, video parsing, the cached list and its age, local search
// and the home rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "mediathek/nhk.hpp"
#include "mediathek/request.hpp"
#include "mediathek/sources.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;
using testing::kNow;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;

// `extra` replaces top-level keys whole: a new "video" also loses the default duration and
// publication date. The blanks around the title and the line breaks in the programme title are
// there for the parser to clean up.
json nhk_video(json id, std::string title, std::vector<std::string> categories = {}, json extra = json::object()) {
  json cats = json::array();
  for (auto& c : categories) cats.push_back({{"name", c}});
  // A string id is used without quotes, since dump() would put them into the URLs.
  const std::string key = id.is_string() ? id.get<std::string>() : id.dump();
  json v{{"id", id},
         {"title", " " + title + " "},
         {"description", "Über Tokyo"},
         {"url", "/en/ondemand/video/" + key + "/"},
         {"video", {{"url", "https://media.nhk/" + key + "/index.m3u8"}, {"duration", 1680},
                    {"published_at", "2024-05-01T00:00:00Z"}}},
         {"video_program", {{"title", "Journeys in Japan\n  Season 2 \n\n"}}},
         {"images", json::array({{{"url", "/a.jpg"}, {"width", 1280}}, {{"url", "/b.jpg"}, {"width", 640}}, {{"url", "/c.jpg"}, {"width", 320}}})},
         {"categories", cats}};
  v.update(extra);
  return v;
}

class NhkWorld : public testing::SourceTest {
 protected:
  // Pages of `total` videos, 100 a page, numbered from 0.
  void serve(int total, int reported) {
    server_.on_prefix("/showsapi/v1/", [=](const FakeRequest& request) {
      auto at = request.query.find("offset=");
      // 7 is the length of "offset=".
      int offset = std::stoi(request.query.substr(at + 7));
      json items = json::array();
      for (int i = offset; i < std::min(total, offset + 100); ++i)
        items.push_back(nhk_video(i, "Episode " + std::to_string(i), {i % 2 ? "odd" : "even"}));
      return json_answer({{"items", items}, {"pagination", {{"total", reported}}}});
    });
  }
};

TEST_F(NhkWorld, VideoParsing) {
  const double now = static_cast<double>(kNow);
  auto entry = nhk_parse_video(context_, nhk_video(12345, "TOKYO Eye"), now);
  ASSERT_TRUE(entry);
  const auto& item = entry->item;
  EXPECT_EQ(item.id, "nhk:12345");
  EXPECT_EQ(item.title, "TOKYO Eye");
  EXPECT_EQ(item.topic, "Journeys in Japan / Season 2");
  EXPECT_EQ(item.websiteUrl, server_.base_url() + "/en/ondemand/video/12345/");
  // Of the widths 1280, 640 and 320 the middle one is taken. The tie further down shows the rule:
  // 600 and 680 are both 40 away from 640, and the first in the list wins.
  EXPECT_EQ(item.imageUrl, server_.base_url() + "/b.jpg");
  EXPECT_EQ(item.variants.at(0).links, (MtLinks{std::nullopt, "https://media.nhk/12345/index.m3u8",
                                                "https://media.nhk/12345/index.m3u8", true}));
  EXPECT_EQ(item.duration, 1680);
  EXPECT_FALSE(entry->hasExpiry);

  // The id must be a whole number or a string, and the video link a full address. A video past its
  // expiry is dropped, but an expiry that can't be read counts as none and the video is kept.
  const std::pair<json, bool> cases[] = {
      {nhk_video(1.5, "x"), false},
      {nhk_video("abc", "x"), true},
      {nhk_video(1, "x", {}, {{"video", {{"url", "/relative.m3u8"}}}}), false},
      {nhk_video(1, "x", {}, {{"video", {{"url", ""}}}}), false},
      {nhk_video(1, "x", {}, {{"video", {{"url", "https://m/x"}, {"expired_at", "2024-06-01T11:59:59Z"}}}}), false},
      {nhk_video(1, "x", {}, {{"video", {{"url", "https://m/x"}, {"expired_at", "soon"}}}}), true},
  };
  for (const auto& [video, kept] : cases) EXPECT_EQ(nhk_parse_video(context_, video, now).has_value(), kept) << video.dump();
  auto expiring = nhk_parse_video(
      context_, nhk_video(2, "x", {}, {{"video", {{"url", "https://m/x"}, {"expired_at", "2024-06-02T00:00:00Z"}}}}), now);
  EXPECT_TRUE(expiring->hasExpiry);
  // Midnight UTC on 2 June 2024, in seconds since 1970.
  EXPECT_EQ(expiring->expiresAt, 1717286400.0);
  auto tie = nhk_parse_video(
      context_, nhk_video(3, "x", {}, {{"images", json::array({{{"url", "/600.jpg"}, {"width", 600}}, {{"url", "/680.jpg"}, {"width", 680}}})}}), now);
  EXPECT_EQ(tie->item.imageUrl, server_.base_url() + "/600.jpg");
  // Folding lowers case, drops accents and splits the ligature into its letters. Search relies on
  // it to find "Über Tokyo" from "uber tokyo".
  EXPECT_EQ(nhk_fold("Ärger ÉCOLE ﬁ"), "arger ecole fi");
}

TEST_F(NhkWorld, LoadsEveryPageOnceAndSearchesTheCache) {
  serve(250, 250);
  // A blank text matches everything. From offset 240 only 10 of the 250 videos remain, fewer than
  // the 20 asked for. Loading them took three pages, of 100, 100 and 50.
  auto result = mediathek_search(context_, "nhk", "  ", 240, 20);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->total, 250);
  EXPECT_EQ(result->items.size(), 10u);
  EXPECT_EQ(server_.request_count(), 3u);
  EXPECT_EQ(requests_to("/showsapi/v1/en/video_episodes").at(0).query, "limit=100&offset=0");
  EXPECT_EQ(result->oldest, 1714521600.0);

  // "nhk" and "nhk-en" share one cached list, so no new request is made. An offset past the end
  // gives no items but still the full total.
  auto found = mediathek_search(context_, "nhk-en", "episode 12", 0, 100);
  EXPECT_EQ(found->total, 11);  // 12, 120..129
  auto accent = mediathek_search(context_, "nhk", "uber tokyo", 1000, 10);
  EXPECT_EQ(accent->total, 250);
  EXPECT_TRUE(accent->items.empty());
  EXPECT_EQ(server_.request_count(), 3u);

  // The list is used up to an age of 1799 seconds and loaded again at 1800. Each language has a
  // list of its own, so nhk-zh loads three pages more.
  clock_.advance(std::chrono::seconds(1799));
  ASSERT_TRUE(mediathek_search(context_, "nhk", "x", 0, 10));
  EXPECT_EQ(server_.request_count(), 3u);
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(mediathek_search(context_, "nhk", "x", 0, 10));
  EXPECT_EQ(server_.request_count(), 6u);
  ASSERT_TRUE(mediathek_search(context_, "nhk-zh", "x", 0, 10));
  EXPECT_EQ(requests_to("/showsapi/v1/zh/video_episodes").size(), 3u);
  EXPECT_EQ(nhk_expiry("nhk:5"), (std::pair{false, 0.0}));
}

TEST_F(NhkWorld, PageCounts) {
  // 100 videos fit on one page and 101 need a second. With a total of 0 the first page is still
  // fetched, since only that page tells the total.
  for (auto [reported, requests] : {std::pair{100, 1}, {101, 2}, {0, 1}}) {
    // A new cache for each case, or the list from the case before would answer without a request.
    NhkCache cache;
    context_.nhk = &cache;
    serve(std::min(reported, 101), reported);
    const auto before = server_.request_count();
    ASSERT_TRUE(mediathek_search(context_, "nhk", "", 0, 10));
    EXPECT_EQ(server_.request_count() - before, static_cast<std::size_t>(requests)) << reported;
  }
}

TEST_F(NhkWorld, AnEndlessTotalStopsAtTheFirstEmptyGroup) {
  serve(350, 1000000000);
  auto result = mediathek_search(context_, "nhk", "", 0, 10);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->total, 350);
  EXPECT_EQ(server_.request_count(), 5u);  // page 0, then one group of 4 whose last page is empty
  EXPECT_LE(server_.most_in_flight(), 4u);

  NhkCache fresh;
  context_.nhk = &fresh;
  // There are 1000 full pages here, so no empty one ends the load. It stops after 50 requests, the
  // first page included, which is 5000 videos.
  serve(100000, 1000000000);
  ASSERT_TRUE(mediathek_search(context_, "nhk", "", 0, 10));
  EXPECT_EQ(server_.request_count(), 5u + 50u);
}

TEST_F(NhkWorld, FailuresTable) {
  const std::pair<FakeResponse, const char*> cases[] = {
      {FakeResponse{.status = 404}, "MT_SERVER: NHK HTTP 404"},
      {FakeResponse::json(R"({"items":{}})"), "MT_BAD_RESPONSE"},
      {FakeResponse::text("<html></html>", "text/html"), "MT_BAD_RESPONSE"},
  };
  // A failed load isn't kept: the next case has to reach the server again to get its own error.
  for (const auto& [response, error] : cases) {
    server_.on_prefix("/showsapi/v1/", [response](const FakeRequest&) { return response; });
    EXPECT_EQ(map_server_error(mediathek_search(context_, "nhk", "", 0, 10).error()), error);
    EXPECT_EQ(map_server_error(mediathek_home(context_, "nhk").error()), error);
  }
}

TEST_F(NhkWorld, HomeRowsFromTheCacheOrTwoPages) {
  server_.on_prefix("/showsapi/v1/", [](const FakeRequest& request) {
    json items = json::array();
    const bool first = request.query.ends_with("offset=0");
    auto add = [&](int id, std::vector<std::string> cats) { items.push_back(nhk_video(id, "v", cats)); };
    if (first) {
      // Categories A: 5, B: 4, C: 3, D: 4 (first seen after B), E..H: 4 each.
      for (int i = 0; i < 5; ++i) add(i, {"A"});
      for (int i = 5; i < 9; ++i) add(i, {"B", "D"});
      for (int i = 9; i < 12; ++i) add(i, {"C"});
      // Four videos per letter: 12 to 15 are E, 16 to 19 are F, and so on up to H.
      for (int i = 12; i < 28; ++i) add(i, {std::string(1, static_cast<char>('E' + (i - 12) / 4))});
    } else {
      // The second page only repeats a video from the first.
      add(0, {"A"});
    }
    return json_answer({{"items", items}, {"pagination", {{"total", first ? 150 : 150}}}});
  });
  auto rows = mediathek_home(context_, "nhk-zh");
  ASSERT_TRUE(rows);
  std::vector<std::string> ids;
  for (const auto& row : *rows) ids.push_back(row.id);
  // A category needs four videos for a row, so C with three is left out. B and D come from the
  // same videos and each get a row. H has enough, but six category rows are the limit.
  EXPECT_EQ(ids, (std::vector<std::string>{"nhk-zh-latest", "nhk-zh-cat-A", "nhk-zh-cat-B", "nhk-zh-cat-D",
                                           "nhk-zh-cat-E", "nhk-zh-cat-F", "nhk-zh-cat-G"}));
  EXPECT_EQ((*rows)[0].title, "最新");
  EXPECT_EQ((*rows)[0].items.size(), 24u);
  // Without a cached list the home page reads the first two pages.
  EXPECT_EQ(server_.request_count(), 2u);

  ASSERT_TRUE(mediathek_search(context_, "nhk-zh", "", 0, 1));  // fills the cache
  const auto count = server_.request_count();
  // A list of 1799 seconds still serves the home rows without a request. One second later it is
  // too old, and the two pages are fetched again.
  clock_.advance(std::chrono::seconds(1799));
  ASSERT_TRUE(mediathek_home(context_, "nhk-zh"));
  EXPECT_EQ(server_.request_count(), count);
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(mediathek_home(context_, "nhk-zh"));
  EXPECT_EQ(server_.request_count(), count + 2);
}

}  // namespace
}  // namespace wc::mediathek
