// Which texts are links of the five sites, and what a failed run's text is reduced to.
#include <gtest/gtest.h>

#include "downloads/sites.hpp"

namespace wc::downloads {
namespace {

// Feeds texts to the link functions and compares each result with a table row. normalize_link
// picks the site, the rewritten address and whether it is a collection, or returns nothing.
// normalize_video_url and is_playlist_url then cover the YouTube addresses alone, and the last
// test runs an error text through site_classify_error and site_error_line to get one short code.
// The tests share no state; a SiteConfig is built on the spot, with the defaults except where
// loopback hosts are set.
struct LinkCase {
  const char* text;
  const char* site;  // nullptr: no link
  const char* url;
  bool collection;
};

// The rules differ by site. A YouTube text is only trimmed, so "look at youtu.be/abcdefghijk now"
// comes back with its words, while one extra word after a SoundCloud link makes it no link. Upper
// case in the host is refused for YouTube but lowered for SoundCloud, which also turns http or a
// missing scheme into https.
TEST(NormalizeLink, TableOfSitesAndPaths) {
  // The path decides the collection flag: soundcloud.com/artist/sets/best is a collection, but
  // /artist/sets without a name is no link at all. On Vimeo a number is one video and a user name
  // is a collection, while the word "watch" is refused.
  const LinkCase cases[] = {
      {"  https://www.youtube.com/watch?v=abcdefghijk  ", "youtube", "https://www.youtube.com/watch?v=abcdefghijk", false},
      {"look at youtu.be/abcdefghijk now", "youtube", "look at youtu.be/abcdefghijk now", false},
      {"https://WWW.YOUTUBE.COM/watch?v=x", nullptr, nullptr, false},
      {"http://SoundCloud.com/artist/track", "soundcloud", "https://soundcloud.com/artist/track", false},
      {"soundcloud.com/artist/track", "soundcloud", "https://soundcloud.com/artist/track", false},
      {"soundcloud.com/artist/track more", nullptr, nullptr, false},
      {"https://soundcloud.com/artist", nullptr, nullptr, false},
      {"https://soundcloud.com/artist/sets", nullptr, nullptr, false},
      {"https://soundcloud.com/artist/sets/best", "soundcloud", "https://soundcloud.com/artist/sets/best", true},
      {"https://soundcloud.com/artist/likes", nullptr, nullptr, false},
      {"https://soundcloud.com/discover/x", nullptr, nullptr, false},
      {"https://on.soundcloud.com/Ab12", "soundcloud", "https://on.soundcloud.com/Ab12", false},
      {"https://artist.bandcamp.com/album/name", "bandcamp", "https://artist.bandcamp.com/album/name", true},
      {"https://artist.bandcamp.com/track/name", "bandcamp", "https://artist.bandcamp.com/track/name", false},
      {"https://bandcamp.com/album/name", nullptr, nullptr, false},
      {"https://www.bandcamp.com/album/name", nullptr, nullptr, false},
      {"https://vimeo.com/123456", "vimeo", "https://vimeo.com/123456", false},
      {"https://vimeo.com/showcase/123", "vimeo", "https://vimeo.com/showcase/123", true},
      {"https://vimeo.com/someuser", "vimeo", "https://vimeo.com/someuser", true},
      {"https://vimeo.com/watch", nullptr, nullptr, false},
      {"https://player.vimeo.com/video/42", "vimeo", "https://player.vimeo.com/video/42", false},
      {"https://www.mixcloud.com/someone/", "mixcloud", "https://www.mixcloud.com/someone/", true},
      {"https://www.mixcloud.com/someone/uploads/", "mixcloud", "https://www.mixcloud.com/someone/uploads/", true},
      {"https://www.mixcloud.com/someone/a-show/", "mixcloud", "https://www.mixcloud.com/someone/a-show/", false},
      {"ftp://vimeo.com/123", nullptr, nullptr, false},
      {"https://vimeo.com/12\\3", nullptr, nullptr, false},
      {"https://example.com/a/b", nullptr, nullptr, false},
      {"", nullptr, nullptr, false},
  };
  const SiteConfig config;
  for (const auto& c : cases) {
    // All rows share the checks below, so the trace is what tells which text failed.
    SCOPED_TRACE(c.text);
    auto link = normalize_link(c.text, config);
    if (!c.site) {
      EXPECT_FALSE(link.has_value());
      // A row without a site has a null url too, so it must not reach the comparisons below.
      continue;
    }
    // The lines below dereference the link, so a missing one ends the test here and later rows do
    // not run.
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(site_key(link->site), c.site);
    EXPECT_EQ(link->url, c.url);
    EXPECT_EQ(link->is_collection, c.collection);
  }
}

TEST(NormalizeLink, DetectedLinkJsonInKeyOrder) {
  auto link = normalize_link("https://soundcloud.com/a/b", SiteConfig{});
  ASSERT_TRUE(link);
  // Comparing the whole text, not parsed JSON, makes the key order and the bare true and false
  // count.
  EXPECT_EQ(converter_link_json(*link),
            R"({"site":"soundcloud","url":"https://soundcloud.com/a/b","isCollection":false,"displayName":"SoundCloud","isAudioOnly":true})");
}

TEST(NormalizeLink, ConfiguredLoopbackHostsStandInForASite) {
  SiteConfig config;
  config.youtube_domain = "127.0.0.1:8123";
  config.vimeo = {"127.0.0.1"};
  auto yt = normalize_link("http://127.0.0.1:8123/media/a.mp4", config);
  ASSERT_TRUE(yt);
  EXPECT_EQ(yt->site, ConverterSite::youtube);
  // The accepted address must pass the second function unchanged, keeping http and its port
  // instead of being moved to https.
  EXPECT_EQ(normalize_video_url(yt->url, config).value_or(""), "http://127.0.0.1:8123/media/a.mp4");
  auto vimeo = normalize_link("http://127.0.0.1:9000/77", config);
  ASSERT_TRUE(vimeo);
  EXPECT_EQ(vimeo->site, ConverterSite::vimeo);
}

// The host has to match as a whole: youtube.com.evil.example begins like YouTube but is refused. A
// text that starts with "-o" is refused even though a YouTube address follows it.
TEST(NormalizeVideoUrl, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"youtu.be/abcdefghijk", "https://youtu.be/abcdefghijk"},
      {"https://music.youtube.com/watch?v=x", "https://music.youtube.com/watch?v=x"},
      {"https://m.youtube.com/watch?v=x", "https://m.youtube.com/watch?v=x"},
      {"https://www.youtube-nocookie.com/embed/x", "https://www.youtube-nocookie.com/embed/x"},
      {"ftp://youtube.com/watch?v=x", nullptr},
      {"https://youtube.com.evil.example/watch?v=x", nullptr},
      {"-o/tmp/x https://youtube.com/", nullptr},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto url = normalize_video_url(text, SiteConfig{});
    // For an accepted row, "none" stands in for a refusal, so it shows as a plain mismatch.
    if (!expected) EXPECT_FALSE(url.has_value());
    else EXPECT_EQ(url.value_or("none"), expected);
  }
}

// The path matters as well as the list parameter: /watch with list=PL1 stays a single video, while
// /playlist with the same list is a playlist even when v=abc is present.
TEST(PlaylistUrl, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"https://www.youtube.com/playlist?list=PL1", true},
      {"https://www.youtube.com/watch?v=abc&list=PL1", false},
      {"https://www.youtube.com/playlist?v=abc&list=PL1", true},
      {"https://www.youtube.com/watch?v=abc", false},
      {"https://www.youtube.com/watch?list=", false},
      {"https://youtu.be/abcdefghijk?list=PL1", false},
      {"https://youtu.be/playlist?list=PL1", true},
  };
  for (const auto& [url, playlist] : cases) EXPECT_EQ(is_playlist_url(url, SiteConfig{}), playlist) << url;
}

