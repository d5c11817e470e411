// The Polish TV source: search lists, availability, product mapping, section titles, home rows
// with series looked up at most 8 at a time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "mediathek/request.hpp"
#include "mediathek/sources.hpp"
#include "mediathek/tvp.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;
using testing::kNow;

// Writes the time in UTC, as the closing Z says. gmtime returns shared storage, which is used up
// at once here.
std::string iso(std::int64_t unix_seconds) {
  std::time_t t = unix_seconds;
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buffer;
}

// A free product with all the fields the mapping reads; tests change or remove single ones. The
// start time 12:00 at +02:00 is 10:00 UTC, or 1714557600. The picture template has one placeholder
// with a default and one without.
json product(std::int64_t id, std::string type = "VOD", std::string title = "Film") {
  return {{"id", id}, {"type", type}, {"title", title}, {"since", "2024-05-01T12:00:00+02:00"}, {"duration", 3600},
          {"lead", "<p>Opis&nbsp;filmu</p>"}, {"webUrl", "/filmy/" + std::to_string(id)},
          {"images", {{"16x9", json::array({{{"templateUrl", "//img/{width:1920}x{height}.jpg"}}})}}},
          {"genres", json::array({{{"name", "dramat"}}})}};
}

TEST(TvpAvailability, Table) {
  // A schedule that lies ahead, or a running one of type SOON, makes the product unavailable,
  // while one that has ended no longer matters. The number 1 counts as true for loginRequired, and
  // an unreadable end time does not block a running schedule.
  const std::pair<json, bool> cases[] = {
      {json::object(), true},
      {{{"payable", true}}, false},
      {{{"loginRequired", 1}}, false},
      {{{"displaySchedules", json::array({{{"since", iso(kNow + 86400)}}})}}, false},
      {{{"displaySchedules", json::array({{{"since", iso(kNow - 172800)}, {"till", iso(kNow - 86400)}}})}}, true},
      {{{"displaySchedules", json::array({{{"since", iso(kNow - 10)}, {"type", "SOON"}}})}}, false},
      {{{"displaySchedules", json::array({{{"since", iso(kNow - 10)}, {"till", "garbage"}, {"type", "X"}}})}}, true},
  };
  for (const auto& [p, available] : cases) EXPECT_EQ(tvp_available(p, static_cast<double>(kNow)), available) << p.dump();
}

TEST(TvpTexts, Table) {
  // The part before the bar is dropped. A title in capitals is lowered except for its first letter
  // and the name TVP VOD, while one in mixed case stays as it is.
  EXPECT_EQ(tvp_section_title("ZA DARMO | SERIALE"), "Seriale");
  EXPECT_EQ(tvp_section_title("NOWOŚCI W TVP VOD"), "Nowości w TVP VOD");
  EXPECT_EQ(tvp_section_title("Seriale"), "Seriale");
  EXPECT_EQ(tvp_section_title("2024"), "2024");
  EXPECT_EQ(tvp_section_title("TVP VOD POLECA"), "TVP VOD poleca");
  EXPECT_EQ(tvp_clean_text("  <b>A</b>&amp;\u00A0B  "), "A & B");
  // Text made of tags and blanks alone ends up empty, which is how a title without content is
  // noticed later on.
  EXPECT_EQ(tvp_clean_text("<br/> <i></i>"), "");
}

class PolishTv : public testing::SourceTest {};

