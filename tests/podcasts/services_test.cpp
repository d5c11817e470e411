// Search, recent shows, bounded fetches, feeds and episode downloads against fake services
// on 127.0.0.1, in a private test root.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/folders.hpp"
#include "core/http_client.hpp"
#include "library/artwork_cache.hpp"
#include "podcasts/download.hpp"
#include "podcasts/feed.hpp"
#include "podcasts/fetch.hpp"
#include "podcasts/recents.hpp"
#include "podcasts/search.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::podcasts {
namespace {

namespace fs = std::filesystem;
using wc::testing::FakeHttpServer;
using wc::testing::FakeResponse;

// Built on first use and kept until the program ends. The download fixture stores its address, so
// it has to outlive each fixture.
const HttpClient& client() {
  static const HttpClient c = build_podcast_http_client(kPodcastAppUserAgent);
  return c;
}

TEST(PodcastSearch, SendsTheFormEncodedQueryAndMapsTheResults) {
  FakeHttpServer server;
  server.on("/search", FakeResponse::json(R"({"results":[
    {"feedUrl":"https://a/feed","collectionId":42,"collectionName":"  Rock\n\tRoll ","artistName":"Ann",
     "artworkUrl600":null,"artworkUrl100":"https://a/100.jpg"},
    {"feedUrl":"https://a/feed","collectionName":"duplicate"},
    {"feedUrl":"","collectionName":"no feed"}, {"collectionName":"no feed"}, 7,
    {"feedUrl":"https://b/feed","collectionId":1.5,"collectionName":"","artworkUrl600":""},
    {"feedUrl":"https://c/feed","collectionId":"9","trackName":"Track"},
    {"feedUrl":"https://d/feed","collectionId":-3}]})"));
  // The query is trimmed before its length is checked, so this one counts as a single character.
  EXPECT_TRUE(podcast_search(client(), server.base_url(), " r ").shows.empty());
  EXPECT_EQ(server.request_count(), 0u) << "one character sends nothing";

  const auto shows = podcast_search(client(), server.base_url(), " rock & roll ").shows;
  ASSERT_EQ(server.request_count(), 1u);
  // Form encoding turns the inner spaces into plus signs and the ampersand into %26, which keeps
  // it from starting a new parameter. The outer spaces are gone.
  EXPECT_EQ(server.requests()[0].query, "media=podcast&entity=podcast&limit=40&term=rock+%26+roll");
  // Whole-number ids become text, while 1.5, the string "9" and a missing id fall back to the feed
  // address. The name comes from collectionName, then trackName, then the word Podcast, but an
  // empty collectionName is kept as it is. Null large artwork gives way to the small one, while an
  // empty string stands. Of two results with the same feed the first wins, and entries without a
  // feed or that are no object are dropped.
  const std::vector<PodcastShow> expected{
      {"42", "Rock Roll", "Ann", "https://a/feed", "https://a/100.jpg"},
      {"https://b/feed", "", "", "https://b/feed", ""},
      {"https://c/feed", "Track", "", "https://c/feed", std::nullopt},
      {"-3", "Podcast", "", "https://d/feed", std::nullopt},
  };
  EXPECT_EQ(shows, expected);
  // Form encoding differs from path encoding here: the asterisk stays as written, and the tilde is
  // escaped.
  EXPECT_EQ(form_urlencode("\u00e9*-._~/"), "%C3%A9*-._%7E%2F");

}

// Every failure is an empty list; beside it the answer says whether the service was reached,
// so that "nothing found" and "not reached" read differently.
TEST(PodcastSearch, AnEmptyListSaysWhetherTheServiceWasReached) {
  FakeHttpServer server;
  struct Case {
    const char* what;
    std::string base;
    // Without a value no answer is registered, and the case uses an address where connections are
    // refused.
    std::optional<FakeResponse> answer;
    const char* query;
    // An error status, or a body without a result list, counts as not reached, just like a refused
    // connection. A query too short to send reports true although its address refuses connections,
    // because nothing was attempted.
    bool reached;
  };
  const std::vector<Case> cases{
      {"refused", wc::testing::refused_url(), std::nullopt, "rock", false},
      {"error page", server.base_url(), FakeResponse{.status = 500, .body = "<html>"}, "rock", false},
      {"no result list", server.base_url(), FakeResponse::json(R"({"error":"x"})"), "rock", false},
      {"nothing found", server.base_url(), FakeResponse::json(R"({"resultCount":0,"results":[]})"), "rock", true},
      {"too short to ask", wc::testing::refused_url(), std::nullopt, "r", true},
  };
  for (const auto& c : cases) {
    if (c.answer) server.on("/search", *c.answer);
    const auto found = podcast_search(client(), c.base, c.query);
    EXPECT_TRUE(found.shows.empty()) << c.what;
    EXPECT_EQ(found.reached, c.reached) << c.what;
  }
}