// The same phrase can mean different things by site: "Requested format is not available" is
// preview for SoundCloud and notFree for Vimeo, in either letter case. Order matters too, since a
// text with both geo and login wording gives geo.
TEST(SiteErrors, ClassifierTable) {
  const std::tuple<const char*, ConverterSite, const char*> cases[] = {
      {"ERROR: Requested format is NOT available", ConverterSite::soundcloud, "SITE_ERR:preview"},
      {"ERROR: Requested format is not available", ConverterSite::vimeo, "SITE_ERR:notFree"},
      {"geo restricted; please login", ConverterSite::vimeo, "SITE_ERR:geo"},
      {"HTTP Error 404: Not Found", ConverterSite::bandcamp, "SITE_ERR:unavailable"},
      {"Unsupported URL: x", ConverterSite::mixcloud, "SITE_ERR:unsupported"},
      {"something odd", ConverterSite::mixcloud, "SITE_ERR:generic"},
      {"", ConverterSite::vimeo, "SITE_ERR:generic"},
      // A stated cause comes before the phrase tables.
      {"[Errno -2] Name or service not known; please login", ConverterSite::vimeo, "SITE_ERR:network"},
      {"HTTP Error 429: Too Many Requests", ConverterSite::mixcloud, "SITE_ERR:rateLimited"},
      {"HTTP Error 403: Forbidden", ConverterSite::bandcamp, "SITE_ERR:forbidden"},
      {"[Errno 28] No space left on device", ConverterSite::soundcloud, "SITE_ERR:diskFull"},
  };
  for (const auto& [text, site, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(site_error_line(site_classify_error(text, site)), expected);
  }
}

}  // namespace
}  // namespace wc::downloads
