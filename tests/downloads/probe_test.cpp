// The site probe and the link analysis against the stand-in yt-dlp's recorded answers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "downloads/probe.hpp"
#include "fake_ytdlp.hpp"
#include "testing/temp_root.hpp"

namespace wc::downloads {
namespace {

using nlohmann::json;

// Runs probe_site against the scripted tool in a temporary folder. A test first gives the fake an
// answer for the last word of a link, then probes that link and can read back the arguments from
// fake.runs().
struct ProbeFixture {
  wc::testing::TempRoot root;
  // Built from root's path, so root has to stay declared above it.
  testing::FakeYtdlp fake{root.path()};
  SiteConfig config;
  // The result keeps its key order, which lets a test compare the whole dump as text.
  Result<nlohmann::ordered_json> probe(ConverterSite site, const std::string& url) {
    return probe_site(ConverterLink{site, url, false}, config);
  }
};

TEST(SiteProbe, ExternalPartTable) {
  ProbeFixture f;
  // The answer mixes forms the probe has to even out: a numeric id, an http page link, spaces
  // around the artist and a width given as 640.0. The 640 picture is taken over the 1200 and 320
  // ones. One of the two formats is a preview, which is not enough to refuse the track.
  f.fake.answer("track", json{{"id", 12345}, {"title", "Tune"}, {"channel", "Chan"}, {"duration", 61.5},
                              {"webpage_url", "http://soundcloud.com/a/track"}, {"artist", " Artist "},
                              {"thumbnails", {{{"url", "https://i/1200"}, {"width", 1200}},
                                              {{"url", "https://i/640"}, {"width", 640.0}},
                                              {{"url", "https://i/320"}, {"width", 320}}}},
                              {"formats", {{{"format_id", "preview-1"}}, {{"format_id", "http_mp3"}}}}}
                             .dump() + "\n");
  auto answer = f.probe(ConverterSite::soundcloud, "https://soundcloud.com/a/track");
  ASSERT_TRUE(answer) << answer.error().text();
  // Comparing the full text pins the key order as well, and shows that a missing track or album is
  // written as null, not left out.
  EXPECT_EQ(answer->dump(),
            R"({"id":"soundcloud:12345","title":"Tune","uploader":"Chan","duration":61.5,"external":{"site":"soundcloud","pageUrl":"https://soundcloud.com/a/track","siteName":"SoundCloud","artist":"Artist","track":null,"album":null,"thumbnailUrl":"https://i/640"}})");
  auto run = f.fake.runs().back();
  // Just the last eight arguments are compared, so options put in front of them do not break the
  // test. The link comes last, after "--".
  const std::vector<std::string> tail(run.end() - 8, run.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--use-extractors", "soundcloud.*", "--dump-json", "--playlist-items", "1",
                                            "--no-warnings", "--", "https://soundcloud.com/a/track"}));

