// The Czech TV source against a fake GraphQL endpoint: the exact queries, show and episode
// reading, and the home rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "mediathek/ct.hpp"
#include "mediathek/request.hpp"
#include "mediathek/sources.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;

// Runs the Czech TV source against a single fake GraphQL path and checks both the items it returns
// and the queries it sends. serve() installs a handler that tells the queries apart by how their
// text begins and answers from the tables a test passes in, or from home_ for the home page. A
// test then calls search, home or the episode batch directly and reads the recorded request bodies
// back. In a search, the shows are asked for first, then their details, then their episodes in one
// aliased query.
class CzechTv : public testing::SourceTest {
 protected:
  // Answers the search, show and episode queries from small tables.
  void serve(json search_items, std::map<std::string, json> shows, json episodes_of) {
    // The tables are copied into the handler, which runs long after serve() has returned; home_ is
    // read through this when the request arrives.
    server_.on("/graphql/", [=, this](const FakeRequest& request) {
      auto body = json::parse(request.body);
      const std::string query = body["query"];
      if (query.starts_with("query($k")) return json_answer({{"data", {{"searchShowsAsYouType", {{"totalCount", 42.0}, {"items", search_items}}}}}});
      if (query.starts_with("query($id")) {
        auto found = shows.find(body["variables"]["id"]);
        // An id that isn't in the table fails with 500, which lets a test check that one lost show
        // doesn't spoil the search.
        if (found == shows.end()) return FakeResponse{.status = 500};
        return json_answer({{"data", {{"show", found->second}}}});
      }
      if (query.starts_with("query { homepageConfig")) return json_answer(home_);
      json data = json::object();
      // Walks the aliases e0, e1 and so on until one is missing, so a batch must number them
      // without gaps.
      for (int j = 0;; ++j) {
        auto alias = "e" + std::to_string(j) + ": episodesPreviewFind(idec:\"";
        auto at = query.find(alias);
        if (at == std::string::npos) break;
        // Takes the text between the quotes: for idec:"111" it starts right behind the opening
        // quote and runs 3 characters to the closing one.
        auto idec = query.substr(at + alias.size(), query.find('"', at + alias.size()) - at - alias.size());
        // Tests that pass {} for the episodes hand in a null json, and value() throws on anything
        // but an object, hence the check.
        data["e" + std::to_string(j)] = {{"items", episodes_of.is_object() ? episodes_of.value(idec, json::array()) : json::array()}};
      }
      return json_answer({{"data", data}});
    });
  }

  json home_;
};

json show(std::string idec, std::string title) {
  return {{"idec", idec}, {"title", title}, {"slug", "slug-" + idec}, {"shortDescription", "about " + title},
          {"images", {{"card", "https://img/" + idec}}}};
}

// The fractional duration and the spaces around the date are there for the reader to deal with;
// the search test expects 1500 and a valid date.
json episode(std::string id, std::string title, std::string when = "2024-05-01T20:00:00+02:00") {
  return {{"id", id}, {"title", title}, {"duration", 1500.7}, {"lastBroadcast", {{"datetime", " " + when + " "}, {"channel", "ČT2"}}}};
}

