// Every source against the answers a service can give when something is wrong: HTML with 200
// and 404, an empty body, a wrong shape, 503, an endless body, a cut connection. Each ends in an
// error text or items, and the next call is served normally.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "fixture.hpp"
#include "mediathek/request.hpp"
#include "mediathek/sources.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;

// The closure gives "[" on its first call and 65536 spaces on each later call, and never returns
// an empty optional, so the body has no end. Spaces are legal inside a JSON array, so the text is
// never malformed and a reader has to stop by size. `mutable` is needed because the closure
// changes its own copy of `first`.
FakeResponse endless_json() {
  FakeResponse r;
  r.headers.add("Content-Type", "application/json");
  r.next_piece = [first = true]() mutable -> std::optional<std::string> {
    if (first) {
      first = false;
      return std::string("[");
    }
    return std::string(1 << 16, ' ');
  };
  return r;
}

// Ten characters of an array that is never closed go out against an announced length of 1000, then
// the connection is reset. The client can tell by the length that the body is incomplete.
FakeResponse cut() {
  FakeResponse r = FakeResponse::json(R"({"items":[)");
  r.headers.add("Content-Length", "1000");
  r.ending = FakeResponse::Ending::reset;
  return r;
}

// The head is written by hand so that it can announce 40,000,000 bytes while two follow. The body
// "{}" would parse, so what makes this answer odd is the announced length.
FakeResponse announced_too_long() {
  FakeResponse r = FakeResponse::json("{}");
  r.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40000000\r\n\r\n{}";
  return r;
}

class OddAnswers : public testing::SourceTest {};

TEST_F(OddAnswers, EverySourceAnswersAnErrorText) {
  struct Answer {
    const char* name;
    FakeResponse response;
  };
  const Answer answers[] = {
      {"html 200", FakeResponse::text("<html><body>Wartung</body></html>", "text/html")},
      {"html 404", FakeResponse{.status = 404, .body = "<html>not found</html>"}},
      {"empty", FakeResponse::text("", "application/json")},
      {"shape", FakeResponse::json(R"({"unexpected":true})")},
      {"503", FakeResponse{.status = 503, .body = "{}"}},
      {"endless", endless_json()},
      {"cut", cut()},
      {"too long", announced_too_long()},
  };
  const char* sources[] = {"ct", "tvp", "rtve", "nhk", "archive", "arte-fr"};
  // Registering the prefix "/" again in each round swaps the answer for whatever path a source
  // asks for. The response is captured by value, so the handler holds its own copy.
  for (const auto& answer : answers) {
    server_.on_prefix("/", [response = answer.response](const FakeRequest&) { return response; });
    for (const char* source : sources) {
      auto search = mediathek_search(context_, source, "x", 0, 10);
      // Both outcomes are allowed here: a source may take an odd answer for an empty result or
      // report an error. It may not make up items, and an error has to map to a code starting with
      // "MT_".
      if (search) {
        EXPECT_TRUE(search->items.empty()) << answer.name << " " << source;
      } else {
        EXPECT_TRUE(map_server_error(search.error()).starts_with("MT_")) << answer.name << " " << source;
      }
      // Home pages send up to a hundred requests; one endless body per source is enough.
      if (std::string_view(answer.name) == "endless") continue;
      // Home is stricter than search: for the seven remaining answers it has to fail, and even an
      // empty list of rows counts as a failure of the test.
      auto home = mediathek_home(context_, source);
      if (home) ADD_FAILURE() << "home answered rows for " << answer.name << " " << source;
    }
  }
  // After all the odd answers a plain HTML page must still give exactly MT_BAD_RESPONSE for each
  // source, so no earlier failure may linger and change the next call.
  server_.on_prefix("/", [](const FakeRequest&) { return FakeResponse::text("<html></html>", "text/html"); });
  for (const char* source : sources)
    EXPECT_EQ(map_server_error(mediathek_search(context_, source, "x", 0, 10).error()), "MT_BAD_RESPONSE") << source;
}

TEST_F(OddAnswers, BodiesBeyondTheLimitAreRefused) {
  server_.on("/big", endless_json());
  auto answer = mediathek_http_request(mediathek_request_new(server_.url("/big")));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, MtHttpFailure::Kind::transport);
  // One MiB of spaces plus two brackets, 1,048,578 bytes, still has to pass, which keeps the limit
  // from being set too low.
  server_.on("/fits", FakeResponse::json("[" + std::string(1 << 20, ' ') + "]"));
  EXPECT_TRUE(mediathek_http_request(mediathek_request_new(server_.url("/fits"))));
  // The error keeps the first 2000 bytes of the 3001 sent. The final byte 0xff is not valid UTF-8
  // and falls in the part that is cut off.
  server_.on("/status", FakeResponse{.status = 418, .body = std::string(3000, 'x') + "\xff"});
  auto status = mediathek_http_request(mediathek_request_new(server_.url("/status")));
  EXPECT_EQ(status.error().kind, MtHttpFailure::Kind::status);
  EXPECT_EQ(status.error().status, 418);
  EXPECT_EQ(status.error().body, std::string(2000, 'x'));
}

TEST_F(OddAnswers, OneSlowSourceHoldsUpNoOther) {
  std::atomic<bool> release{false};
  // This handler blocks until `release` is set, so the archive search stays open while the other
  // six run.
  server_.on("/advancedsearch.php", [&](const FakeRequest&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return json_answer({{"response", {{"numFound", 0}, {"docs", json::array()}}}});
  });
  // Each path gets an empty list in the shape its source reads, because the searches below must
  // succeed and not merely end.
  server_.on_prefix("/", [](const FakeRequest& request) {
    if (request.path == "/graphql/") return json_answer({{"data", json::object()}});
    if (request.path.starts_with("/api/products")) return json_answer({{"items", json::array()}});
    if (request.path.starts_with("/api/search")) return json_answer({{"page", {{"items", json::array()}}}});
    if (request.path.starts_with("/showsapi")) return json_answer({{"items", json::array()}});
    return json_answer({{"result", {{"results", json::array()}}}});
  });
  std::atomic<int> answered{0};
  std::vector<std::thread> calls;
  for (const char* source : {"archive", "ct", "tvp", "rtve", "nhk-en", "nhk-zh", "arte-fr"})
    calls.emplace_back([&, source] {
      EXPECT_TRUE(mediathek_search(context_, source, "x", 0, 10)) << source;
      if (std::string_view(source) != "archive") ++answered;
    });
  // Waits at most 400 times 10 ms, about four seconds, and stops early once the six other sources
  // have answered.
  for (int i = 0; i < 400 && answered < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // This must not be an ASSERT: returning here would destroy threads that are still joinable,
  // which ends the process. The release also has to come before the joins, or the archive call
  // would never return.
  EXPECT_EQ(answered.load(), 6);
  release = true;
  for (auto& call : calls) call.join();
}

}  // namespace
}  // namespace wc::mediathek
