// The Mediathek commands through the dispatcher, as the pages call them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mediathek/jobs.hpp"
#include "mediathek/thumbnails.hpp"
#include "shell/events.hpp"
#include "testing/app/harness.hpp"
#include "fixture.hpp"
#include "testing/temp_root.hpp"

namespace wc::mediathek {
namespace {

using app::testing::Harness;
using nlohmann::json;
using wc::testing::FakeResponse;

// Calls the Mediathek commands by name through the app harness and checks the answer strings:
// "ok:" with JSON behind it, or "err:" with a code. services() ties the command layer to the
// fixture's fake server, clock, NHK cache and job table, and harness_ is built from its result. A
// test sets routes on the fake server or changes a field such as region_, makes the call, then
// looks at the answer, the recorded requests or opened_. Because harness_ is declared last, the
// members it uses are built before it and outlive it.
class MediathekCommands : public testing::SourceTest {
 protected:
  app::Services services() {
    auto s = app::testing::fake_services();
    s.mediathek.urls = context_.urls;
    s.mediathek.clock = &clock_;
    s.mediathek.nhk = &nhk_;
    s.mediathek.download_folder = [this] { return root_.path() / "Videos" / "Wavecask Mediatheken"; };
    // Records the folder and then reports failure, so a test sees both the path that was asked for
    // and how the command answers when the desktop can't open it.
    s.mediathek.open_folder = [this](const std::filesystem::path& folder) -> Status {
      opened_ = folder;
      return fail("DESKTOP_UNAVAILABLE");
    };
    // Reads region_ at call time, so a test may change it after the harness is built.
    s.mediathek.region_environment = [this] { return region_; };
    s.mediathek.events = events_;
    s.mediathek.jobs = &jobs_;
    s.mediathek.thumbnails = &thumbnails_;
    return s;
  }

