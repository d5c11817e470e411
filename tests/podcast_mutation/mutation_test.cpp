// Mutated feeds through the whole reading path (decoding, parsing, building the episodes),
// built with AddressSanitizer and UBSan: nothing crashes, every episode has a web address and
// a title, and ids are unique. WAVECASK_FUZZ_ROUNDS changes the number of rounds; a failing
// round prints its seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unordered_set>

#include "podcasts/feed.hpp"
#include "podcasts/text.hpp"
#include "seeds.hpp"

namespace wc::podcasts {
namespace {

int rounds() {
  const char* text = std::getenv("WAVECASK_FUZZ_ROUNDS");
  return text ? std::atoi(text) : 50000;
}

TEST(PodcastFeedMutation, MutatedFeedsKeepTheInvariants) {
  const auto seeds = mutation::seed_feeds();
  for (int round = 0; round < rounds(); ++round) {
    std::mt19937 rng(static_cast<unsigned>(round));
    const auto body = mutation::mutate(seeds[round % seeds.size()], rng);
    auto parsed = podcast_feed_job(body, "https://feeds.example/dir/feed.xml");
    const auto answer = build_feed_answer(std::move(parsed), "https://feeds.example/dir/feed.xml", std::nullopt);
    std::unordered_set<std::string> ids;
    for (const auto& e : answer.episodes) {
      ASSERT_TRUE(parse_web_url(e.audio_url)) << "seed " << round << ": " << e.audio_url;
      ASSERT_FALSE(e.title.empty()) << "seed " << round;
      ASSERT_TRUE(ids.insert(e.id).second) << "seed " << round << ": id " << e.id;
    }
  }
}

}  // namespace
}  // namespace wc::podcasts
