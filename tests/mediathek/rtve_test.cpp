// The Spanish TV source: availability, item mapping, the two-branch search with details in an
// ordered window of 8, and the home rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "fixture.hpp"
#include "mediathek/request.hpp"
#include "mediathek/rtve.hpp"
#include "mediathek/sources.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;
using testing::kNow;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;

// Builds a video that passes the availability check. `extra` replaces whole top-level keys, so a
// test that passes its own "programInfo" also loses the default title, channel and type. The id is
// a JSON value because numbers, texts and null are all tried.
json video(json id, std::string title = "Vídeo", json extra = json::object()) {
  json v{{"id", id},         {"title", title},       {"hasDRM", 0},         {"requireLogged", false},
         {"duration", 1999}, {"description", "<p>Hola&nbsp;mundo</p>"},
         {"htmlUrl", " https://www.rtve.es/v/1 "},
         {"programInfo", {{"title", "Telediario 2"}, {"channelPermalink", "la2"}, {"programType", "Informativos"}}},
         {"dateOfEmission", "15-07-2024 20:00:00"}};
  v.update(extra);
  return v;
}

// Wraps the items the way the service does, under "page". `extra` lands beside "items", which is
// where the total goes.
json page(json items, json extra = json::object()) {
  json p{{"items", std::move(items)}};
  p.update(extra);
  return json{{"page", p}};
}

TEST(RtveAvailability, Table) {
  const double now = static_cast<double>(kNow);
  // The DRM and login fields must be there: an empty object is not available. For "paidContent"
  // the number 1 blocks the video but the text "true" does not. An expiry date that cannot be read
  // is ignored instead of hiding the video.
  const std::pair<json, bool> cases[] = {
      {json::object(), false},
      {{{"hasDRM", 0}, {"requireLogged", false}}, true},
      {{{"hasDRM", 0}, {"requireLogged", false}, {"paidContent", "true"}}, true},
      {{{"hasDRM", 0}, {"requireLogged", false}, {"paidContent", 1}}, false},
      {{{"hasDRM", 0}, {"requireLogged", false}, {"disabledAlacarta", true}}, false},
      {{{"hasDRM", 0}, {"requireLogged", false}, {"expirationDate", "01-01-2099 00:00:00"}}, true},
      {{{"hasDRM", 0}, {"requireLogged", false}, {"expirationDate", "01-01-2020 00:00:00"}}, false},
      {{{"hasDRM", 0}, {"requireLogged", false}, {"expirationDate", "garbage"}}, true},
  };
  for (const auto& [v, available] : cases) EXPECT_EQ(rtve_item_available(v, now), available) << v.dump();
}

class SpanishTv : public testing::SourceTest {};

TEST_F(SpanishTv, ItemMapping) {
  auto item = rtve_parse_item(context_, video(1234567));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "rtve:1234567");
  EXPECT_EQ(item->mediaId, "1234567");
  EXPECT_EQ(item->channel, "La 2");
  EXPECT_EQ(item->topic, "Telediario 2");
  EXPECT_EQ(item->description, "Hola mundo");
  // The duration comes in milliseconds and is cut, not rounded: 1999 gives 1, and the text "999"
  // further down gives 0.
  EXPECT_EQ(item->duration, 1);
  // The date has no zone and is read as Spanish local time. In July that is two hours ahead of
  // UTC, so 20:00 becomes 18:00 UTC, or 1721066400.
  EXPECT_EQ(item->date, 1721066400.0);
  EXPECT_EQ(item->websiteUrl, "https://www.rtve.es/v/1");
  EXPECT_EQ(item->imageUrl, server_.base_url() + "/v/1234567/?w=640");
  // Drives each fallback at once: an empty title gives way to the long one, a description of bare
  // markup to the short one, and an unreadable date to the timestamp, where 1500 ms become 1.5.
  // "LA2" in capitals is not recognised, so the channel is the general name.
  auto other = rtve_parse_item(context_, video("9", "", {{"longTitle", "Largo"}, {"duration", "999"},
                                                        {"description", "<br>"}, {"shortDescription", "corto"},
                                                        {"programInfo", {{"channelPermalink", "LA2"}}},
                                                        {"dateOfEmission", "x"}, {"publicationDateTimestamp", 1500}}));
  EXPECT_EQ(other->title, "Largo");
  EXPECT_EQ(other->duration, 0);
  EXPECT_EQ(other->description, "corto");
  EXPECT_EQ(other->channel, "RTVE");
  EXPECT_EQ(other->date, 1.5);
  // Without an id there is no item at all.
  EXPECT_FALSE(rtve_parse_item(context_, video(nullptr)));
}

