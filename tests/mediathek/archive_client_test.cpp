// The archive's search and home rows against a fake advanced-search service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "mediathek/archive.hpp"
#include "mediathek/request.hpp"
#include "mediathek/sources.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;

// The tests run mediathek_search and mediathek_home against a fake server whose answers are built
// from doc() and archive_answer(). By default doc() makes a public-domain film of 1925, which
// passes the archive's admission rules, so a test spoils only the field it is about. Results are
// checked together with the requests the server recorded, since which pages are fetched matters as
// much as what is returned.
json doc(std::string id, std::string title, std::string collection = "feature_films") {
  return {{"identifier", id}, {"title", title}, {"year", "1925"}, {"collection", collection},
          {"licenseurl", "http://creativecommons.org/publicdomain/mark/1.0/"}, {"date", "1925-03-04"}};
}

// The count is taken as json so that a test can also send a value that is not an integer.
json archive_answer(json docs, json found = 1000) { return {{"response", {{"numFound", found}, {"docs", docs}}}}; }

class ArchiveClient : public testing::SourceTest {
 protected:
  // Page p holds documents p*100 .. p*100 + rows - 1.
  void serve_pages() {
    server_.on("/advancedsearch.php", [](const FakeRequest& request) {
      // Reads a number from the raw query. The key must have another parameter before it, as the
      // search includes the leading "&". The + 2 skips that "&" and the "=", and stoi stops at the
      // next "&".
      auto value = [&](std::string key) {
        auto at = request.query.find("&" + key + "=");
        return std::stoi(request.query.substr(at + key.size() + 2));
      };
      json docs = json::array();
      // Title and id both carry the number, so no two documents share a title and deduplication
      // cannot shorten a page.
      for (int i = 0; i < value("rows"); ++i) docs.push_back(doc("d" + std::to_string(value("page") * 100 + i), "T" + std::to_string(value("page") * 100 + i)));
      // The total differs by page, 1000 for page 1 and 3000 for page 3, so a result shows which
      // page its total came from.
      return json_answer(archive_answer(docs, value("page") * 1000));
    });
  }
};

TEST_F(ArchiveClient, PagingTable) {
  serve_pages();
  struct Case {
    std::uint64_t offset, size;
    std::vector<std::string> pages;
    std::string first, last;
    std::int64_t total;
  };
  // The service only knows whole pages, so an offset between two pages needs both. Offset 30 with
  // size 20 begins on page 2 (30 / 20 + 1) after skipping 10: it takes d210 to d219, then d300 to
  // d309 from page 3. The total is that of the last page read, 3000. Offset 40 falls on a page
  // boundary and needs one request.
  const Case cases[] = {
      {0, 20, {"rows=20&page=1"}, "d100", "d119", 1000},
      {30, 20, {"rows=20&page=2", "rows=20&page=3"}, "d210", "d309", 3000},
      {40, 20, {"rows=20&page=3"}, "d300", "d319", 3000},
      {25, 10, {"rows=10&page=3", "rows=10&page=4"}, "d305", "d404", 4000},
  };
  for (const auto& c : cases) {
    // The server keeps the requests of all cases, so each case looks only at those after this
    // count.
    const auto before = server_.request_count();
    auto result = mediathek_search(context_, "archive", "Nosferatu!", c.offset, c.size);
    ASSERT_TRUE(result) << result.error().text();
    auto requests = server_.requests();
    ASSERT_EQ(requests.size() - before, c.pages.size());
    for (std::size_t i = 0; i < c.pages.size(); ++i)
      EXPECT_TRUE(requests[before + i].query.ends_with("&" + c.pages[i] + "&output=json")) << requests[before + i].query;
    ASSERT_EQ(result->items.size(), c.size);
    EXPECT_EQ(result->items.front().mediaId, c.first);
    EXPECT_EQ(result->items.back().mediaId, c.last);
    EXPECT_EQ(result->total, c.total);
    // Documents skipped before the offset or left over at the end are not counted.
    EXPECT_EQ(result->rawCount, c.size);
  }
  const auto before = server_.request_count();
  // A query with nothing but punctuation holds no search words. That and a size of zero both
  // succeed with an empty list, without asking the server.
  EXPECT_TRUE(mediathek_search(context_, "archive", "?!", 0, 10)->items.empty());
  EXPECT_TRUE(mediathek_search(context_, "archive", "x", 0, 0)->items.empty());
  EXPECT_EQ(server_.request_count(), before);
  auto request = server_.requests().at(0);
  EXPECT_EQ(request.headers.value("User-Agent"), kProductUserAgent);
}