  // This answer has no uploader, duration or formats and still passes. The default avatar is no
  // cover picture, so thumbnailUrl ends as null.
  f.fake.answer("album1", json{{"id", "b1"}, {"title", "Song"}, {"album", "Record"}, {"track", "Song"},
                               {"thumbnail", "https://x/default_avatar.png"}}.dump());
  auto bandcamp = f.probe(ConverterSite::bandcamp, "https://artist.bandcamp.com/track/album1");
  ASSERT_TRUE(bandcamp);
  EXPECT_EQ((*bandcamp)["external"]["album"], "Record");
  EXPECT_TRUE((*bandcamp)["external"]["thumbnailUrl"].is_null());
}

// Each row expects a bare code. The probe does not add yt-dlp's line after it, unlike
// ytdlp_analyze further down.
TEST(SiteProbe, FailureTable) {
  ProbeFixture f;
  // Refused because each format is a preview; the word counts anywhere in the id and in either
  // case.
  f.fake.answer("previews", json{{"id", "p"}, {"title", "T"}, {"formats", {{{"format_id", "a-preview"}}, {{"format_id", "PREVIEW"}}}}}.dump());
  // A run that ends with code 0 but prints nothing is still a failure.
  f.fake.answer("nothing", "", "", 0);
  f.fake.answer("gone", "", "ERROR: [soundcloud] x: HTTP Error 404: Not Found\n", 1);
  // An empty title counts as no usable answer, even with an id present.
  f.fake.answer("notitle", json{{"id", "q"}, {"title", ""}}.dump());
  // The last two rows have no scripted answer: YouTube is not a site for this probe, and a
  // SoundCloud link does not fit the site Vimeo.
  const std::tuple<ConverterSite, std::string, std::string> cases[] = {
      {ConverterSite::soundcloud, "https://soundcloud.com/a/previews", "SITE_ERR:preview"},
      {ConverterSite::soundcloud, "https://soundcloud.com/a/nothing", "SITE_ERR:generic"},
      {ConverterSite::soundcloud, "https://soundcloud.com/a/gone", "SITE_ERR:unavailable"},
      {ConverterSite::soundcloud, "https://soundcloud.com/a/notitle", "SITE_ERR:generic"},
      {ConverterSite::youtube, "https://www.youtube.com/watch?v=abcdefghijk", "SITE_ERR:unsupported"},
      {ConverterSite::vimeo, "https://soundcloud.com/a/b", "SITE_ERR:unsupported"},
  };
  for (const auto& [site, url, expected] : cases) {
    auto answer = f.probe(site, url);
    ASSERT_FALSE(answer) << url;
    EXPECT_EQ(answer.error().text(), expected) << url;
  }
}

TEST(SiteProbe, VimeoPlayerLinks) {
  SiteConfig config;
  // The video number moves into the player link, and the private hash follows as "h", whether it
  // came as a second path part or as a query. In a channel link the last number is the video. A
  // showcase number is not a video, so that link stays as it is, like a user page or a ready
  // player link.
  const std::pair<const char*, const char*> cases[] = {
      {"https://vimeo.com/123456/abcdef12", "https://player.vimeo.com/video/123456?h=abcdef12"},
      {"https://vimeo.com/123456?h=abcdef12", "https://player.vimeo.com/video/123456?h=abcdef12"},
      {"https://www.vimeo.com/channels/staff/99", "https://player.vimeo.com/video/99"},
      {"https://vimeo.com/showcase/123", "https://vimeo.com/showcase/123"},
      {"https://vimeo.com/someone", "https://vimeo.com/someone"},
      {"https://player.vimeo.com/video/5", "https://player.vimeo.com/video/5"},
  };
  for (const auto& [url, player] : cases) EXPECT_EQ(vimeo_player_url(url, config), player) << url;
}

TEST(LinkAnalysis, FormatsAndEntries) {
  ProbeFixture f;
  // Of these five formats one video and one audio entry remain. "sb0" has neither picture nor
  // sound codec, "x" has height 0, and the last has no format_id, so they are dropped.
  f.fake.answer("abcdefghijk", json{{"title", "Clip"}, {"uploader", "Up"}, {"duration", 100}, {"upload_date", "20240102"},
                                    {"webpage_url", "https://www.youtube.com/watch?v=abcdefghijk"},
                                    {"formats", {{{"format_id", "sb0"}, {"protocol", "mhtml"}, {"vcodec", "none"}},
                                                 {{"format_id", "251"}, {"vcodec", "none"}, {"acodec", "opus"}, {"tbr", 129.5}},
                                                 {{"format_id", "137"}, {"vcodec", "avc1.640028"}, {"height", 1080}, {"width", 1920},
                                                  {"fps", 30}, {"ext", "mp4"}, {"dynamic_range", "HDR10"}, {"tbr", 1000}},
                                                 {{"format_id", "x"}, {"vcodec", "avc1"}, {"height", 0}},
                                                 {{"vcodec", "vp9"}, {"height", 720}}}}}
                                       .dump());
  // The link names both a video and a list. The video wins, and --no-playlist keeps yt-dlp from
  // walking the list.
  auto single = ytdlp_analyze("https://www.youtube.com/watch?v=abcdefghijk&list=PL1", f.config);
  ASSERT_TRUE(single) << single.error().text();
  EXPECT_EQ((*single)["kind"], "video");
  // Without a channel in the answer, the uploader fills it.
  EXPECT_EQ((*single)["channel"], "Up");
  ASSERT_EQ((*single)["formats"].size(), 1u);
  // No file size is given, so it is worked out from rate and length: 1000 kbit/s * 1000 / 8 * 100
  // s = 12,500,000 bytes. HDR10 sets hdr to true.
  EXPECT_EQ((*single)["formats"][0].dump(),
            R"({"formatId":"137","height":1080,"width":1920,"fps":30.0,"vcodec":"avc1.640028","ext":"mp4","hdr":true,"size":12500000})");
  ASSERT_EQ((*single)["audios"].size(), 1u);
  // The answer has no abr, so the total rate of 129.5 stands in for it.
  EXPECT_EQ((*single)["audios"][0]["abr"], 129.5);
  auto run = f.fake.runs().back();
  EXPECT_NE(std::find(run.begin(), run.end(), "--no-playlist"), run.end());

  // The id "short" lacks the eleven characters of a video id, so that entry is skipped and the
  // other two keep their order.
  f.fake.answer("PL9", json{{"title", "List"}, {"channel", "Owner"},
                            {"entries", {{{"id", "aaaaaaaaaaa"}, {"title", "One"}},
                                         {{"id", "short"}, {"title", "Dropped"}},
                                         {{"id", "bbbbbbbbbbb"}, {"title", "Two"}, {"uploader", "Guest"}, {"duration", 5}}}}}
                               .dump());
  auto list = ytdlp_analyze("https://www.youtube.com/playlist?list=PL9", f.config);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ((*list)["kind"], "playlist");
  ASSERT_EQ((*list)["entries"].size(), 2u);
  // Link and thumbnail are built from the id, as the entries carry neither. The first entry takes
  // the list's channel "Owner"; the second keeps its own uploader "Guest".
  EXPECT_EQ((*list)["entries"][0]["url"], "https://www.youtube.com/watch?v=aaaaaaaaaaa");
  EXPECT_EQ((*list)["entries"][0]["channel"], "Owner");
  EXPECT_EQ((*list)["entries"][0]["thumbnail"], "https://i.ytimg.com/vi/aaaaaaaaaaa/mqdefault.jpg");
  EXPECT_EQ((*list)["entries"][1]["channel"], "Guest");
  // The key is present with an empty list for a playlist.
  EXPECT_TRUE((*list)["formats"].empty());

  // With two error lines the last one is told, with its "ERROR: " cut off and the code put in
  // front.
  f.fake.answer("zzzzzzzzzzz", "", "ERROR: one\nERROR: [youtube] zzzzzzzzzzz: Private video\n", 1);
  auto failed = ytdlp_analyze("youtu.be/zzzzzzzzzzz", f.config);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "SITE_ERR:unavailable: [youtube] zzzzzzzzzzz: Private video");
  // A sign-in for age has no code of its own, so the line is passed on as it is.
  f.fake.answer("yyyyyyyyyyy", "", "ERROR: [youtube] yyyyyyyyyyy: Sign in to confirm your age\n", 1);
  EXPECT_EQ(ytdlp_analyze("youtu.be/yyyyyyyyyyy", f.config).error().text(),
            "[youtube] yyyyyyyyyyy: Sign in to confirm your age");
  // Refused as a link, with no answer set up for it.
  EXPECT_EQ(ytdlp_analyze("not a link", f.config).error().text(), "SITE_ERR:unsupported");
}

}  // namespace
}  // namespace wc::downloads