TEST_F(SpanishTv, SearchMergesProgrammesAndContents) {
  // Of these three just p1 may be followed: p2 writes its type with a capital, and the last has no
  // id. The check near the end confirms that p2's videos are never requested.
  server_.on("/api/search/programs",
             json_answer(page(json::array({{{"id", "p1"}, {"contentType", "programa"}},
                                           {{"id", "p2"}, {"contentType", "Programa"}},
                                           {{"id", ""}, {"contentType", "programa"}}}))));
  server_.on("/api/programas/p1/videos.json",
             json_answer(page(json::array({video(1), video(2, "x", {{"hasDRM", true}}), video(3)}))));
  // Ids 3 to 14 make twelve entries, and the DRM video 99 makes thirteen, which is the raw count
  // expected below although fewer items come back.
  json contents = json::array();
  for (int i = 3; i < 15; ++i) contents.push_back(video(i, "c", {{"dateOfEmission", "01-01-2024 10:00:00"}}));
  contents.push_back(video(99, "drm", {{"hasDRM", true}}));
  server_.on("/api/search/contents", json_answer(page(contents, {{"total", "57"}})));
  server_.on_prefix("/api/videos/", [](const FakeRequest& request) {
    // "/api/videos/" has 12 characters and ".json" has 5, so taking 17 from the length leaves the
    // id: "/api/videos/3.json" gives "3".
    auto id = request.path.substr(12, request.path.size() - 17);
    // Early ids answer last, so the window is held open by the first one.
    if (id == "3") std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // One failed detail request costs that one video: 7 is missing from the result and the search
    // still succeeds.
    if (id == "7") return FakeResponse{.status = 500};
    return json_answer(page(json::array({video(std::stoi(id), "detail " + id)})));
  });
  auto result = mediathek_search(context_, "rtve", " el tiempo ", 25, 10);
  ASSERT_TRUE(result) << result.error().text();
  std::vector<std::string> ids;
  for (const auto& item : result->items) ids.push_back(item.mediaId.value_or(""));
  // The programme's videos come first, without the DRM video 2. Then follow the contents in listed
  // order, although 3 answers last; 3 itself is already there and is not repeated. Video 99 is
  // dropped by its own listing, as its details would have called it available.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "3", "4", "5", "6", "8", "9", "10", "11", "12", "13", "14"}));
  EXPECT_EQ(result->items[1].title, "Vídeo");  // the programme's copy wins
  EXPECT_EQ(result->total, 57);
  EXPECT_EQ(result->rawCount, 13u);
  // This is 1 January 2024, 10:00 in Spain, or 09:00 UTC. That date stands just in the contents
  // listing, since the details and the programme videos say July, so the oldest date is taken from
  // the listing.
  EXPECT_EQ(result->oldest, 1704099600.0);
  // The query is trimmed and escaped, and offset 25 with size 10 gives page 25 / 10 + 1 = 3.
  EXPECT_EQ(requests_to("/api/search/contents").at(0).target,
            "/api/search/contents?search=el%20tiempo&page=3&size=10&context=tve&type=completo&tipology=video"
            "&isExpanded=false&isChild=true&useOntology=false");
  EXPECT_EQ(requests_to("/api/programas/p2/videos.json").size(), 0u);
  EXPECT_LE(server_.most_in_flight(), 10u);
}

TEST_F(SpanishTv, DetailsWindowNeverPassesEight) {
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  // Video 0 is held back while the others answer at once, so finished requests pile up behind the
  // first.
  server_.on_prefix("/api/videos/", [&](const FakeRequest& request) {
    ++started;
    if (request.path == "/api/videos/0.json")
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return json_answer(page(json::array({video(1)})));
  });
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(std::to_string(i));
  // Each of the twelve answers describes the same video, and twelve items still come back: this
  // step does not remove duplicates.
  std::thread resolving([&] { EXPECT_EQ(rtve_resolve_video(context_, ids).size(), 12u); });
  ASSERT_TRUE(server_.wait_for_requests(8));
  // Gives a ninth request time to show up. Seven of the eight are free to finish by then, but the
  // window moves on just when its oldest entry is done, so the count has to stay at 8.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(started.load(), 8);
  // The release must come before the join, because the resolving thread waits for video 0.
  release = true;
  resolving.join();
  EXPECT_EQ(started.load(), 12);
}

