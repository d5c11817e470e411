// The YouTube commands against the stand-in yt-dlp: search events, one link's description,
// stream addresses and playlist expansion, with "--" before every link.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "downloads/youtube.hpp"
#include "fake_ytdlp.hpp"
#include "testing/holding_tool.hpp"
#include "testing/temp_root.hpp"

namespace wc::downloads {
namespace {

using nlohmann::json;

// Runs the YouTube functions against scripted yt-dlp answers and checks both what they return and
// which arguments the program got. Searches report through a callback, so those tests collect
// events under a mutex and wait for yt-search-done before comparing. Descriptions, stream
// addresses and playlists come back as return values. Each test makes its own temporary root first
// and then the tool inside it, because the tool is built from that path.
TEST(YouTube, SearchEmitsHitsThenDone) {
  wc::testing::TempRoot root;
  testing::FakeYtdlp fake(root.path());
  // Four lines of output give two hits. The line that is not JSON and the object without an id are
  // skipped, but an empty title is kept. The uploader comes from "channel" in the first hit and
  // from "uploader" in the second.
  fake.answer("ytsearch10:cats",
              json{{"id", "aaaaaaaaaaa"}, {"title", "Cat one"}, {"channel", "Cats"}, {"duration", 61}}.dump() + "\n" +
                  "not json\n" + json{{"title", "no id"}}.dump() + "\n" +
                  json{{"id", "bbbbbbbbbbb"}, {"title", ""}, {"uploader", "Up"}}.dump() + "\n");
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::pair<std::string, std::string>> events;
  start_youtube_search("cats", "r1", [&](const std::string& name, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex);
    events.emplace_back(name, payload.dump());
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  // The wait looks at the last event only, so it ends once the search reports its end, or after 30
  // seconds. The lock stays held afterwards, which keeps the comparisons below from racing with
  // the callback.
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return !events.empty() && events.back().first == "yt-search-done"; }));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].second, R"({"requestId":"r1","result":{"id":"aaaaaaaaaaa","title":"Cat one","uploader":"Cats","duration":61.0}})");
  // A hit without a duration gets 0.0, and the whole number 61 above becomes 61.0, so the page
  // gets a floating value in both cases.
  EXPECT_EQ(events[1].second, R"({"requestId":"r1","result":{"id":"bbbbbbbbbbb","title":"","uploader":"Up","duration":0.0}})");
  // The final event carries the bare request id as a JSON string, not an object like the hits.
  EXPECT_EQ(events[2].second, R"("r1")");
  auto run = fake.runs().back();
  // Only the last five arguments are compared, so options placed before the search term do not
  // matter to this check.
  EXPECT_EQ(std::vector<std::string>(run.end() - 5, run.end()),
            (std::vector<std::string>{"ytsearch10:cats", "--dump-json", "--flat-playlist", "--no-warnings", "--quiet"}));
}

// A search that could not ask the site says so before its end; one that found nothing does not.
TEST(YouTube, ASearchThatFailedIsToldFromOneThatFoundNothing) {
  wc::testing::TempRoot root;
  testing::FakeYtdlp fake(root.path());
  // Neither query prints a hit. Only the error text and the 1 after it set this one apart from
  // "nothing" below.
  fake.answer("ytsearch10:offline", "",
              "ERROR: [youtube:search] offline: Unable to download API page: <urlopen error [Errno -3] Temporary failure in name resolution>\n",
              1);
  fake.answer("ytsearch10:nothing", "");
  for (const auto& [query, expected] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"offline", {R"(yt-error {"requestId":"r","code":"NETWORK_FAILED"})", "yt-search-done \"r\""}},
           {"nothing", {"yt-search-done \"r\""}}}) {
    // Each query gets its own mutex, condition and event list, so the end of the first search
    // cannot satisfy the wait for the second.
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::string> events;
    start_youtube_search(query, "r", [&](const std::string& name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      events.push_back(name + " " + payload.dump());
      done.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return !events.empty() && events.back().starts_with("yt-search-done"); }));
    // The full list is compared, so for "nothing" a stray yt-error would fail, and for "offline"
    // the error has to come before the end.
    EXPECT_EQ(events, expected) << query;
  }
}