TEST(RecentShows, FileBytesLimitsAndSetAside) {
  wc::testing::TempRoot root;
  const auto file = root.path() / "podcast_recents.json";
  std::string many = "[";
  // Twenty-five valid shows, f0 to f24, are more than the list holds; the entry after them has a
  // number as artwork.
  for (int i = 0; i < 25; ++i) many += (i ? "," : "") + std::string(R"({"feedUrl":"f)") + std::to_string(i) + "\"}";
  many += R"(,{"feedUrl":"bad","artworkUrl":3}])";
  wc::testing::write_file(file, many);
  {
    RecentShows store(file);
    EXPECT_EQ(store.list().size(), 20u);
    store.forget("F1");
    EXPECT_EQ(store.list().size(), 20u) << "feed addresses compare exactly";
    // Remembering a feed already in the list moves it to the front with its new details: f5 leaves
    // its old place, f0 comes second, and the length stays 20.
    auto after = store.remember({"id", "Name", "Au", "f5", std::nullopt});
    ASSERT_EQ(after.size(), 20u);
    EXPECT_EQ(after[0].name, "Name");
    EXPECT_EQ(after[1].feed_url, "f0");
    store.remember({"", "", "", "", std::nullopt});
    EXPECT_EQ(store.forget("f0").size(), 19u);
  }
  RecentShows small(file);
  small.list();
  const std::vector<PodcastShow> two{{"1", "A", "", "a", "https://x/a.jpg"}, {"2", "B", "", "b", std::nullopt}};
  // Each remembered show goes to the front, so adding them in reverse leaves them in the order of
  // the vector.
  for (auto it = two.rbegin(); it != two.rend(); ++it) small.remember(*it);
  (void)small;
  RecentShows reread(file);
  // Pins the exact bytes of the file: two spaces of indentation, a fixed key order, null for
  // missing artwork and no line break at the end.
  EXPECT_EQ(recents_file_text(two),
            "[\n  {\n    \"id\": \"1\",\n    \"name\": \"A\",\n    \"author\": \"\",\n    \"feedUrl\": \"a\",\n"
            "    \"artworkUrl\": \"https://x/a.jpg\"\n  },\n  {\n    \"id\": \"2\",\n    \"name\": \"B\",\n"
            "    \"author\": \"\",\n    \"feedUrl\": \"b\",\n    \"artworkUrl\": null\n  }\n]");
  EXPECT_EQ(recents_file_text({}), "[]");

  // A list saved with a byte-order mark reads as empty, and survives beside the next save.
  const std::string marked = "\xEF\xBB\xBF[{\"feedUrl\":\"kept\"}]";
  wc::testing::write_file(file, marked);
  RecentShows marked_store(file);
  EXPECT_TRUE(marked_store.list().empty());
  marked_store.remember({"n", "N", "", "new", std::nullopt});
  // The unreadable file is set aside byte for byte under another name when the store saves, so the
  // save does not destroy what it could not read.
  EXPECT_EQ(wc::testing::read_file(root.path() / "podcast_recents.corrupt.json"), marked);
  EXPECT_EQ(RecentShows(file).list().size(), 1u);
  // The top level has to be an array; anything else gives no list at all, which differs from an
  // empty list.
  EXPECT_FALSE(read_recents_text("{}"));
  // A repeated key disqualifies its entry even inside a nested object, as in b. The number and the
  // empty array are skipped as well, which leaves c alone.
  const auto kept = read_recents_text(
      R"([{"feedUrl":"a","id":"1","id":"2"}, 5, [], {"feedUrl":"b","x":{"k":1,"k":2}}, {"feedUrl":"c","name":"C"}])");
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u) << "entries repeating a key are skipped, the rest load";
  EXPECT_EQ((*kept)[0].name, "C");
}