  wc::testing::TempRoot root_;
  std::shared_ptr<shell::EventHub> events_ = std::make_shared<shell::EventHub>();
  MtJobs jobs_;
  ThumbnailIndex thumbnails_{root_.path() / "thumbnails.json", &clock_, &pool_};
  std::filesystem::path opened_;
  platform::RegionEnvironment region_;
  Harness harness_{services()};
};

TEST_F(MediathekCommands, MvwQuerySendsTheExactBodyAndMergesVersions) {
  json results = json::array();
  // The three records share channel and length, and their titles differ by the bracketed version
  // alone. The plain one comes second.
  for (auto [title, id] : {std::pair{"Tatort (Audiodeskription)", "ad"}, {"Tatort", "plain"}, {"Tatort (OmU)", "omu"}})
    results.push_back({{"channel", "ARD"}, {"title", title}, {"id", id}, {"duration", 5400}, {"url_video", "https://v/" + std::string(id)}});
  server_.on("/api/query", json_answer({{"err", nullptr}, {"result", {{"results", results}}}}));
  auto answer = harness_.call(
      "mediathek_mvw_query",
      json::parse(R"({"query":{"text":" Tatort ","category":"crime","durationMin":900},"appLanguage":"de"})"));
  ASSERT_TRUE(answer.starts_with("ok:")) << answer;
  // Compared as text, so key order counts too. " Tatort " is sent trimmed and in lower case,
  // "crime" becomes a second query for "krimi" with the topic field first, and offset 0 and size
  // 60 are filled in although the call gave neither.
  EXPECT_EQ(requests_to("/api/query").at(0).body,
            R"({"duration_min":900,"future":false,"offset":0,"queries":[{"fields":["title","topic"],"query":"tatort"},{"fields":["topic","title"],"query":"krimi"}],"size":60,"sortBy":"timestamp","sortOrder":"desc"})");
  auto result = json::parse(answer.substr(3));
  ASSERT_EQ(result["items"].size(), 1u);
  std::vector<std::string> labels;
  for (const auto& v : result["items"][0]["variants"]) labels.push_back(v["label"]);
  // The plain version leads, with an empty label, although the server sent it second.
  EXPECT_EQ(labels, (std::vector<std::string>{"", "Audiodeskription", "OmU"}));
  // rawCount counts records before merging: 3 here, against one item.
  EXPECT_EQ(result["rawCount"], 3);

  // Leaving sort out is accepted, as in the call above, but an explicit null is not. The message
  // names the outer argument, not the field inside it.
  EXPECT_EQ(harness_.call("mediathek_mvw_query", json::parse(R"({"query":{"sort":null},"appLanguage":"de"})")),
            "err:invalid args `query` for command `mediathek_mvw_query`: invalid type: null, expected a string");
}

TEST_F(MediathekCommands, SearchAndHomeErrors) {
  EXPECT_EQ(harness_.call("mediathek_search", {{"source", "german"}, {"text", "x"}, {"offset", 0}, {"size", 10}}),
            "err:MT_UNAVAILABLE");
  EXPECT_EQ(harness_.call("mediathek_home", {{"source", "NHK"}}), "err:MT_UNAVAILABLE");
  // Both calls above are refused before a request goes out.
  EXPECT_EQ(server_.request_count(), 0u);
  server_.on("/advancedsearch.php", FakeResponse{.status = 503});
  EXPECT_EQ(harness_.call("mediathek_search", {{"source", "archive"}, {"text", "x"}, {"offset", 0}, {"size", 10}}),
            "err:MT_SERVER: 127.0.0.1 HTTP 503");
  EXPECT_EQ(harness_.call("mediathek_home", {{"source", "archive"}}), "err:MT_BAD_RESPONSE");
  server_.on_prefix("/api/products/vods/search/",
                    [](const wc::testing::FakeRequest&) { return FakeResponse{.status = 403, .body = "GEOIP"}; });
  // A 403 with the body GEOIP gets its own code instead of the MT_SERVER text with host and
  // status.
  EXPECT_EQ(harness_.call("mediathek_search", {{"source", "tvp"}, {"text", "x"}, {"offset", 0}, {"size", 10}}),
            "err:MT_GEO_BLOCKED");
  // The offset is read as an unsigned number, so -1 is an argument error and not a source error.
  EXPECT_EQ(harness_.call("mediathek_search", {{"source", "tvp"}, {"text", "x"}, {"offset", -1}, {"size", 10}}),
            "err:invalid args `offset` for command `mediathek_search`: invalid value: integer `-1`, expected uint64");
}

TEST_F(MediathekCommands, RegionAndFolder) {
  region_.tz = "UTC";
  region_.lang = "C.UTF-8";
  // No country can be told from UTC and C.UTF-8; the answer is then an empty string, not null.
  EXPECT_EQ(harness_.call("mediathek_region"), "ok:\"\"");
  region_.tz = "Europe/Vienna";
  // The language is still C.UTF-8, so the time zone alone gives AT.
  EXPECT_EQ(harness_.call("mediathek_region"), "ok:\"AT\"");
  // The opener fails with DESKTOP_UNAVAILABLE, yet the command still answers ok.
  EXPECT_EQ(harness_.call("mediathek_open_folder"), "ok:null");
  EXPECT_EQ(opened_, root_.path() / "Videos" / "Wavecask Mediatheken");
  // The fake opener just stores the path, so the directory has to exist by the command's own
  // doing.
  EXPECT_TRUE(std::filesystem::is_directory(opened_));
}

TEST_F(MediathekCommands, ResolveThumbnailCancelAndDownloadAnswers) {
  // The resolver sees the channel's display name; links of the first variant come back as they are.
  EXPECT_EQ(harness_.call("mediathek_resolve", json::parse(R"({"item":{"channel":"ARTE.DE","providerId":"arte-de",)"
                                                           R"("variants":[{"id":"v","label":"","links":{"hd":"https://a/1.m3u8","hls":true}}]}})")),
            R"(ok:{"low":null,"standard":null,"hd":"https://a/1.m3u8","hls":true})");
  EXPECT_EQ(harness_.call("mediathek_resolve", json::parse(R"({"item":{"providerId":"ct","mediaId":"x1"}})")),
            "err:MT_UNAVAILABLE");
  server_.on("/page", FakeResponse::text("<html></html>", "text/html"));
  // A page that names no picture is an empty result, not an error.
  EXPECT_EQ(harness_.call("mediathek_thumbnail", {{"site", server_.url("/page")}, {"large", true}}), "ok:null");
  EXPECT_EQ(harness_.call("mediathek_cancel", {{"jobId", "nobody"}}), "ok:null");

  std::vector<std::string> events;
  // Listens before both downloads, so the check at the end covers the refused link and the refused
  // quality alike.
  events_->listen("mediathek-progress", [&](const shell::EventMessage& message) { events.push_back(message.payload.dump()); });
  const json item = json::parse(R"({"title":"T","variants":[{"id":"v","label":"","links":{"hd":"file:///etc/passwd"}}]})");
  EXPECT_EQ(harness_.call("mediathek_download", {{"jobId", "j"}, {"item", item}, {"quality", "hd"}, {"audioOnly", false}}),
            "err:MT_UNAVAILABLE");
  // The first 30 characters end right after "for"; the wording behind them is left open.
  EXPECT_EQ(harness_.call("mediathek_download", {{"jobId", "j"}, {"item", item}, {"quality", "best"}, {"audioOnly", false}}).substr(0, 30),
            "err:invalid args `quality` for");
  EXPECT_TRUE(events.empty());
}

TEST_F(MediathekCommands, ItemArgumentsAreReadStrictly) {
  // A fraction is refused rather than cut to 12.
  EXPECT_EQ(harness_.call("mediathek_resolve", json::parse(R"({"item":{"duration":12.5}})")),
            "err:invalid args `item` for command `mediathek_resolve`: invalid type: floating point `12.5`, expected i64");
}

}  // namespace
}  // namespace wc::mediathek