TEST_F(PolishTv, ProductMapping) {
  // An episode takes its topic from the serial and puts the serial's title before its own, joined
  // by an en dash.
  json episode = product(7, "EPISODE", "odc. 5");
  episode["season"] = {{"serial", {{"title", "Ranczo"}}}};
  episode["lead"] = "";
  auto item = tvp_parse_product(context_, episode);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title, "Ranczo \u2013 odc. 5");
  EXPECT_EQ(item->topic, "Ranczo");
  EXPECT_EQ(item->date, 1714557600.0);
  // Both placeholders are filled in, 640 replacing the default width of 1920, and the address
  // without a scheme gets https.
  EXPECT_EQ(item->imageUrl, "https://img/640x360.jpg");
  EXPECT_EQ(item->websiteUrl, server_.base_url() + "/filmy/7");
  EXPECT_EQ(item->mediaId, "7");
  auto film = tvp_parse_product(context_, product(8));
  // For a film the first genre is the topic, with its first letter raised.
  EXPECT_EQ(film->topic, "Dramat");
  EXPECT_EQ(film->description, "Opis filmu");
  json relative = product(9);
  // Without a leading slash the path must still be joined to the host with one.
  relative["webUrl"] = "seriale/x";
  relative.erase("genres");
  // With no genres the main category steps in, and its singular name goes before the plain one.
  relative["mainCategory"] = {{"seoNameSingular", "film"}, {"name", "Filmy"}};
  EXPECT_EQ(tvp_parse_product(context_, relative)->websiteUrl, server_.base_url() + "/seriale/x");
  EXPECT_EQ(tvp_parse_product(context_, relative)->topic, "film");
  EXPECT_FALSE(tvp_parse_product(context_, product(10, "VOD", "<b> </b>")));
  // The id has to be a number; the same digits as a string are refused.
  EXPECT_FALSE(tvp_parse_product(context_, json{{"id", "11"}, {"title", "x"}}));
}

TEST_F(PolishTv, SearchMergesBothKinds) {
  server_.on_prefix("/api/products/vods/search/", [](const FakeRequest& request) {
    // The two kinds are told apart by the end of the path. The second list repeats product 2 and
    // holds one that must be paid for.
    if (request.path.ends_with("/VOD"))
      return json_answer({{"items", json::array({product(1), product(2), product(3)})}, {"meta", {{"totalCount", 120}}}});
    json paid = product(13);
    paid["payable"] = true;
    return json_answer({{"items", json::array({product(11), product(2), paid, product(14), product(15)})},
                        {"meta", {{"totalCount", 80}}}});
  });
  // The keyword is trimmed, 40 becomes the first result and the limit of 500 is cut to 50, as the
  // request below shows.
  auto result = mediathek_search(context_, "tvp", " Ojciec Mateusz ", 40, 500);
  ASSERT_TRUE(result);
  std::vector<std::string> ids;
  for (const auto& item : result->items) ids.push_back(item.id);
  // The lists are taken in turns: 1, 11, then 2 with its repeat dropped, then 3 with the paid 13
  // left out, and at last 14 and 15 from the longer list.
  EXPECT_EQ(ids, (std::vector<std::string>{"tvp:1", "tvp:11", "tvp:2", "tvp:3", "tvp:14", "tvp:15"}));
  // The larger of the two totals counts, not their sum of 200, since the lists may overlap.
  EXPECT_EQ(result->total, 120);
  // The length of the longer list before the paid and repeated products are dropped.
  EXPECT_EQ(result->rawCount, 5u);
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Either request may arrive first, so the targets are compared as a set.
  std::set<std::string> targets{requests[0].target, requests[1].target};
  EXPECT_TRUE(targets.contains(
      "/api/products/vods/search/VOD?lang=PL&platform=BROWSER&keyword=Ojciec%20Mateusz&maxResults=50&firstResult=40"));
  EXPECT_EQ(requests[0].headers.value("User-Agent"), kBrowserUserAgent);
}

TEST_F(PolishTv, SearchFailuresTable) {
  // The last two rows arrive with a good status but unusable content: a page in place of JSON, and
  // an array where an object is expected.
  const std::pair<FakeResponse, const char*> cases[] = {
      {FakeResponse{.status = 403, .body = R"({"code":"GEOIP_FILTER_FAILED"})"}, "MT_GEO_BLOCKED"},
      {FakeResponse{.status = 404}, "MT_UNAVAILABLE"},
      {FakeResponse{.status = 500}, "MT_SERVER: TVP HTTP 500"},
      {FakeResponse::text("<html>busy</html>", "text/html"), "MT_BAD_RESPONSE"},
      {FakeResponse::json("[]"), "MT_BAD_RESPONSE"},
  };
  for (const auto& [response, error] : cases) {
    // Both kinds get the same failure, so the result does not depend on which one is answered
    // first.
    server_.on_prefix("/api/products/vods/search/", [response](const FakeRequest&) { return response; });
    EXPECT_EQ(map_server_error(mediathek_search(context_, "tvp", "x", 0, 10).error()), error);
  }
}

