// Mediathek speed against fakes on 127.0.0.1, run by hand:
//  1. seven searches and seven home pages at once (100 ms added to every answer) against the
//     slowest source alone (goal: at most 1.15x);
//  2. fetching and mapping a 5,000-result page of the German archives' service and a
//     1,000-document archive page against the curl program fetching the same answers (goal: at
//     most 1.3x);
//  3. an NHK search over 5,000 cached entries (goal: under 1 ms).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "mediathek/sources.hpp"
#include "mediathek/mvw.hpp"
#include "mediathek/nhk.hpp"
#include "testing/fake_http_server.hpp"

namespace {

using nlohmann::json;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;
using Clock = std::chrono::steady_clock;

// The steady clock does not move when the wall clock is adjusted, so a time correction during a
// run cannot distort a measurement.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The body goes in as a single piece, and the JSON content type is added by hand because the
// response is built from raw text.
FakeResponse delayed(const json& body, std::chrono::milliseconds delay) {
  FakeResponse r = FakeResponse::slow({body.dump()}, delay);
  r.headers.add("Content-Type", "application/json");
  return r;
}

// Every third entry, counted from 0, is on ARTE.FR and the others on ARD, so a page of 60 holds 20
// ARTE.FR entries. Adding `1.7e9` makes each timestamp a floating-point number in the JSON.
json mvw_page(int count) {
  json results = json::array();
  for (int i = 0; i < count; ++i)
    results.push_back({{"channel", i % 3 ? "ARD" : "ARTE.FR"}, {"topic", "Thema"}, {"title", fmt::format("Sendung {} (OmU)", i)},
                       {"description", "Beschreibung...."}, {"id", std::to_string(i)}, {"timestamp", 1.7e9 + i},
                       {"duration", 1800 + i}, {"size", 123456789}, {"url_video", fmt::format("http://media/{}.mp4", i)},
                       {"url_video_hd", fmt::format("https://media/{}_hd.mp4", i)}, {"url_website", "https://web/x"}});
  // `totalResults` equals the number of entries sent, so the page presents itself as the complete
  // result.
  return {{"err", nullptr}, {"result", {{"results", results}, {"queryInfo", {{"totalResults", count}}}}}};
}

// Each document has the same year, licence and description; only the identifier and title vary.
// `numFound` equals `count`, so there is nothing further to page through.
json archive_page(int count) {
  json docs = json::array();
  for (int i = 0; i < count; ++i)
    docs.push_back({{"identifier", fmt::format("film_{}", i)}, {"title", fmt::format("Film {}", i)}, {"year", 1925},
                    {"licenseurl", "http://creativecommons.org/publicdomain/mark/1.0/"}, {"collection", {"feature_films"}},
                    {"date", "1925-03-04"}, {"runtime", "1:20:00"}, {"description", "<p>Ein &amp; stummer Film</p>"}});
  return {{"response", {{"numFound", count}, {"docs", docs}}}};
}

// Gives at most 100 entries from `offset` on, while `total` is reported in full so that the reader
// can work out how many pages follow. With a total of 5000, offset 4900 gives ids 4900 to 4999,
// and offset 5000 gives an empty list.
json nhk_page(int offset, int total) {
  json items = json::array();
  for (int i = offset; i < std::min(total, offset + 100); ++i)
    items.push_back({{"id", i}, {"title", fmt::format("Episode {} of Journeys", i)}, {"description", "Über Tokyo und Kyōto"},
                     {"video", {{"url", fmt::format("https://m/{}.m3u8", i)}}},
                     {"video_program", {{"title", "Journeys in Japan"}}}, {"categories", {{{"name", "Travel"}}}}});
  return {{"items", items}, {"pagination", {{"total", total}}}};
}

// Answers every source's requests with small recorded-shape documents after `delay`.
void serve_all(wc::testing::FakeHttpServer& server, std::chrono::milliseconds delay) {
  // The delay is captured by value because the handler runs long after this function has returned.
  // Longer prefixes must be tested before shorter ones: `/api/products/sections` before
  // `/api/products`, and both before `/api/`, which would otherwise swallow them.
  server.on_prefix("/", [delay](const FakeRequest& request) {
    const auto& p = request.path;
    if (p == "/api/query") return delayed(mvw_page(60), delay);
    if (p == "/graphql/") {
      // All GraphQL requests share one path, so the opening words of the query text decide the
      // answer. A query that matches none of the three openings gets the `e0` list.
      auto query = json::parse(request.body)["query"].get<std::string>();
      if (query.starts_with("query($k")) return delayed({{"data", {{"searchShowsAsYouType", {{"totalCount", 1}, {"items", {{{"id", "s1"}}}}}}}}}, delay);
      if (query.starts_with("query($id")) return delayed({{"data", {{"show", {{"idec", "1"}, {"title", "T"}}}}}}, delay);
      if (query.starts_with("query { home"))
        return delayed({{"data", {{"homepageConfig", {{"rows", {{{"id", "r"}, {"title", "R"}, {"assets", {{"items", {{{"__typename", "ShowCard"}, {"id", "s1"}}}}}}}}}}}}}}, delay);
      return delayed({{"data", {{"e0", {{"items", {{{"id", "e"}, {"title", "E"}}}}}}}}}, delay);
    }
    if (p.starts_with("/api/products/sections")) return delayed(json::array(), delay);
    if (p.starts_with("/api/products")) return delayed({{"items", {{{"id", 1}, {"type", "VOD"}, {"title", "Film"}}}}}, delay);
    json video{{"id", "1"}, {"title", "V"}, {"hasDRM", false}, {"requireLogged", false}};
    if (p.starts_with("/api/")) return delayed({{"page", {{"items", {video}}, {"total", 1}}}}, delay);
    // The total of 100 fits on one page, so the whole catalogue is delivered by a single answer.
    if (p.starts_with("/showsapi")) return delayed(nhk_page(0, 100), delay);
    // Any path not matched above gets the archive page, so a mistyped path yields 40 archive
    // documents and not an error.
    return delayed(archive_page(40), delay);
  });
}

// Starts one thread per requested call and returns the time until the last has finished, thread
// start included. One source with both flags makes two calls at once; seven sources make fourteen.
double time_calls(const wc::mediathek::SourceContext& context, const std::vector<std::string>& sources, bool search,
                  bool home) {
  const auto start = Clock::now();
  std::vector<std::thread> calls;
  for (const auto& source : sources) {
    if (search) calls.emplace_back([&, source] { (void)wc::mediathek::mediathek_search(context, source, "x", 0, 20); });
    if (home) calls.emplace_back([&, source] { (void)wc::mediathek::mediathek_home(context, source); });
  }
  // The threads hold a reference to `context`, so all of them must end before this function
  // returns.
  for (auto& call : calls) call.join();
  return seconds_since(start);
}

// Takes a copy, so the caller's order is kept. The list must not be empty; five values give the
// third smallest, and an even count gives the upper of the two middle ones.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Measures the whole command, including the start of the shell and of curl. A non-empty body turns
// the request into a POST. Both strings are put in single quotes, which protects `?` and `&` from
// the shell, so neither may contain a single quote itself. A failed command gives -1.
double curl_seconds(const std::string& url, const std::string& body) {
  const auto start = Clock::now();
  std::string command = body.empty() ? "curl -s -o /dev/null '" + url + "'"
                                     : "curl -s -o /dev/null --data-binary '" + body + "' '" + url + "'";
  if (std::system(command.c_str()) != 0) return -1;
  return seconds_since(start);
}

}  // namespace

