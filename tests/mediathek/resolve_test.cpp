// The item resolver per provider against fakes, yt-dlp real and faked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/tools.hpp"
#include "fixture.hpp"
#include "mediathek/nhk.hpp"
#include "mediathek/request.hpp"
#include "mediathek/resolve.hpp"
#include "testing/temp_root.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;
using testing::kNow;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;

// The item has no variants, so the resolver finds no links to copy and must turn to the provider.
// Tests of that shortcut add variants themselves.
MtItem item_of(std::string provider, std::string id = "x", std::optional<std::string> media = std::nullopt) {
  MtItem item;
  item.providerId = std::move(provider);
  item.id = std::move(id);
  item.mediaId = std::move(media);
  return item;
}

MtVariant variant(std::string id, MtLinks links = {}) { return MtVariant{std::move(id), "", std::move(links)}; }

// Folds both results into one text, "!" and the mapped error or the links as JSON, so that a table
// needs a single expected column.
std::string outcome(const Result<MtLinks>& links) {
  if (!links) return "!" + map_server_error(links.error());
  return links_json(*links).dump();
}

// A yt-dlp stand-in: records its arguments and answers what the test put beside it.
class FakeYtdlp {
 public:
  // The script writes its arguments one per line to "args", sleeps 30 seconds if a file "sleep"
  // exists, then prints "out" and "err" and exits with the number in "code", or 0 without that
  // file. The files sit beside the script, so a test can change the next answer without rewriting
  // it.
  FakeYtdlp() {
    wc::testing::write_file(dir() / "yt-dlp",
                            "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args\"\n"
                            "[ -f \"$d/sleep\" ] && sleep 30\ncat \"$d/out\" 2>/dev/null\n"
                            "cat \"$d/err\" >&2 2>/dev/null\nexit $(cat \"$d/code\" 2>/dev/null || echo 0)\n");
    // Without the execute permission the script could not be started as a program.
    std::filesystem::permissions(dir() / "yt-dlp", std::filesystem::perms::owner_all);
    // The search setting outlives this object, so the destructor has to put the default back.
    // Otherwise later tests would go on looking in this directory.
    set_tool_search(ToolSearch{dir(), {}, std::nullopt});
  }
  ~FakeYtdlp() { set_tool_search(default_tool_search()); }
  std::filesystem::path dir() const { return root_.path() / "tools"; }
  // Writes all three files each time, so the error text or exit code of an earlier case cannot
  // leak into the next. A "sleep" file is left in place.
  void answer(std::string out, std::string err = "", int code = 0) {
    wc::testing::write_file(dir() / "out", out);
    wc::testing::write_file(dir() / "err", err);
    wc::testing::write_file(dir() / "code", std::to_string(code));
  }
  // Holds the arguments of the latest run, since the script overwrites the file each time.
  std::string args() const { return wc::testing::read_file(dir() / "args"); }

 private:
  wc::testing::TempRoot root_;
};

class Resolver : public testing::SourceTest {};