TEST_F(CzechTv, SearchAsksForShowsThenTheirEpisodes) {
  // Of these entries just s1 leads to episodes: s2 is not playable, the idec of s3 is not all
  // digits, "gone" gets a 500 and 7 is no object.
  serve(json::array({{{"id", "s1"}, {"playable", true}}, {{"id", "s2"}, {"playable", false}}, {{"id", "s3"}},
                     {{"id", "gone"}}, 7}),
        {{"s1", show("111", "Show One")}, {"s3", show("33a", "Bad idec")}},
        {{"111",
          json::array({episode("e1", "Ep 1"), episode("e2", "Ep 1"), {{"id", "e3"}, {"playable", 0}},
                       {{"id", "e4"}}, episode("e5", "Ep 5", "not a date")})}});
  auto result = mediathek_search(context_, "ct", "  Zprávy ", 7, 30);
  ASSERT_TRUE(result) << result.error().text();
  // The total is the endpoint's own totalCount, sent as 42.0, not the number of items found.
  EXPECT_EQ(result->total, 42);
  // Five episodes come in. e3 is dropped for its playable value of 0, which leaves 4; e1 and e2
  // share title and date and become one item, which leaves 3.
  EXPECT_EQ(result->rawCount, 4u);
  ASSERT_EQ(result->items.size(), 3u);
  const auto& first = result->items[0];
  EXPECT_EQ(first.id, "ct:e1");
  EXPECT_EQ(first.channel, "ČT2");
  EXPECT_EQ(first.topic, "Show One");
  // 20:00 at +02:00 is 18:00 UTC on 2024-05-01. The duration below is cut, not rounded: 1500.7
  // gives 1500.
  EXPECT_EQ(first.date, 1714586400.0);
  EXPECT_EQ(first.duration, 1500);
  EXPECT_EQ(first.imageUrl, "https://img/111");
  EXPECT_EQ(first.websiteUrl, server_.base_url() + "/porady/slug-111/e1/");
  EXPECT_EQ(result->items[1].id, "ct:e4");  // no title: the show's; no channel: ČT
  EXPECT_EQ(result->items[1].title, "Show One");
  EXPECT_EQ(result->items[1].channel, "ČT");
  EXPECT_EQ(result->items[1].description, "about Show One");
  // An unreadable date leaves the field empty but keeps the episode.
  EXPECT_EQ(result->items[2].date, std::nullopt);

  auto requests = requests_to("/graphql/");
  auto search = json::parse(requests.at(0).body);
  EXPECT_EQ(requests.at(0).body.substr(0, 9), R"({"query":)");
  // The text is trimmed but keeps its capitals, 7 is passed on as the offset, and a size of 30
  // asks for 10 shows.
  EXPECT_EQ(search["variables"], (json{{"k", "Zprávy"}, {"l", 10}, {"o", 7}}));
  EXPECT_EQ(requests.at(0).headers.value("Accept-Language"), "cs");
  EXPECT_EQ(requests.at(0).headers.value("Content-Type"), "application/json");
  // The episode batch is the last request, after the show lookups. It holds e0 alone, which shows
  // that s3 was left out.
  auto batch = json::parse(requests.back().body)["query"].get<std::string>();
  EXPECT_EQ(batch,
            "query { e0: episodesPreviewFind(idec:\"111\", limit:3, offset:0, orderBy:newest, onlyPlayable:true) { "
            "items { id title description duration playable images{card(width:640)} showTitle "
            "lastBroadcast{datetime channel} } } }");
}

TEST_F(CzechTv, ShowLimitAndBlankText) {
  serve(json::array(), {}, {});
  // The pairs fit a third of the size held between 3 and 10: 12 gives 4, 0 and 5 are raised to 3,
  // and 60 is capped at 10.
  for (auto [size, limit] : {std::pair{0, 3}, {5, 3}, {30, 10}, {60, 10}, {12, 4}}) {
    ASSERT_TRUE(mediathek_search(context_, "ct", "x", 0, size));
    EXPECT_EQ(json::parse(requests_to("/graphql/").back().body)["variables"]["l"], limit) << size;
  }
  const auto count = server_.request_count();
  // The no-break space counts as blank too, so nothing is left to search for and no request is
  // sent.
  EXPECT_TRUE(mediathek_search(context_, "ct", " \u00A0 ", 0, 10)->items.empty());
  EXPECT_EQ(server_.request_count(), count);
}