TEST_F(SpanishTv, SearchPagesAndFailures) {
  // A failed programme search does not fail the whole search: the calls in the loop below must
  // succeed with it.
  server_.on("/api/search/programs", FakeResponse{.status = 500});
  server_.on("/api/search/contents", json_answer(page(json::array())));
  // The size is brought into the range 1 to 50 before the page is worked out. Size 0 becomes 1, so
  // offset 7 gives page 8, and size 500 becomes 50, so offset 20 gives page 1.
  for (auto [offset, size, expected] : {std::tuple{25, 10, "page=3&size=10"}, {7, 0, "page=8&size=1"}, {20, 500, "page=1&size=50"}}) {
    ASSERT_TRUE(mediathek_search(context_, "rtve", "x", offset, size));
    EXPECT_NE(requests_to("/api/search/contents").back().query.find(expected), std::string::npos) << expected;
  }
  // The contents listing is the part that cannot be missed: if it fails, or its "page" is not an
  // object, the search ends in an error.
  server_.on("/api/search/contents", FakeResponse{.status = 500});
  EXPECT_EQ(map_server_error(mediathek_search(context_, "rtve", "x", 0, 10).error()), "MT_BAD_RESPONSE");
  server_.on("/api/search/contents", FakeResponse::json(R"({"page":[]})"));
  EXPECT_EQ(map_server_error(mediathek_search(context_, "rtve", "x", 0, 10).error()), "MT_BAD_RESPONSE");
}

TEST_F(SpanishTv, HomeRows) {
  // Video 1 is the news, 2 is in sign language, 3 belongs to the 24-hour channel and is in
  // Catalan, and 4 must be paid for. Their own "programInfo" replaces the default, so 3 has no
  // programme type.
  json first = json::array({video(1, "Noticias", {{"programInfo", {{"title", "Telediario 1"}, {"programType", "Informativos"}}}}),
                            video(2, "En lengua de SIGNOS"), video(3, "Reportaje", {{"programInfo", {{"channelPermalink", "24-horas"}}}, {"language", "ca"}}),
                            video(4, "Pagado", {{"paidContent", true}})});
  json third = json::array({video(1, "Repetido"), video(5, "Otro", {{"programInfo", {{"title", "telediario"}}}})});
  // The second listing page fails on purpose. The rows must still be filled from the pages around
  // it.
  server_.on("/api/videos.json", [&](const FakeRequest& request) {
    if (request.query.ends_with("page=1")) return json_answer(page(first));
    if (request.query.ends_with("page=2")) return FakeResponse{.status = 500};
    return json_answer(page(third));
  });
  server_.on("/api/programas/1631/videos.json", json_answer(page(json::array({video(6, "Informe"), video(7, "lengua de signos")}))));
  auto rows = mediathek_home(context_, "rtve");
  ASSERT_TRUE(rows) << rows.error().text();
  std::map<std::string, std::vector<std::string>> got;
  for (const auto& row : *rows)
    for (const auto& item : row.items) got[row.id].push_back(*item.mediaId);
  // Sign language and paid videos stay out of the new row, and video 1 appears once although two
  // pages list it. Indexing the map with a missing row gives an empty list, so an absent row shows
  // as a failed comparison.
  EXPECT_EQ(got["rtve-novedades"], (std::vector<std::string>{"1", "3", "5"}));
  EXPECT_EQ(got["rtve-telediarios"], (std::vector<std::string>{"1"}));
  EXPECT_EQ(got["rtve-24h"], (std::vector<std::string>{"3"}));
  // Video 5 has a news-like title in small letters and no programme type. It is not counted as
  // news and ends up among the reports with 3.
  EXPECT_EQ(got["rtve-reportajes"], (std::vector<std::string>{"3", "5"}));
  // Video 7 comes from this programme too, but its title marks it as sign language, so it is left
  // out here. It does not appear in the sign language row either.
  EXPECT_EQ(got["rtve-informe-semanal"], (std::vector<std::string>{"6"}));
  EXPECT_EQ(got["rtve-catala"], (std::vector<std::string>{"3"}));
  EXPECT_EQ(got["rtve-signos"], (std::vector<std::string>{"2"}));
  // Compares the first 21 characters, up to the "p" of the page parameter, so the test does not
  // depend on which page is asked for first.
  EXPECT_EQ(requests_to("/api/videos.json").at(0).query.substr(0, 21), "size=100&type=39816&p");

  // With the listing and the programme both failing there is nothing to show, and home must report
  // an error instead of empty rows.
  server_.on("/api/videos.json", FakeResponse{.status = 500});
  server_.on("/api/programas/1631/videos.json", FakeResponse{.status = 500});
  EXPECT_EQ(map_server_error(mediathek_home(context_, "rtve").error()), "MT_BAD_RESPONSE");
}

}  // namespace
}  // namespace wc::mediathek
