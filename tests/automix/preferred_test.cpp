/*
 * Checks how the next track is chosen from stored analyses: a score is computed from key and
 * tempo, where lower is better, and a supplied index function picks among the best candidates.
 * Each call also changes the store's state, recording the track being left as recent and noting
 * paths to warm, so the order of calls matters. Most tests load the store beforehand; one calls it
 * unloaded to see it answer null and load in the background.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "automix/preferred.hpp"
#include "testing/temp_root.hpp"

namespace {

using namespace wc::automix;

AnalysisEntry keyed(std::int64_t key, double bpm, double clarity = 0.1) {
  AnalysisEntry e;
  e.signature = "1|1";
  e.analysis.key = key;
  e.analysis.key_clarity = clarity;
  e.analysis.bpm = bpm;
  return e;
}

TEST(AutomixPreferred, CircleOfFifthsPositionsAndScores) {
  // Keys 0 to 11 are major and 12 to 23 minor. C major (0) and A minor (21) share position 8, and
  // G and F major sit one step to either side. Keys outside the range, here -1 and 24, give 0.
  for (auto [key, position] : std::vector<std::pair<std::int64_t, int>>{
           {0, 8}, {21, 8}, {7, 9}, {5, 7}, {2, 10}, {12, 5}, {20, 1}, {23, 10}, {-1, 0}, {24, 0}}) {
    EXPECT_EQ(circle_of_fifths_position(key), position) << key;
  }
  const auto c_major = keyed(0, 120).analysis;
  struct Case {
    const char* name;
    AutoMixAnalysis candidate;
    std::optional<double> score;
  };
  // The same key costs 0, a neighbour or the relative key 1, and anything further has no score.
  // Tempo adds to that: 126 against 120 costs ln(1.05) * 100 / 3 = 1.626, half tempo costs
  // nothing, 100 costs ln(1.2) * 10 + 3 = 4.82, and a missing tempo costs 3.
  const std::vector<Case> cases = {
      {"G major, same tempo", keyed(7, 120).analysis, 1.0},
      {"A minor, same tempo", keyed(21, 120).analysis, 1.0},
      {"C major, same tempo", keyed(0, 120).analysis, 0.0},
      {"D major: two steps", keyed(2, 120).analysis, std::nullopt},
      {"E minor: other mode, other position", keyed(16, 120).analysis, std::nullopt},
      {"C major at 126", keyed(0, 126).analysis, std::log(1.05) * 100 / 3},
      {"C major at 60", keyed(0, 60).analysis, 0.0},
      {"C major at 100", keyed(0, 100).analysis, std::log(1.2) * 10 + 3},
      {"C major without tempo", keyed(0, 0).analysis, 3.0},
      {"unclear key", keyed(0, 120, 0.02).analysis, std::nullopt},
      {"no key", keyed(-1, 120).analysis, std::nullopt},
  };
  for (const auto& c : cases) {
    auto score = transition_score(c_major, c.candidate);
    ASSERT_EQ(score.has_value(), c.score.has_value()) << c.name;
    if (score) {
      EXPECT_NEAR(*score, *c.score, 1e-9) << c.name;
    }
  }
  EXPECT_NEAR(*transition_score(c_major, keyed(0, 126).analysis), 1.626, 0.001);
  EXPECT_NEAR(*transition_score(c_major, keyed(0, 100).analysis), 4.82, 0.01);
}

class PreferredStore : public ::testing::Test {
 protected:
  wc::testing::TempRoot root;
  // Declared after root, whose folder it uses, so it is destroyed first.
  AnalysisStore store{{.folder = root.path() / "AutoMix"}};

  void SetUp() override { store.ensure_loaded(); }
  void put(const std::string& path, AnalysisEntry e) {
    store.with_state([&](StoreState& s) { s.entries[path] = std::move(e); });
  }
  // Every answer the choice can give, drawing each index in turn.
  std::set<std::string> answers(const std::string& after, const std::vector<std::string>& candidates) {
    std::set<std::string> out;
    // Eight draws taken modulo n reach each index for up to eight choices, so a list that is too
    // long would show up in the answers.
    for (std::size_t draw = 0; draw < 8; ++draw) {
      auto chosen = automix_preferred_next(store, after, candidates, [&](std::size_t n) { return draw % n; });
      out.insert(chosen.value_or("null"));
      // Each call records the track it comes after as recent. Clearing the list keeps one draw
      // from influencing the next.
      store.with_state([](StoreState& s) { s.recent.clear(); });
    }
    return out;
  }
};

TEST_F(PreferredStore, ChoosesAmongTheBestFew) {
  put("/c", keyed(0, 120));
  put("/g", keyed(7, 120));
  put("/am", keyed(21, 120));
  put("/d", keyed(2, 120));
  put("/c2", keyed(0, 120));
  put("/nokey", keyed(-1, 120));
  put("/am100", keyed(21, 100));
  struct Case {
    const char* name;
    std::string after;
    std::vector<std::string> candidates;
    std::set<std::string> answers;
  };
  // In the first row /c2 scores 0 and /g and /am score 1, too far behind to be drawn. Without /c2
  // those two tie, while /am100 trails by its tempo cost.
  const std::vector<Case> cases = {
      {"best key and tempo", "/c", {"/g", "/am", "/d", "/c2", "/unanalysed"}, {"/c2"}},
      {"neighbours tie", "/c", {"/g", "/am", "/d", "/am100"}, {"/g", "/am"}},
      {"after itself and unusable keys", "/c", {"/c", "/nokey", "/d"}, {"null"}},
      {"after without a usable key", "/nokey", {"/c", "/g"}, {"null"}},
      {"after unanalysed", "/x", {"/c"}, {"null"}},
      {"no candidates", "/c", {}, {"null"}},
  };
  for (const auto& c : cases) EXPECT_EQ(answers(c.after, c.candidates), c.answers) << c.name;
}

TEST_F(PreferredStore, ScoreWindowAndFirstFive) {
  // Scores 1.0, 1.6, 1.75 and 2.0 (key cost 1 plus tempo costs 0, 0.6, 0.75 and 1.0).
  put("/c", keyed(0, 120));
  // The tempo cost solved for the tempo: a cost of 0.6 gives 120 * exp(0.018), about 122.2.
  auto tempo_for = [](double cost) { return 120 * std::exp(cost * 3 / 100); };
  put("/s1", keyed(7, 120));
  put("/s16", keyed(7, tempo_for(0.6)));
  put("/s175", keyed(7, tempo_for(0.7499)));  // at the limit, short of rounding
  put("/s2", keyed(7, tempo_for(1.0)));
  // The best score is 1.0 and the window reaches 0.75 above it, so 2.0 is out. The candidates are
  // listed worst first, which shows that they are ranked by score and not by position.
  EXPECT_EQ(answers("/c", {"/s2", "/s175", "/s16", "/s1"}), (std::set<std::string>{"/s1", "/s16", "/s175"}));

  std::vector<std::string> eight;
  for (int i = 0; i < 8; ++i) {
    eight.push_back("/e" + std::to_string(i));
    put(eight.back(), keyed(7, 120));
  }
  // Eight equal scores, and only the first five in candidate order can be drawn.
  EXPECT_EQ(answers("/c", eight), (std::set<std::string>{"/e0", "/e1", "/e2", "/e3", "/e4"}));
}

TEST_F(PreferredStore, RecentTracksAreAvoided) {
  put("/c", keyed(0, 120));
  put("/g", keyed(7, 120));
  put("/am", keyed(21, 120));
  auto first = [](std::size_t) { return std::size_t{0}; };
  // There is nothing to choose from, but the call still records /g as recent, which the next
  // expectation relies on.
  EXPECT_EQ(automix_preferred_next(store, "/g", {}, first), std::nullopt);
  EXPECT_EQ(automix_preferred_next(store, "/c", {"/g", "/am"}, first), "/am") << "/g played recently";
  // Thirty further tracks push /g out of the recent list, so it can be chosen again.
  for (int i = 0; i < 30; ++i) automix_preferred_next(store, "/other" + std::to_string(i), {}, first);
  EXPECT_EQ(automix_preferred_next(store, "/c", {"/g"}, first), "/g") << "beyond the last 30";
  store.with_state([](StoreState& s) {
    EXPECT_EQ(s.recent.size(), 30u);
    EXPECT_EQ(s.recent.back(), "/c");
    EXPECT_EQ(s.warm_paths, std::vector<std::string>{"/g"});
  });
}

TEST(AutomixPreferredLoading, AnswersNullAndLoadsOnce) {
  wc::testing::TempRoot root;
  AnalysisStore store({.folder = root.path() / "AutoMix"});
  ASSERT_TRUE(write_store_file(store.file_path(), {{"/c", keyed(0, 120)}, {"/am", keyed(21, 120)}}));
  // The first call does not wait for the file: it answers null and starts the load, yet already
  // notes the candidate for warming.
  EXPECT_EQ(automix_preferred_next(store, "/c", {"/am"}), std::nullopt);
  store.with_state([](StoreState& s) { EXPECT_EQ(s.warm_paths, std::vector<std::string>{"/am"}); });
  bool loaded = false;
  // Polls for about 5 s, so a load that never finishes fails the test instead of hanging it.
  for (int i = 0; i < 500 && !loaded; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    store.with_state([&](StoreState& s) { loaded = s.loaded; });
  }
  ASSERT_TRUE(loaded);
  EXPECT_EQ(automix_preferred_next(store, "/c", {"/am"}), "/am");
}

TEST(AutomixPreferredLoading, RandomIndexStaysInRange) {
  // A count of 0 has no valid index; the function answers 0 here, so callers must check for an
  // empty list themselves.
  EXPECT_EQ(random_index(0), 0u);
  std::set<std::size_t> seen;
  for (int i = 0; i < 200; ++i) {
    auto v = random_index(3);
    ASSERT_LT(v, 3u);
    seen.insert(v);
  }
  // With an even spread, 200 draws that miss one of three values are practically impossible.
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