TEST(PodcastFetch, LimitsAtOverAndAnnouncedOver) {
  FakeHttpServer server;
  server.on("/ten", FakeResponse::text("0123456789"));
  server.on("/eleven", FakeResponse::text("0123456789A"));
  // The pieces are 6 and 5 bytes: the first stays within the limit of 10, and the second takes the
  // total to 11, so the limit has to be checked while the body arrives.
  server.on("/slow11", FakeResponse::slow({"012345", "6789A"}, std::chrono::milliseconds(10)));
  server.on("/missing", FakeResponse{.status = 404, .body = "no"});
  EXPECT_EQ(podcast_fetch(client(), server.url("/ten"), std::chrono::seconds(5), 10)->body, "0123456789");
  EXPECT_FALSE(podcast_fetch(client(), server.url("/eleven"), std::chrono::seconds(5), 10));
  EXPECT_FALSE(podcast_fetch(client(), server.url("/slow11"), std::chrono::seconds(5), 10));
  // The two-byte body would fit; it is the status that makes this fail.
  EXPECT_FALSE(podcast_fetch(client(), server.url("/missing"), std::chrono::seconds(5), 10));
}

TEST(PodcastFeed, AnswersShowAndEpisodesWithUniqueIds) {
  FakeHttpServer server;
  // The title holds the raw byte E9, which is é in the declared ISO-8859-1 but malformed as UTF-8.
  // It sits in an ordinary literal between the raw ones because raw strings do not process
  // escapes.
  const std::string feed = R"(<?xml version="1.0" encoding="ISO-8859-1"?><rss><channel><title>Caf)"
                           "\xE9" R"(</title><itunes:image href="art.jpg"/>
    <item><guid>abc</guid><enclosure url="1.mp3"/></item>
    <item><guid>abc</guid><enclosure url="2.mp3"/></item>
    <item><guid>abc#2</guid><enclosure url="3.mp3"/></item>
    <item><enclosure url="4.mp3"/><itunes:image href="own.png"/></item>
    <item><guid>4.mp3</guid><enclosure url="5.mp3"/></item></channel></rss>)";
  server.on("/feed.xml", FakeResponse::text(feed, "application/rss+xml"));
  server.on("/gone", FakeResponse{.status = 404});
  auto answer = podcast_feed(client(), "  " + server.url("/feed.xml") + " ", std::nullopt);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->show.name, "Caf\u00e9");
  EXPECT_EQ(answer->show.feed_url, server.url("/feed.xml"));
  // With no show passed in, the trimmed feed address also serves as the id.
  EXPECT_EQ(answer->show.id, server.url("/feed.xml"));
  std::vector<std::string> ids;
  for (const auto& e : answer->episodes) ids.push_back(e.id);
  const auto five = server.url("/5.mp3");
  // The second abc becomes abc#2. The third item brings abc#2 as its own guid, finds it taken and
  // becomes abc#2#2. Without a guid the resolved audio address is the id, so the last guid, the
  // bare 4.mp3, does not collide with it.
  EXPECT_EQ(ids, (std::vector<std::string>{"abc", "abc#2", "abc#2#2", server.url("/4.mp3"), "4.mp3"}));
  // Relative artwork is resolved against the feed address, and an item's own image goes before the
  // channel's.
  EXPECT_EQ(answer->episodes[3].artwork_url, server.url("/own.png"));
  EXPECT_EQ(answer->episodes[0].artwork_url, server.url("/art.jpg"));

  PodcastShow given{"7", "", "", "other", std::nullopt};
  answer = podcast_feed(client(), server.url("/feed.xml"), given);
  // A show passed in comes back unchanged, even with a feed address other than the one fetched.
  // Its name is empty here, and the episodes carry the feed's title.
  EXPECT_EQ(answer->show, given);
  EXPECT_EQ(answer->episodes[0].show_name, "Caf\u00e9");
  // Empty artwork is a value, unlike no artwork: the episodes take the empty string instead of the
  // channel's image.
  given.artwork_url = "";
  EXPECT_EQ(podcast_feed(client(), server.url("/feed.xml"), given)->episodes[0].artwork_url, "");

  // A feed address has no base to resolve against, so a relative one is as invalid as a foreign
  // scheme.
  for (auto bad : {"ftp://x/feed", "feed.xml", ""}) EXPECT_EQ(podcast_feed(client(), bad, {}).error().code, "INVALID_URL");
  EXPECT_EQ(podcast_feed(client(), server.url("/gone"), {}).error().code, "LOAD_FAILED");
  // A web page is not an error: it yields a show named after its title, with no episodes. The
  // entity &nbsp; is not predefined in XML, so the reader has to tolerate it.
  server.on("/page", FakeResponse::text("<html><head><title>Page</title></head><body>&nbsp;</body></html>", "text/html"));
  answer = podcast_feed(client(), server.url("/page"), {});
  EXPECT_EQ(answer->show.name, "Page");
  EXPECT_TRUE(answer->episodes.empty());
}