// A yt-dlp that is there but cannot start (its interpreter is missing) could not ask the site
// either: the page hears so before the end, not a silent "no results".
TEST(YouTube, ASearchWhoseYtdlpCannotStartSaysItCouldNotAsk) {
  wc::testing::TempRoot root;
  testing::FakeYtdlp fake(root.path());
  // Written after the fake is constructed, so that nothing its constructor puts at this path can
  // replace the broken script.
  wc::testing::write_file(root.path() / "bin" / "yt-dlp", "#!/nonexistent/interpreter\n");
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::string> events;
  start_youtube_search("cats", "r", [&](const std::string& name, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex);
    events.push_back(name + " " + payload.dump());
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return !events.empty() && events.back().starts_with("yt-search-done"); }));
  // The same two events as for a search that could not resolve the site's name: the caller sees
  // one code for both causes.
  EXPECT_EQ(events, (std::vector<std::string>{R"(yt-error {"requestId":"r","code":"NETWORK_FAILED"})", "yt-search-done \"r\""}));
}

TEST(YouTube, InfoStreamAndPlaylist) {
  wc::testing::TempRoot root;
  testing::FakeYtdlp fake(root.path());
  SiteConfig config;
  fake.answer("infoxxxxxxx", json{{"id", "infoxxxxxxx"}, {"title", "Info"}, {"uploader", "U"}, {"duration", 5.5}}.dump());
  auto info = youtube_fetch_info("https://www.youtube.com/watch?v=infoxxxxxxx");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ((*info)["title"], "Info");
  // The argument before the last is "--", which ends option parsing, so the link after it cannot
  // be read as an option.
  EXPECT_EQ(fake.runs().back().end()[-2], "--");
  // A text that looks like an option gets the same error as the truncated JSON "{" below.
  EXPECT_EQ(youtube_fetch_info("-o/tmp/x").error().text(), "VIDEO_INFO_UNREADABLE");
  fake.answer("broken", "{", "", 0);
  EXPECT_EQ(youtube_fetch_info("https://www.youtube.com/watch?v=broken").error().text(), "VIDEO_INFO_UNREADABLE");

  // The first line that is not blank wins, with its spaces trimmed; the second address is ignored.
  fake.answer("streamxxxxx", "\n  https://media.example/a.m4a  \nhttps://other\n");
  auto url = youtube_stream_url(json{{"id", "streamxxxxx"}, {"title", "S"}}, config);
  ASSERT_TRUE(url) << url.error().text();
  EXPECT_EQ(*url, "https://media.example/a.m4a");
  EXPECT_EQ(fake.runs().back().back(), "https://www.youtube.com/watch?v=streamxxxxx");
  // Output of blank lines alone counts as no stream, not as an empty address.
  fake.answer("emptyxxxxxx", "\n\n");
  EXPECT_EQ(youtube_stream_url(json{{"id", "emptyxxxxxx"}, {"title", "S"}}, config).error().text(), "NO_AUDIO_STREAM");
  const json external{{"id", "x"}, {"title", "S"}, {"external", {{"site", "vimeo"}, {"pageUrl", "http://vimeo.com/1"}, {"siteName", "Vimeo"}}}};
  // The id "x" would not pass as a video id, yet the error is a site code: a hit with "external"
  // is judged as a link of its own site.
  EXPECT_EQ(youtube_stream_url(external, config).error().text(), "SITE_ERR:unsupported");

  // Four lines become three addresses: " bbbbbbbbbbb " is trimmed, "short" is dropped for not
  // being a video id, and the repeated id stays, so order and repeats follow the playlist.
  fake.answer("PL1", "aaaaaaaaaaa\nshort\n bbbbbbbbbbb \naaaaaaaaaaa\n");
  EXPECT_EQ(youtube_expand_playlist("https://www.youtube.com/playlist?list=PL1", config),
            (std::vector<std::string>{"https://www.youtube.com/watch?v=aaaaaaaaaaa", "https://www.youtube.com/watch?v=bbbbbbbbbbb",
                                      "https://www.youtube.com/watch?v=aaaaaaaaaaa"}));
  fake.answer("PL2", "aaaaaaaaaaa\n", "ERROR: x", 1);
  // One good id was printed before the failure, but a failed run yields nothing, not a partial
  // list.
  EXPECT_TRUE(youtube_expand_playlist("https://www.youtube.com/playlist?list=PL2", config).empty());
}