TEST_F(Resolver, ShortcutCopiesTheFirstVariantsLinksWithoutARequest) {
  MtItem item = item_of("ct", "x", "12");
  item.variants = {variant("a", MtLinks{std::nullopt, "https://s/1.mp4", std::nullopt, false}),
                   variant("b", MtLinks{"https://s/2.mp4", std::nullopt, std::nullopt, true})};
  EXPECT_EQ(outcome(mediathek_resolve_item(context_, item)),
            R"({"low":null,"standard":"https://s/1.mp4","hd":null,"hls":false})");
  // A first variant without links goes to the provider; later variants are never looked at.
  std::swap(item.variants[0], item.variants[1]);
  // After the swap the first variant is "b", and its links are now cleared, while "a" in second
  // place still has one. The media id "1a" is not a number, so the provider refuses it without
  // asking the server, and the request count at the end stays zero.
  item.variants[0].links = {};
  item.mediaId = "1a";
  EXPECT_EQ(outcome(mediathek_resolve_item(context_, item)), "!MT_UNAVAILABLE");
  for (auto provider : {"nhk", "arte-de", "unknown"}) EXPECT_EQ(outcome(mediathek_resolve_item(context_, item_of(provider))), "!MT_UNAVAILABLE");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Resolver, ExpiredNhkItemIsRefusedBeforeItsLinksAreCopied) {
  server_.on_prefix("/showsapi/v1/", [&](const FakeRequest&) {
    json video{{"id", 7}, {"title", "Kyoto"}, {"video", {{"url", "https://media.nhk/7.m3u8"},
                                                         {"expired_at", "2024-06-01T12:01:00Z"}}}};
    return json_answer({{"items", json::array({video})}, {"pagination", {{"total", 1}}}});
  });
  // The item built below carries no expiry time. The resolver can know it only from this page, so
  // the fetch has to come first.
  ASSERT_TRUE(nhk_fetch_page(context_, "en", 0));
  MtItem item = item_of("nhk-en", "nhk:7");
  item.variants = {variant("", MtLinks{std::nullopt, "https://media.nhk/7.m3u8", "https://media.nhk/7.m3u8", true})};
  const auto requests = server_.request_count();
  // The same item resolves before the clock moves and is refused two minutes later, when 12:01 has
  // passed. The request count shows that neither call asked the server, so the refusal comes from
  // what the fetch left behind.
  EXPECT_TRUE(mediathek_resolve_item(context_, item));
  clock_.advance(std::chrono::minutes(2));
  EXPECT_EQ(outcome(mediathek_resolve_item(context_, item)), "!MT_UNAVAILABLE");
  EXPECT_EQ(server_.request_count(), requests);
}

TEST_F(Resolver, CzechTvTable) {
  struct Case {
    FakeResponse answer;
    const char* expected;
  };
  // The first row skips a stream entry that is not an object and trims the address, which then
  // fills both standard and hd. In the second row the first object has a blank address, and the
  // good one after it is not tried. A 403 means a geo block when the body names it, and otherwise
  // just an unavailable video.
  const Case cases[] = {
      {json_answer({{"platformChannel", nullptr}, {"streams", {1, {{"url", " https://ct/a.m3u8 "}}}}}),
       R"({"low":null,"standard":"https://ct/a.m3u8","hd":"https://ct/a.m3u8","hls":true})"},
      {json_answer({{"platformChannel", nullptr}, {"streams", {{{"url", " "}}, {{"url", "https://ct/b"}}}}}),
       "!MT_UNAVAILABLE"},
      {json_answer({{"platformChannel", "CT24"}, {"streams", {{{"url", "https://ct/a"}}}}}), "!MT_UNAVAILABLE"},
      {json_answer({{"streams", {{{"url", "file:///etc/passwd"}}}}}), "!MT_UNAVAILABLE"},
      {FakeResponse{.status = 403, .body = R"({"error":"UNSUPPORTED_GEOLOCATION"})"}, "!MT_GEO_BLOCKED"},
      {FakeResponse{.status = 451, .body = R"({"code":"GEO"})"}, "!MT_GEO_BLOCKED"},
      {FakeResponse{.status = 403, .body = "{}"}, "!MT_UNAVAILABLE"},
      {FakeResponse{.status = 500}, "!MT_SERVER: HTTP 500"},
      {FakeResponse::text("<html>"), "!MT_BAD_RESPONSE"},
      {json_answer(json::array()), "!MT_UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    server_.on_prefix("/video/v1/playlist-vod/v1/stream-data/media/external/", [&](const FakeRequest&) { return c.answer; });
    EXPECT_EQ(outcome(mediathek_resolve_item(context_, item_of("ct", "x", "123"))), c.expected) << c.answer.body;
  }
  // The media id goes into the path as it stands, and the query is compared whole, so a changed or
  // reordered parameter shows up here.
  EXPECT_EQ(requests_to("/video/v1/playlist-vod/v1/stream-data/media/external/123").at(0).query,
            "canPlayDrm=false&quality=web&streamType=hls&origin=ivysilani&usePlayability=true");
  // An id with a letter and a missing id are refused before anything is sent, hence the unchanged
  // request count.
  const auto count = server_.request_count();
  EXPECT_EQ(outcome(mediathek_resolve_item(context_, item_of("ct", "x", "12a"))), "!MT_UNAVAILABLE");
  EXPECT_EQ(outcome(mediathek_resolve_item(context_, item_of("ct"))), "!MT_UNAVAILABLE");
  EXPECT_EQ(server_.request_count(), count);
}

TEST_F(Resolver, TvpTable) {
  struct Case {
    json answer;
    const char* expected;
  };
  // The plain http entry stands first on purpose: the resolver has to pass over it and take the
  // https one. With http alone, as in a later row, nothing is left to play.
  const json https_source{{"HLS", {{{"src", "http://tvp/plain.m3u8"}}, {{"src", "https://tvp/a.m3u8"}}}}};
  // For "drm" the value false already blocks the video, just as a text does, while an empty object
  // or a missing key does not. An answer that is not an object is a bad response, not an
  // unavailable video.
  const Case cases[] = {
      {{{"sources", https_source}}, R"({"low":null,"standard":"https://tvp/a.m3u8","hd":"https://tvp/a.m3u8","hls":true})"},
      {{{"drm", false}, {"sources", https_source}}, "!MT_UNAVAILABLE"},
      {{{"drm", json::object()}, {"sources", https_source}}, R"({"low":null,"standard":"https://tvp/a.m3u8","hd":"https://tvp/a.m3u8","hls":true})"},
      {{{"drm", "widevine"}, {"sources", https_source}}, "!MT_UNAVAILABLE"},
      {{{"sources", {{"HLS", {{{"src", "http://tvp/plain.m3u8"}}}}}}}, "!MT_UNAVAILABLE"},
      {json::array(), "!MT_BAD_RESPONSE"},
  };
  // The rows call the playlist reader directly. The server is used below for the request itself.
  for (const auto& c : cases) EXPECT_EQ(outcome(tvp_playlist_links(c.answer)), c.expected) << c.answer.dump();

  server_.on_prefix("/api/products/", [&](const FakeRequest&) { return json_answer({{"sources", https_source}}); });
  // The id serves as the source of the number when there is no media id: "tvp:" is cut off and the
  // leading zeros stay, giving 000123 in the path.
  EXPECT_TRUE(mediathek_resolve_item(context_, item_of("tvp", "tvp:000123")));
  const auto sent = requests_to("/api/products/000123/videos/playlist");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "platform=BROWSER&videoType=MOVIE");
  EXPECT_TRUE(sent[0].headers.value("User-Agent").starts_with("Mozilla/5.0"));
  // Nothing is left after the prefix here, and the next item has an empty media id. Both are
  // refused without a request, so the count stays at the one sent above.
  EXPECT_EQ(outcome(mediathek_resolve_item(context_, item_of("tvp", "tvp:"))), "!MT_UNAVAILABLE");
  EXPECT_EQ(outcome(mediathek_resolve_item(context_, item_of("tvp", "x", ""))), "!MT_UNAVAILABLE");
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(Resolver, ArchiveTable) {
  const json good{{"metadata", {{"addeddate", "2010-01-01"}, {"year", "1922"},
                                {"licenseurl", "http://creativecommons.org/publicdomain/mark/1.0/"},
                                {"collection", "silent_films"}}},
                  {"files", {{{"name", "nosferatu.mp4"}, {"format", "h.264"}, {"source", "derivative"}}}}};
  // Copies the good answer and replaces one top-level key as a whole. The "metadata" row therefore
  // also loses its collection and date, not just the licence address.
  auto with = [&](std::string key, json value) {
    json out = good;
    out[key] = std::move(value);
    return out;
  };
  struct Case {
    FakeResponse answer;
    const char* expected;
  };
  // A 404 means that the item does not exist and counts as unavailable, while a 502 is a server
  // error whose text names the host.
  const Case cases[] = {
      {json_answer(with("is_dark", true)), "!MT_UNAVAILABLE"},
      {json_answer(with("files", json::object())), "!MT_UNAVAILABLE"},
      {json_answer(with("metadata", {{"year", "1922"}, {"licenseurl", "https://example.org/"}})), "!MT_UNAVAILABLE"},
      {FakeResponse{.status = 404}, "!MT_UNAVAILABLE"},
      {FakeResponse{.status = 502}, "!MT_SERVER: 127.0.0.1 HTTP 502"},
      {FakeResponse::text("oops"), "!MT_BAD_RESPONSE"},
  };
  for (const auto& c : cases) {
    server_.on("/metadata/nosferatu1922", c.answer);
    EXPECT_EQ(outcome(mediathek_resolve_item(context_, item_of("archive", "x", "nosferatu1922"))), c.expected);
  }
  server_.on("/metadata/nosferatu1922", json_answer(good));
  auto links = mediathek_resolve_item(context_, item_of("archive", "x", "nosferatu1922"));
  ASSERT_TRUE(links) << map_server_error(links.error());
  // Any quality will do: this test checks that a good item gives a link, not which slot it is put
  // in.
  EXPECT_TRUE(links->standard || links->hd || links->low);
  const auto count = server_.request_count();
  // The identifier becomes part of the path, so one of 121 letters, one with a space and one with
  // a slash are refused before a request is made.
  for (std::string bad : {std::string(121, 'a'), std::string("a b"), std::string("a/b")})
    EXPECT_EQ(outcome(mediathek_resolve_item(context_, item_of("archive", "x", bad))), "!MT_UNAVAILABLE");
  EXPECT_EQ(server_.request_count(), count);
}

class RtveResolver : public Resolver {
 protected:
  // Any video id gets the same details, an available video with its page address. The three media
  // addresses answer 206, 451 and 410, so a test picks the outcome of the link check by the
  // address it has yt-dlp print.
  RtveResolver() {
    server_.on_prefix("/api/videos/", [](const FakeRequest&) {
      return json_answer({{"page", {{"items", {{{"id", "5"}, {"hasDRM", false}, {"requireLogged", false},
                                                   {"htmlUrl", "https://www.rtve.es/play/videos/x/5/"}}}}}}});
    });
    server_.on("/media/ok.m3u8", FakeResponse{.status = 206});
    server_.on("/media/geo.m3u8", FakeResponse{.status = 451});
    server_.on("/media/gone.m3u8", FakeResponse{.status = 410});
  }
  // Without a page the resolver has to take the address from the video details. With one, the
  // item's own address is used.
  MtItem rtve(std::optional<std::string> page) {
    MtItem item = item_of("rtve", "rtve:5");
    item.websiteUrl = std::move(page);
    return item;
  }
};

TEST_F(RtveResolver, FakeYtdlpAnswersAndArguments) {
  FakeYtdlp ytdlp;
  struct Case {
    std::string out;
    std::string err;
    int code;
    std::string expected;
  };
  const std::string ok = server_.url("/media/ok.m3u8");
  // The first row shows that output lines which are not addresses are skipped. The error text then
  // decides: a country notice or a 403 is a geo block, DRM means unavailable, and other text is
  // passed on in lower case. A printed link is checked too, so 451 and 410 turn a successful run
  // into a refusal. The last address is not on the fake server and is still handed on, with `hls`
  // false because it is no playlist.
  const Case cases[] = {
      {"[info] not a url\n" + ok + "\n", "", 0, R"({"low":null,"standard":null,"hd":")" + ok + R"(","hls":true})"},
      {"", "ERROR: This video is not available in your country", 1, "!MT_GEO_BLOCKED"},
      {"", "ERROR: HTTP Error 403: Forbidden", 1, "!MT_GEO_BLOCKED"},
      {"", "ERROR: This video is DRM protected", 1, "!MT_UNAVAILABLE"},
      {"", "ERROR: Unable To Extract", 1, "!MT_SERVER: error: unable to extract"},
      {"nothing here\n", "", 0, "!MT_BAD_RESPONSE"},
      {server_.url("/media/geo.m3u8") + "\n", "", 0, "!MT_GEO_BLOCKED"},
      {server_.url("/media/gone.m3u8") + "\n", "", 0, "!MT_UNAVAILABLE"},
      {"http://127.0.0.1:1/media/x.mp4\n", "", 0, R"({"low":null,"standard":null,"hd":"http://127.0.0.1:1/media/x.mp4","hls":false})"},
  };
  for (const auto& c : cases) {
    ytdlp.answer(c.out, c.err, c.code);
    EXPECT_EQ(outcome(mediathek_resolve_item(context_, rtve(std::nullopt))), c.expected) << c.err << c.out;
  }
  // The page is the one from the details, as the items above had none. "--" ends the options, so
  // what follows is read as an address. The format prefers an HLS stream and falls back to the
  // best single file.
  EXPECT_EQ(ytdlp.args(), "-g\n-f\nb[protocol^=m3u8]/b\n--no-geo-bypass\n--no-warnings\n--no-playlist\n--\n"
                          "https://www.rtve.es/play/videos/x/5/\n");

  // 1000 characters of errors keep their last 300, lower-cased.
  std::string long_error;
  // Makes 100 times 10 characters. As 300 is a multiple of 10, the kept tail starts at the
  // beginning of a group, which is why the detail must start with "abcdefghij".
  for (int i = 0; i < 100; ++i) long_error += "ABCDEFGHIJ";
  ytdlp.answer("", long_error, 1);
  auto failed = ytdlp_resolve_url("https://p/", kRtveFormat);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail.size(), 300u);
  EXPECT_TRUE(failed.error().detail.starts_with("abcdefghij"));

  // A page address from the item must be a web address; "-" could never be an option anyway.
  EXPECT_EQ(outcome(mediathek_resolve_item(context_, rtve("--exec=touch /tmp/x"))), "!MT_UNAVAILABLE");
  EXPECT_EQ(outcome(mediathek_resolve_item(context_, rtve("file:///etc/passwd"))), "!MT_UNAVAILABLE");

  // A hung yt-dlp is killed at the limit.
  wc::testing::write_file(ytdlp.dir() / "sleep", "");
  const auto start = std::chrono::steady_clock::now();
  // The limit is 500 ms while the script sleeps 30 seconds. The ten seconds allowed below leave
  // room for a slow machine, yet cannot be met by waiting for the script to end.
  auto hung = ytdlp_resolve_url("https://p/", kRtveFormat, std::chrono::milliseconds(500));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().code, "MT_BAD_RESPONSE");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(RtveResolver, AnOutdatedYtdlpIsUpdatedOnceAndThePageTriedAgain) {
  FakeYtdlp ytdlp;
  const std::string ok = server_.url("/media/ok.m3u8");
  struct Case {
    std::string err;
    bool update_mends;
    int updates;
    std::string expected;
  };
  // Just the failure to extract leads to an update. A geo block, DRM or a removed video would not
  // be mended by a newer program, so their count is 0. In the second row the update changes
  // nothing: the same error is returned and no second update is tried.
  const Case cases[] = {
      {"ERROR: Unable to extract data", true, 1, R"({"low":null,"standard":null,"hd":")" + ok + R"(","hls":true})"},
      {"ERROR: Unable to extract data", false, 1, "!MT_SERVER: error: unable to extract data"},
      {"ERROR: This video is not available in your country", true, 0, "!MT_GEO_BLOCKED"},
      {"ERROR: This video is DRM protected", true, 0, "!MT_UNAVAILABLE"},
      {"ERROR: Video removed", true, 0, "!MT_SERVER: error: video removed"},
  };
  for (const auto& c : cases) {
    int updates = 0;
    // Stands in for the updater. When the case says so, it makes the fake succeed, and because
    // `answer` also resets the error text and exit code, the second try gets a clean result.
    context_.update_ytdlp = [&] {
      ++updates;
      if (c.update_mends) ytdlp.answer(ok + "\n");
    };
    ytdlp.answer("", c.err, 1);
    EXPECT_EQ(outcome(mediathek_resolve_item(context_, rtve(std::nullopt))), c.expected) << c.err;
    EXPECT_EQ(updates, c.updates) << c.err;
  }
  // The hook refers to the counter of a finished loop round, so it must not stay in the context.
  context_.update_ytdlp = nullptr;
}

TEST_F(RtveResolver, RealYtdlpFindsTheVideoOfALocalPage) {
  // Puts back the normal search, so the test runs the yt-dlp installed on the machine and depends
  // on one being found.
  set_tool_search(default_tool_search());
  server_.on("/play/page.html", FakeResponse::text(R"(<html><head><title>Clip</title></head><body>)"
                                                   R"(<video src="/media/clip.mp4"></video></body></html>)",
                                                   "text/html"));
  server_.on("/media/clip.mp4", FakeResponse{.status = 206, .body = std::string(1024, '\0')});
  auto links = mediathek_resolve_item(context_, rtve(server_.url("/play/page.html")));
  ASSERT_TRUE(links) << map_server_error(links.error());
  // The page names the video by a path alone, so the full address shows that it was resolved
  // against the page's own.
  EXPECT_EQ(links->hd, server_.url("/media/clip.mp4"));
  EXPECT_FALSE(links->hls);
}

TEST(LinksPick, QualityOrder) {
  const MtLinks only_hd{std::nullopt, std::nullopt, "h", false};
  const MtLinks only_low{"l", std::nullopt, std::nullopt, false};
  const MtLinks all{"l", "s", "h", false};
  // When the wanted quality is missing the choice moves to another one, upwards from low to hd as
  // well as downwards from hd to low.
  EXPECT_EQ(mt_links_pick(only_hd, MtQuality::low), "h");
  EXPECT_EQ(mt_links_pick(only_low, MtQuality::hd), "l");
  EXPECT_EQ(mt_links_pick(all, MtQuality::standard), "s");
  // An empty text counts as a link that is present, so it is returned. The result is empty only
  // when none of the three is set.
  EXPECT_EQ(mt_links_pick(MtLinks{std::nullopt, "", std::nullopt, false}, MtQuality::hd), "");
  EXPECT_EQ(mt_links_pick(MtLinks{}, MtQuality::hd), std::nullopt);
}

}  // namespace
}  // namespace wc::mediathek
