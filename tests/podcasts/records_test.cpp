// The show and episode records: what their readers accept and refuse, and the written keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "podcasts/records.hpp"

namespace wc::podcasts {
namespace {

using nlohmann::json;

TEST(PodcastRecords, ReadingShowsAndEpisodes) {
  struct Case {
    const char* text;
    // The two readers check different required fields: a null name refuses a show but not an
    // episode, and a null title the reverse. Both accept null artwork and refuse a number there.
    bool show_ok;
    bool episode_ok;
  };
  // Missing keys take defaults, so an empty object is accepted, but an array is not. A pubDate
  // must be a whole number that fits a signed 64-bit integer; 18446744073709551615 is refused
  // rather than wrapped.
  const Case cases[] = {
      {R"({})", true, true},
      {R"({"artworkUrl":null,"collectionId":5})", true, true},
      {R"({"artworkUrl":3})", false, false},
      {R"({"name":null})", false, true},
      {R"({"title":null})", true, false},
      {R"({"duration":12})", true, true},
      {R"({"duration":null})", true, false},
      {R"({"duration":"12"})", true, false},
      {R"({"pubDate":1.5})", true, false},
      {R"({"pubDate":18446744073709551615})", true, false},
      {R"({"pubDate":-5})", true, true},
      {R"([])", false, false},
  };
  for (const auto& c : cases) {
    const auto value = json::parse(c.text);
    EXPECT_EQ(read_podcast_show(value).has_value(), c.show_ok) << c.text;
    EXPECT_EQ(read_podcast_episode(value).has_value(), c.episode_ok) << c.text;
  }
  EXPECT_EQ(read_podcast_show(json::object()), PodcastShow{});
  EXPECT_DOUBLE_EQ(read_podcast_episode(json::parse(R"({"duration":12})"))->duration, 12.0);
}

TEST(PodcastRecords, WrittenKeysInOrder) {
  EXPECT_EQ(show_json({"1", "N", "A", "f", std::nullopt}).dump(),
            R"({"id":"1","name":"N","author":"A","feedUrl":"f","artworkUrl":null})");
  // JSON has no NaN, so an unknown duration is written as null.
  PodcastEpisode episode{"e", "T", "u", std::nan(""), std::nullopt, "S", "a"};
  EXPECT_EQ(episode_json(episode).dump(),
            R"({"id":"e","title":"T","audioUrl":"u","duration":null,"pubDate":null,"showName":"S","artworkUrl":"a"})");
  // The reader refuses a null duration, so the round trip needs a finite one first.
  episode.duration = 12;
  episode.pub_date = 1700000000;
  const auto back = read_podcast_episode(json::parse(episode_json(episode).dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, episode);
}

}  // namespace
}  // namespace wc::podcasts