// Length and characters both count: "aaaaaaaaaa" is one character short, and "aaaaaaaaaa&" has
// eleven but ends in one that an id cannot hold.
TEST(YouTube, AnIdThatIsNoVideoIdReachesNoWatchAddress) {
  wc::testing::TempRoot root;
  testing::FakeYtdlp fake(root.path());
  SiteConfig config;
  for (const char* id : {"../../etc/passwd", "aaaaaaaaaa", "aaaaaaaaaa&", "aaaaaaaaaa/", "-aaaaaaaaa ", "aaaaaaaa\u00e9"}) {
    const json hit{{"id", id}, {"title", "S"}};
    EXPECT_EQ(hit_id_refusal(hit), "`id` is not a YouTube video id") << id;
    EXPECT_EQ(youtube_stream_url(hit, config).error().text(),
              "invalid args `result` for command `yt_stream_url`: `id` is not a YouTube video id")
        << id;
    EXPECT_FALSE(youtube_download_audio(hit, root.path() / "out", "A", config, nullptr)) << id;
  }
  // Every refusal above has to come before a program is started, not from yt-dlp's own answer.
  EXPECT_TRUE(fake.runs().empty());
  EXPECT_EQ(hit_id_refusal(json{{"id", "a-b_C9zZ0xy"}, {"title", "S"}}), std::nullopt);
}

// Sixty lookups in a moment: only as many yt-dlp programs as there are cores run, searches and
// descriptions alike; the others wait their turn and then answer too.
TEST(YouTube, SearchesAndDescriptionsTakeTurns) {
  wc::testing::TempRoot root;
  // Holds until the test releases it; then describes one video.
  const wc::testing::HoldingTool ytdlp(root.path(), "yt-dlp",
                                       R"({"id":"aaaaaaaaaaa","title":"T","channel":"C","duration":1})"
                                       "\n",
                                       0);
  const std::size_t limit = ytdlp_lookup_limit();
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t searches_done = 0;
  // Two searches and limit + 2 descriptions make limit + 4 lookups. With a limit of 8 that is 12:
  // 8 run and 4 wait, which is the 4 expected below.
  for (int i = 0; i < 2; ++i)
    start_youtube_search("cats", "r", [&](const std::string& name, const nlohmann::ordered_json&) {
      if (name != "yt-search-done") return;
      std::lock_guard lock(mutex);
      ++searches_done;
      ended.notify_all();
    });
  std::vector<std::thread> descriptions;
  // youtube_fetch_info returns only with its answer, so each call needs a thread of its own while
  // the tool is held.
  for (std::size_t i = 0; i < limit + 2; ++i)
    descriptions.emplace_back([] { EXPECT_TRUE(youtube_fetch_info("https://www.youtube.com/watch?v=aaaaaaaaaaa")); });
  // This is an EXPECT so that a failure still reaches release and join. Returning early would
  // destroy joinable threads, which ends the whole process.
  EXPECT_TRUE(wc::testing::eventually([&] { return ytdlp.started() == limit && ytdlp_lookups_waiting() == 4; }))
      << ytdlp.started() << " started, " << ytdlp_lookups_waiting() << " waiting";
  EXPECT_EQ(ytdlp.started(), limit);
  // Must come before the joins: the held programs do not answer until then, and the threads would
  // wait for them.
  ytdlp.release();
  for (auto& description : descriptions) description.join();
  std::unique_lock lock(mutex);
  EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(120), [&] { return searches_done == 2; }));
  // Each lookup that waited started a program of its own afterwards; none reused another's answer.
  EXPECT_EQ(ytdlp.started(), limit + 4);
  EXPECT_EQ(ytdlp_lookups_waiting(), 0u);
}

}  // namespace
}  // namespace wc::downloads