TEST_F(CzechTv, GraphqlErrors) {
  // The entry 5 carries no message and is passed over for the next one. Without an error list the
  // text falls back to "GraphQL", and an answer that is not an object is a bad response.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"data":null,"errors":[5,{"message":"Neplatný dotaz"}]})", "MT_SERVER: Neplatný dotaz"},
      {R"({"data":null})", "MT_SERVER: GraphQL"},
      {R"([1])", "MT_BAD_RESPONSE"},
  };
  for (const auto& [body, error] : cases) {
    server_.on("/graphql/", FakeResponse::json(body));
    EXPECT_EQ(map_server_error(ct_graphql(context_, "q", json::object()).error()), error) << body;
  }
}

TEST_F(CzechTv, EpisodeBatchesOfTwentyFive) {
  CtShowMap shows;
  // One show more than a batch holds, so the second request carries a single alias.
  for (int i = 0; i < 26; ++i) shows[std::to_string(i)] = CtShow{std::to_string(i), std::to_string(1000 + i), "s", "", "", {}};
  // A show without an idec can't be asked for; were it sent, the second batch would hold e1 as
  // well.
  shows["x"] = CtShow{"x", "", "s", "", "", {}};
  serve(json::array(), {}, {});
  auto episodes = ct_episodes(context_, shows, 1);
  ASSERT_TRUE(episodes);
  // The fake returns empty lists, yet the 26 shows asked for still have an entry.
  EXPECT_EQ(episodes->size(), 26u);
  auto requests = requests_to("/graphql/");
  ASSERT_EQ(requests.size(), 2u);
  auto second = json::parse(requests[1].body)["query"].get<std::string>();
  EXPECT_NE(second.find(" e0: "), std::string::npos);
  EXPECT_EQ(second.find(" e1: "), std::string::npos);
}

TEST_F(CzechTv, HomeRows) {
  // The sidp of a show card wins over its id. The episode card becomes an item by itself, s2 has
  // no episode in the table, and the last card is not playable, so two items remain.
  json cards = json::array({{{"__typename", "ShowCard"}, {"sidp", "s1"}, {"id", "ignored"}},
                            {{"__typename", "EpisodeCard"}, {"idec", "99"}, {"showTitle", "Solo"}, {"previewImage", "https://p/1"}},
                            {{"__typename", "ShowCard"}, {"id", "s2"}},
                            {{"__typename", "ShowCard"}, {"id", "s1"}, {"playable", false}}});
  // The podcast row is dropped although its cards are the same, and the row without an id is named
  // by its title.
  home_ = {{"data",
            {{"homepageConfig",
              {{"rows", json::array({{{"id", "r1"}, {"title", "Doporučujeme"}, {"assets", {{"items", cards}}}},
                                     {{"id", "p"}, {"title", "PODCASTY"}, {"assets", {{"items", cards}}}},
                                     {{"title", "Bez id"}, {"assets", {{"items", json::array({cards[1]})}}}}})}}}}}};
  serve(json::array(), {{"s1", show("111", "One")}, {"s2", show("222", "Two")}}, {{"111", json::array({episode("n1", "Newest")})}});
  auto rows = mediathek_home(context_, "ct");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, "ct:r1");
  ASSERT_EQ((*rows)[0].items.size(), 2u);
  EXPECT_EQ((*rows)[0].items[0].id, "ct:n1");
  EXPECT_EQ((*rows)[0].items[1].id, "ct:99");
  EXPECT_EQ((*rows)[0].items[1].title, "Solo");
  EXPECT_EQ((*rows)[1].id, "ct:Bez id");
  auto batch = json::parse(requests_to("/graphql/").back().body)["query"].get<std::string>();
  // Home asks for the newest episode of a show, where the search above asks for 3.
  EXPECT_NE(batch.find("limit:1,"), std::string::npos);
  auto home_query = json::parse(requests_to("/graphql/").front().body)["query"].get<std::string>();
  // Pins the length of the query text, so even an added space in it shows up here.
  EXPECT_EQ(home_query.size(), 308u);
}

}  // namespace
}  // namespace wc::mediathek