// Fills a DownloadEnvironment with callbacks that record into the fixture or answer from it, so a
// test can set the measured duration and read back progress and library changes. The callbacks
// capture this, so the environment must not be used after the fixture is gone.
class EpisodeDownload : public ::testing::Test {
 protected:
  EpisodeDownload() {
    env_.browser = &client();
    env_.app = &client();
    env_.music_dir = music_output_dir();
    env_.progress = [this](const std::string& id, double p) { progress_.emplace_back(id, p); };
    env_.measure_duration = [this](const fs::path&) { return measured_; };
    // A fixed time makes file names that contain the time predictable.
    env_.now_unix_seconds = [] { return std::int64_t{1700000000}; };
    env_.library_changed = [this] { ++changed_; };
  }
  std::vector<std::string> music_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(env_.music_dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first, so it is destroyed last, after the server and the environment.
  wc::testing::TempRoot root_;
  FakeHttpServer server_;
  DownloadEnvironment env_;
  std::vector<std::pair<std::string, double>> progress_;
  double measured_ = 0;
  int changed_ = 0;
};

TEST_F(EpisodeDownload, FailuresLeaveNoFile) {
  server_.on("/empty.mp3", FakeResponse::text(""));
  server_.on("/missing.mp3", FakeResponse{.status = 404, .body = "gone"});
  server_.on("/endless", [](const wc::testing::FakeRequest&) {
    FakeResponse r;
    // The body has no end of its own, so the byte limit is what has to stop the download.
    r.next_piece = [] { return std::optional<std::string>(std::string(4096, 'x')); };
    return r;
  });
  struct Case {
    std::string url;
    std::string error;
  };
  // With pieces of 4096 bytes the limit is passed at the 25th: 24 make 98304, 25 make 102400.
  env_.max_bytes = 100000;
  const Case cases[] = {{"ftp://x/a.mp3", "INVALID_URL"},
                        {"", "INVALID_URL"},
                        {server_.url("/empty.mp3"), "NETWORK_FAILED"},
                        {server_.url("/missing.mp3"), "HTTP_STATUS: 404"},
                        {wc::testing::refused_url() + "/a.mp3", "NETWORK_FAILED"},
                        {server_.url("/endless"), "FILE_SAVE_FAILED"}};
  for (const auto& c : cases) {
    PodcastEpisode episode;
    episode.id = "e";
    episode.audio_url = c.url;
    auto result = podcast_download(env_, episode, PodcastShow{});
    ASSERT_FALSE(result) << c.url;
    EXPECT_TRUE(result.error().text().starts_with(c.error)) << c.url << ": " << result.error().text();
    // The list takes in each name in the folder, so a partial file left behind would fail this
    // too.
    EXPECT_TRUE(music_files().empty()) << c.url;
  }
  EXPECT_EQ(changed_, 0);
}

TEST_F(EpisodeDownload, StoresTheFileTheRowAndReportsProgress) {
  // Four pieces of 250 bytes match the announced length of 1000, which gives progress a total to
  // be measured against.
  std::vector<std::string> pieces(4, std::string(250, 'a'));
  auto slow = FakeResponse::slow(pieces, std::chrono::milliseconds(5));
  slow.headers.add("Content-Length", "1000");
  slow.headers.add("Content-Type", "audio/mpeg");
  server_.on("/ep.mp3", slow);
  server_.on("/no-length", [](const wc::testing::FakeRequest&) {
    FakeResponse r;
    // The counter lives in the mutable lambda: two pieces of four bytes, then no value, which ends
    // the body. No length is announced.
    r.next_piece = [n = 0]() mutable { return ++n <= 2 ? std::optional<std::string>("abcd") : std::nullopt; };
    return r;
  });
  PodcastEpisode episode{"id1", "Part 1: Intro", server_.url("/ep.mp3?x=1"), 0, std::nullopt, "", std::nullopt};
  const PodcastShow show{"s", "News/Daily", "", "f", std::nullopt};
  measured_ = 12.5;
  auto first = podcast_download(env_, episode, show);
  ASSERT_TRUE(first) << first.error().text();
  // The slash and the colon cannot stay in the file name and become hyphens. Show and title are
  // joined by an en dash, and the query of the address does not disturb the extension.
  EXPECT_EQ(fs::path(*first->file_path).filename(), "News-Daily \u2013 Part 1- Intro.mp3");
  EXPECT_EQ(first->source, "library");
  // The episode gave a duration of 0, so the measured value is used.
  EXPECT_DOUBLE_EQ(first->duration, 12.5);
  EXPECT_NE(first->id, 0);
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), (std::pair<std::string, double>{"id1", 1.0}));
  // Progress has to rise strictly, so reporting the same fraction twice would fail.
  for (std::size_t i = 1; i < progress_.size(); ++i) EXPECT_LT(progress_[i - 1].second, progress_[i].second);
  EXPECT_EQ(changed_, 1);

  // A duration given by the episode goes before the measured 12.5.
  episode.duration = 30;
  auto second = podcast_download(env_, episode, show);
  ASSERT_TRUE(second);
  // The plain name is taken by the first download, so the current time is appended.
  EXPECT_EQ(fs::path(*second->file_path).filename(), "News-Daily \u2013 Part 1- Intro-1700000000.mp3");
  EXPECT_DOUBLE_EQ(second->duration, 30);
  auto third = podcast_download(env_, episode, show);
  // The fixed clock gives the same time again, so that name is taken too and a counter follows.
  EXPECT_EQ(fs::path(*third->file_path).filename(), "News-Daily \u2013 Part 1- Intro-1700000000 (2).mp3");

  progress_.clear();
  episode.audio_url = server_.url("/no-length");
  episode.title = "Other";
  episode.duration = 0;
  measured_ = 0;  // FFmpeg missing: nothing measured
  auto other = podcast_download(env_, episode, show);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->duration, 0);
  EXPECT_TRUE(progress_.empty()) << "no length, no progress";
  for (const auto& name : music_files()) EXPECT_FALSE(name.ends_with(".part")) << name;
}