TEST_F(ArchiveClient, TitlesDeduplicatedAndRejectedDocumentsCounted) {
  json restricted = doc("r", "R");
  restricted["access-restricted-item"] = true;
  // The second title equals the first once case and punctuation are ignored, the third document is
  // restricted, and the fourth is not an object.
  server_.on("/advancedsearch.php", json_answer(archive_answer(json::array({doc("a", "Nosferatu"), doc("b", "NOSFERATU!"), restricted, 5}), 3.9)));
  auto result = mediathek_search(context_, "archive", "nosferatu", 0, 10);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->items.size(), 1u);
  EXPECT_EQ(result->items[0].id, "archive:a");
  // The duplicate and the restricted document count here although neither is shown. The bare 5
  // does not count.
  EXPECT_EQ(result->rawCount, 3u);
  // A fractional count is cut, so 3.9 becomes 3.
  EXPECT_EQ(result->total, 3);
  // Midnight UTC on 1925-03-04, the date doc() gives, is 16374 days before 1970, and 16374 * 86400
  // is 1414713600.
  EXPECT_EQ(result->oldest, -1414713600.0);
}

TEST_F(ArchiveClient, FailuresTable) {
  // An HTTP error reports host and status, and an error text in the body is passed on. An object
  // without a usable docs array names only the host. A body that is no JSON object counts as a bad
  // response.
  const std::pair<FakeResponse, std::string> cases[] = {
      {FakeResponse{.status = 503, .body = "busy"}, "MT_SERVER: 127.0.0.1 HTTP 503"},
      {FakeResponse::json(R"({"error":"Search engine down"})"), "MT_SERVER: Search engine down"},
      {FakeResponse::json("{}"), "MT_SERVER: 127.0.0.1"},
      {FakeResponse::json(R"({"response":{"docs":{}}})"), "MT_SERVER: 127.0.0.1"},
      {FakeResponse::json("[]"), "MT_BAD_RESPONSE"},
      {FakeResponse::text("<html></html>", "text/html"), "MT_BAD_RESPONSE"},
  };
  for (const auto& [response, error] : cases) {
    server_.on("/advancedsearch.php", response);
    EXPECT_EQ(map_server_error(mediathek_search(context_, "archive", "x", 0, 10).error()), error);
  }
}

TEST_F(ArchiveClient, HomeRowsInTableOrderWithoutFailedRows) {
  server_.on("/advancedsearch.php", [](const FakeRequest& request) {
    // One row fails outright. The "%20AND" after the name ties the match to that row's own
    // collection clause.
    if (request.query.find("collection%3AFilm_Noir%20AND") != std::string::npos) return FakeResponse{.status = 503};
    // This row is answered, but its only document has an identifier with a space, which is
    // rejected. The row ends up empty and is left out.
    if (request.query.find("collection%3Aprelinger%20AND") != std::string::npos) return json_answer(archive_answer(json::array({doc("bad id", "x")})));
    json docs = json::array();
    for (int i = 0; i < 40; ++i) docs.push_back(doc("d" + std::to_string(i), "T" + std::to_string(i), "animationandcartoons"));
    return json_answer(archive_answer(docs));
  });
  auto rows = mediathek_home(context_, "archive");
  ASSERT_TRUE(rows);
  std::vector<std::string> ids;
  for (const auto& row : *rows) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"archive:feature_films", "archive:SciFi_Horror", "archive:silent_films",
                                           "archive:classic_tv", "archive:animationandcartoons"}));
  EXPECT_EQ((*rows)[4].titleKey, "mediathek.archive.cartoons");
  EXPECT_EQ((*rows)[4].title, "Animation & cartoons");
  // Of the 40 documents fetched a row keeps 24.
  EXPECT_EQ((*rows)[0].items.size(), 24u);
  // The topic comes from the document's own collection, cartoons, even in the feature film row.
  EXPECT_EQ((*rows)[0].items[0].topicKey, "mediathek.archive.cartoons");
  // Five rows shown and two dropped make seven requests, so the failed row is not tried again.
  EXPECT_EQ(server_.request_count(), 7u);
  EXPECT_TRUE(server_.requests()[0].query.ends_with("&rows=40&page=1&output=json"));
}

}  // namespace
}  // namespace wc::mediathek