TEST_F(PolishTv, HomeRowsWithSeries) {
  std::vector<json> serials;
  for (int i = 0; i < 8; ++i) serials.push_back(product(100 + i, "SERIAL", "Serial " + std::to_string(i)));
  json sections = json::array();
  auto section = [](json id, std::string title, std::vector<json> items, json extra = json::object()) {
    json elements = json::array();
    for (auto& item : items) elements.push_back({{"item", item}});
    json s{{"id", id}, {"title", title}, {"contentType", "STATIC"}, {"elements", elements}};
    // Extra fields overwrite the defaults, which is how a section becomes DYNAMIC.
    s.update(extra);
    return s;
  };
  // A numeric id goes into the row id, while for the text id "abc" the title is used instead.
  sections.push_back(section(1234, "ZA DARMO | SERIALE", serials));
  sections.push_back(section("abc", "Filmy", {product(1), product(1), product(2)}));
  // This section and the next three must not become rows: one is not static, one hides its title
  // and two name a package in the title. They share product 3, so a slip would show as a third
  // row.
  sections.push_back(section(5, "Dynamic", {product(3)}, {{"contentType", "DYNAMIC"}}));
  sections.push_back(section(6, "Hidden", {product(3)}, {{"showTitle", false}}));
  sections.push_back(section(7, "W pakiecie sportowym", {product(3)}));
  sections.push_back(section(8, "Pakiet TVP VOD+", {product(3)}));
  // This list fails on purpose; the sections alone must still give a home page.
  server_.on("/api/products/vods", FakeResponse{.status = 502});
  server_.on("/api/products/sections/main", json_answer(sections));
  server_.on_prefix("/api/products/vods/serials/", [](const FakeRequest& request) {
    if (request.path.ends_with("/seasons")) {
      // Season 1 must be paid for and season 3 has no episodes, so the lookup has to end up with
      // season 2.
      json payable{{"id", 1}, {"number", 1}, {"payable", true}};
      return json_answer(json::array({payable, {{"id", 2}, {"number", 2}}, {{"id", 3}, {"number", 3}}}));
    }
    if (request.path.ends_with("/seasons/3/episodes")) return json_answer(json::array());
    json a = product(500, "EPISODE", "odc. 5");
    a["number"] = 5;
    json b = product(501, "EPISODE", "odc. 7");
    b["number"] = 7;
    // Two episodes share the highest number 7, and the later start decides for 502.
    json c = product(502, "EPISODE", "odc. 7 later");
    c["number"] = 7;
    c["since"] = "2024-05-02T12:00:00Z";
    return json_answer(json::array({a, b, c}));
  });
  auto rows = mediathek_home(context_, "tvp");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, "tvp-section-1234");
  EXPECT_EQ((*rows)[0].title, "Seriale");
  ASSERT_EQ((*rows)[0].items.size(), 1u);  // six series, all with the same episode
  EXPECT_EQ((*rows)[0].items[0].id, "tvp:502");
  // The episode names no serial itself, so the title comes from the series that was looked up. The
  // same episode found through the other series is a repeat and is dropped.
  EXPECT_EQ((*rows)[0].items[0].title, "Serial 0 \u2013 odc. 7 later");
  EXPECT_EQ((*rows)[1].id, "tvp-section-Filmy");
  EXPECT_EQ((*rows)[1].items.size(), 2u);
  EXPECT_EQ(requests_to("/api/products/vods/serials/103/seasons").size(), 1u);
  // Of the eight series, 100 to 105 are looked up, so 106 gets no request.
  EXPECT_EQ(requests_to("/api/products/vods/serials/106/seasons").size(), 0u);
  EXPECT_EQ(requests_to("/api/products/vods/serials/100/seasons/1/episodes").size(), 0u);
  EXPECT_EQ(requests_to("/api/products/vods/serials/100/seasons/2/episodes").size(), 1u);
  EXPECT_LE(server_.most_in_flight(), 8u);

  // Now both the sections and the list above fail, so no row can be made and the home page reports
  // an error.
  server_.on("/api/products/sections/main", FakeResponse{.status = 500});
  EXPECT_EQ(map_server_error(mediathek_home(context_, "tvp").error()), "MT_BAD_RESPONSE");
}

}  // namespace
}  // namespace wc::mediathek