TEST(EpisodeNames, ExtensionsAndStems) {
  struct UrlCase {
    const char* url;
    std::optional<std::string> extension;
  };
  // What counts is the last path segment, without query or fragment: Episode.M4A?x=y.mp3 gives
  // m4a. A name that is nothing but an extension has none, and .txt is not accepted as audio.
  const UrlCase urls[] = {{"https://a/Episode.M4A?x=y.mp3", "m4a"}, {"https://a/dir/noext", std::nullopt},
                          {"https://a/.mp3", std::nullopt},         {"https://a/x.txt", std::nullopt},
                          {"https://a/file.ogg#f.mp3", "ogg"},       {"https://a", std::nullopt}};
  for (const auto& c : urls) EXPECT_EQ(audio_extension_from_url(c.url), c.extension) << c.url;
  struct TypeCase {
    std::optional<std::string> type;
    const char* extension;
  };
  // Parameters, case and outer spaces of the type are ignored. An unknown or missing type falls
  // back to mp3.
  const TypeCase types[] = {{"Audio/MPEG; charset=x", "mp3"}, {"video/quicktime", "mov"}, {"text/html", "mp3"},
                            {std::nullopt, "mp3"},            {" audio/x-m4a ", "m4a"},   {"application/ogg", "ogg"}};
  for (const auto& c : types) EXPECT_EQ(content_type_extension(c.type), c.extension);
  EXPECT_EQ(episode_file_stem("", ""), "\u2013");
  EXPECT_EQ(episode_file_stem("CON", ""), "CON \u2013");
  // The dash and the space take 2 of 120 characters, which leaves 118 for the title.
  EXPECT_EQ(episode_file_stem("", std::string(200, 'x')), "\u2013 " + std::string(118, 'x'));
  // 120 characters of a CJK title would be 360 bytes: the stem fits the name limit.
  std::string cjk;
  for (int i = 0; i < 150; ++i) cjk += "\u6f22";
  const auto stem = episode_file_stem("\U0001F600", cjk);
  // The limit counts bytes, not characters: with 22 more bytes the name may not exceed 255, so the
  // stem has at most 233.
  EXPECT_LE(stem.size() + 22, 255u);
  // The emoji takes 4 bytes and the dash with its two spaces 5, together 9, and each CJK character
  // takes 3. A remainder would mean that the cut fell inside a character.
  EXPECT_EQ(stem.size() % 3, 0u);
}

}  // namespace
}  // namespace wc::podcasts
