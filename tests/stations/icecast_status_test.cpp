// The Icecast status document: where a stream's page lives, and which source is the stream.
#include "stations/icecast_status.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wc::stations {
namespace {

using nlohmann::json;

// Checks the two steps that lead from a stream to its title: deriving the address of the server's
// status page together with the stream's path, then using such a path to pick a source from the
// parsed status document. Both are driven by tables, and a failing row prints its address or
// description. The addresses show that query, fragment and credentials are dropped, that a port is
// kept unless it is the scheme's default, and that a missing path becomes "/".
TEST(IcecastStatusAddress, SchemeHostAndOwnPort) {
  const struct {
    const char* stream;
    const char* url;
    const char* path;
  } cases[] = {
      {"http://radio.example:8000/live?token=1#x", "http://radio.example:8000/status-json.xsl", "/live"},
      {"http://radio.example:80/live", "http://radio.example/status-json.xsl", "/live"},
      {"HTTPS://user:pw@radio.example:443", "https://radio.example/status-json.xsl", "/"},
      {"https://radio.example:8443/a/b.mp3", "https://radio.example:8443/status-json.xsl", "/a/b.mp3"},
      {"http://[::1]:8000/", "http://[::1]:8000/status-json.xsl", "/"},
  };
  for (const auto& c : cases) {
    auto address = icecast_status_address(c.stream);
    ASSERT_TRUE(address) << c.stream;
    EXPECT_EQ(address->url, c.url) << c.stream;
    EXPECT_EQ(address->stream_path, c.path) << c.stream;
  }
  // An empty text, no scheme, a scheme other than HTTP, a port above 65535 and a space in the path
  // each give no address.
  for (const char* unusable : {"", "radio.example/live", "file:///x.mp3", "http://h:99999/x", "http://h/a b"})
    EXPECT_FALSE(icecast_status_address(unusable)) << unusable;
}

// Wraps any JSON value as the "source" member, so the rows can pass a list, a single object or
// something of the wrong kind.
json stats(json sources) { return {{"icestats", {{"source", std::move(sources)}}}}; }

TEST(IcecastStatusTitle, ChoosesTheStreamsSource) {
  const json two_mounts = stats(json::array({{{"mount", "/live"}, {"title", "A"}}, {{"mount", "/stream"}, {"title", "B"}}}));
  // These sources have no mount, so only their listen address can tie them to a path.
  const json by_listen_url =
      stats(json::array({{{"listenurl", "http://h:8000/radio"}, {"title", "R"}},
                         {{"listenurl", "http://h:8000/stream"}, {"title", "S"}}}));
  // A lone source is taken whatever its mount, but among several one has to fit the path.
  // "/radio/live" fits the mount "/live" because the path ends with it, and "/stream" fits
  // "/a/stream" the other way round.
  const struct {
    const char* what;
    json document;
    const char* path;
    // A missing, empty or non-text title and an unmatched path all come out as nullopt, so there
    // is a single form of "no title".
    std::optional<std::string> title;
  } cases[] = {
      {"mount equals the path", two_mounts, "/stream", "B"},
      {"the path ends with the mount", two_mounts, "/radio/live", "A"},
      {"the mount ends with the path", stats(json::array({{{"mount", "/x"}}, {{"mount", "/a/stream"}, {"title", "C"}}})),
       "/stream", "C"},
      {"no source for the path", two_mounts, "/other", std::nullopt},
      {"a stream without a path matches no longer mount", two_mounts, "/", std::nullopt},
      {"mount \"/\" equals a bare path", stats(json::array({{{"mount", "/a"}}, {{"mount", "/"}, {"title", "Root"}}})),
       "/", "Root"},
      {"a lone source always matches", stats(json::array({{{"mount", "/other"}, {"title", "Only"}}})), "/stream",
       "Only"},
      {"a lone source as an object", stats({{"mount", "/other"}, {"title", "Only"}}), "/stream", "Only"},
      {"listen address ends with the path", by_listen_url, "/stream", "S"},
      {"one-character path never matches a listen address", by_listen_url, "/", std::nullopt},
      {"title kept as it is", stats({{"title", "  Artist - Song  "}}), "/", "  Artist - Song  "},
      {"empty title", stats({{"title", ""}}), "/", std::nullopt},
      {"title not text", stats({{"title", 5}}), "/", std::nullopt},
      {"non-object entries are skipped",
       stats(json::array({"junk", {{"mount", "/stream"}, {"title", "B"}}})), "/stream", "B"},
      {"a lone non-object source has no title", stats(json::array({"junk"})), "/", std::nullopt},
      {"case matters", two_mounts, "/Stream", std::nullopt},
      {"empty source list", stats(json::array()), "/", std::nullopt},
      {"source of another kind", stats("x"), "/", std::nullopt},
      {"no source", json{{"icestats", json::object()}}, "/", std::nullopt},
      {"icestats not an object", json{{"icestats", json::array()}}, "/", std::nullopt},
      {"not an object", json::array(), "/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(icecast_status_title(c.document, c.path), c.title) << c.what;
}

}  // namespace
}  // namespace wc::stations