int main() {
  wc::BlockingPool pool("mt-bench");
  wc::mediathek::NhkCache nhk;
  wc::testing::FakeHttpServer server;
  wc::mediathek::SourceContext context;
  // Starts from the test addresses and points the listed ones at the fake server. A service added
  // later must be added to this list too, or its requests will not reach the fake.
  context.urls = wc::testing::unreachable_service_urls();
  for (auto* url : {&context.urls.mediathek_view_web, &context.urls.czech_tv_api, &context.urls.czech_tv_web,
                    &context.urls.polish_tv_api, &context.urls.polish_tv_web, &context.urls.spanish_tv_api,
                    &context.urls.spanish_tv_search, &context.urls.spanish_tv_images, &context.urls.nhk_world_api,
                    &context.urls.nhk_world_web, &context.urls.internet_archive})
    *url = server.base_url();
  context.pool = &pool;
  context.nhk = &nhk;

  // 1. All sources at once against each alone.
  serve_all(server, std::chrono::milliseconds(100));
  const std::vector<std::string> sources{"ct", "tvp", "rtve", "nhk-en", "nhk-zh", "archive", "arte-fr"};
  double slowest = 0;
  for (const auto& source : sources) {
    // A fresh cache for each source makes it load its entries again instead of profiting from an
    // earlier turn. The pointer in `context` is good only for this pass, so it is replaced before
    // every further use.
    wc::mediathek::NhkCache empty;
    context.nhk = &empty;
    const double alone = time_calls(context, {source}, true, true);
    fmt::print("{:8} alone: {:.3f} s\n", source, alone);
    slowest = std::max(slowest, alone);
  }
  wc::mediathek::NhkCache empty;
  context.nhk = &empty;
  // The same calls as above, but for all sources together. If the slowest alone took 0.200 s and
  // this takes 0.220 s, the ratio is 1.10x and meets the goal.
  const double together = time_calls(context, sources, true, true);
  fmt::print("all seven searches and home pages at once: {:.3f} s, {:.2f}x the slowest alone (goal 1.15x)\n",
             together, together / slowest);

  // 2. Big pages next to curl.
  const std::string big_mvw = mvw_page(5000).dump();
  const std::string big_archive = archive_page(1000).dump();
  // These exact paths have to win over the `/` handler registered earlier, which would answer them
  // with the delayed 40-document archive page.
  server.on("/big/api/query", FakeResponse::json(big_mvw));
  server.on("/big/advancedsearch.php", FakeResponse::json(big_archive));
  // Works on a copy so that `context` keeps its own addresses for the NHK part below; the pool and
  // the cache are still shared.
  auto big = context;
  big.urls.mediathek_view_web = server.url("/big");
  big.urls.internet_archive = server.url("/big");
  // Five alternating rounds, medians compared: the first call of a process also pays one-time set-up
  // (the HTTP client, text converters), which a single round would charge to the page.
  std::vector<double> ours_mvw, theirs_mvw, ours_docs, theirs_docs;
  for (int round = 0; round < 5; ++round) {
    wc::mediathek::Query query;
    query.size = 5000;
    auto start = Clock::now();
    auto mvw = wc::mediathek::mvw_query(big, query, "de");
    ours_mvw.push_back(seconds_since(start));
    theirs_mvw.push_back(curl_seconds(server.url("/big/api/query"), "{}"));
    fmt::print("5,000 results: fetched and mapped in {:.3f} s ({} items), curl {:.3f} s\n", ours_mvw.back(),
               mvw ? mvw->items.size() : 0, theirs_mvw.back());
    start = Clock::now();
    auto archive = wc::mediathek::mediathek_search(big, "archive", "film", 0, 1000);
    ours_docs.push_back(seconds_since(start));
    theirs_docs.push_back(curl_seconds(server.url("/big/advancedsearch.php?q=x"), ""));
    fmt::print("1,000 archive documents: {:.3f} s ({} items), curl {:.3f} s\n", ours_docs.back(),
               archive ? archive->items.size() : 0, theirs_docs.back());
  }
  fmt::print("5,000 results, medians: {:.2f}x curl (goal 1.3x)\n", median(ours_mvw) / median(theirs_mvw));
  fmt::print("1,000 archive documents, medians: {:.2f}x curl (goal 1.3x)\n", median(ours_docs) / median(theirs_docs));

  // 3. NHK search over 5,000 cached entries.
  server.on_prefix("/showsapi/", [](const FakeRequest& request) {
    // Skips the seven characters of `offset=` and reads digits up to the next other character:
    // `offset=300&x=1` gives 300 and so ids 300 to 399. The request must carry an offset. At 100
    // entries a page, the 5,000 entries take 50 pages.
    const int offset = std::stoi(request.query.substr(request.query.find("offset=") + 7));
    return FakeResponse::json(nhk_page(offset, 5000).dump());
  });
  wc::mediathek::NhkCache cache;
  // The new cache holds nothing from the 100-entry catalogue used before. The untimed search that
  // follows fills it, so the loop measures searching and not fetching.
  context.nhk = &cache;
  (void)wc::mediathek::mediathek_search(context, "nhk", "", 0, 10);
  std::vector<double> times;
  for (int i = 0; i < 50; ++i) {
    const auto start = Clock::now();
    auto found = wc::mediathek::mediathek_search(context, "nhk", "kyoto journeys", 0, 20);
    times.push_back(seconds_since(start) * 1000);
    if (!found) return 1;
  }
  std::sort(times.begin(), times.end());
  fmt::print("NHK search over 5,000 cached entries: median {:.3f} ms (goal under 1 ms)\n", times[times.size() / 2]);
  return 0;
}
