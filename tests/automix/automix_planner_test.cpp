#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "automix/automix_planner.hpp"
#include "automix/store.hpp"
#include "playback/sample_source.hpp"
#include "testing/temp_root.hpp"

namespace {

using namespace wc::automix;

// An outgoing track of `duration` s at period `p_out`: its outro grid starts at 150 s, every
// beat at body level until the audible end (1 s before the end), silent after it.
AutoMixAnalysis outgoing_track(double p_out, double duration = 240) {
  AutoMixAnalysis a;
  a.duration = duration;
  a.tempo_clarity = 10;
  a.audible_end = duration - 1;
  a.body_level = -10;
  AutoMixGrid tail;
  tail.start = 150;
  tail.end = duration;
  tail.period = p_out;
  tail.downbeat = 150;
  tail.strength = 3;
  tail.jitter = 0.01;
  for (double t = 150; t < duration; t += p_out) tail.energy.push_back(t < a.audible_end ? -10.0f : -80.0f);
  a.tail = tail;
  return a;
}

// An incoming track whose music starts at `music_start` on a downbeat of period `p_in`.
AutoMixAnalysis incoming_track(double p_in, double duration = 240, double music_start = 0.5) {
  AutoMixAnalysis b;
  b.duration = duration;
  b.tempo_clarity = 10;
  b.music_start = music_start;
  b.intro_end = 30;
  AutoMixGrid head;
  head.period = p_in;
  head.downbeat = 0.5;
  head.strength = 3;
  head.jitter = 0.01;
  b.head = head;
  return b;
}

TEST(BeatMatchedPlan, RateFromTheNearestTempoMultiple) {
  struct Case {
    double p_out, p_in;
    std::optional<double> rate;  // none: no plan
    double rate_return;
  } cases[] = {
      {0.5, 0.25, 1.0, 0},                            // half the period: m = 1/2
      {0.5, 1.0, 1.0, 0},                             // twice
      {0.5, 0.52, 1.04, 250 * std::log(1.04)},        // 9.8 s
      {0.5, 0.5001, 1.0, 0},                          // snapped to 1
      {0.5, 0.5 * 1.08, std::nullopt, 0},             // 8 % apart
      {0.5, 60.0 / 124, 120.0 / 124, 250 * std::log(124.0 / 120)},  // 124 into 120 BPM: 8.2 s
      {0.5, 0.5 * 0.99, 0.99, 6},                     // a small change returns over at least 6 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p_in);
    auto plan = plan_beat_matched(outgoing_track(c.p_out), incoming_track(c.p_in), 8);
    ASSERT_EQ(plan.has_value(), c.rate.has_value());
    if (!plan) continue;
    EXPECT_NEAR(plan->incoming_rate, *c.rate, 1e-9);
    EXPECT_NEAR(plan->rate_return_duration, c.rate_return, 1e-9);
  }
}

TEST(BeatMatchedPlan, OverlapOfWholeBarsLandingTheEntryOnABar) {
  struct Case {
    double p_out, seconds;
    std::optional<double> overlap;
    FadeCurve fade_in;
  } cases[] = {
      {0.5, 8, 8, FadeCurve::equal_power},    // 16 bars are too long, 8 bars long and never quiet enough
      {0.5, 16, 16, FadeCurve::s_curve},      // 8 bars fit the request
      {0.5, 0, std::nullopt, FadeCurve::equal_power},  // only long overlaps, none quiet: no plan
      {0.28, 0, 1.12, FadeCurve::equal_power},         // one bar of at most 1.15 s is ordinary
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    auto a = outgoing_track(c.p_out);
    auto b = incoming_track(c.p_out);
    auto plan = plan_beat_matched(a, b, c.seconds);
    ASSERT_EQ(plan.has_value(), c.overlap.has_value());
    if (!plan) continue;
    // The incoming music starts on its downbeat at 0.5 s, 0.02 s after the start.
    double lead_in = 0.02;
    EXPECT_NEAR(plan->incoming_start, 0.48, 1e-9);
    EXPECT_NEAR(plan->fade_duration, lead_in + *c.overlap, 1e-9);
    EXPECT_NEAR(*plan->bass_swap_at, (lead_in + *c.overlap / 2) / plan->fade_duration, 1e-9);
    // Its first downbeat meets a bar start of the outgoing grid.
    double landing = plan->outgoing_start + lead_in;
    double bars = (landing - 150) / (4 * c.p_out);
    EXPECT_NEAR(bars, std::round(bars), 1e-6);
    EXPECT_GE(landing, std::max(20.0, 0.45 * 240));
    EXPECT_LE(landing + *c.overlap, a.audible_end + 3 * c.p_out + 1e-9);
    EXPECT_EQ(plan->fade_in, c.fade_in);
    EXPECT_EQ(plan->fade_out, FadeCurve::equal_power);
    EXPECT_NEAR(plan->outgoing_end, plan->outgoing_start + plan->fade_duration, 1e-9);
  }
}

TEST(BeatMatchedPlan, RefusesWhatCannotBeMatched) {
  auto a = outgoing_track(0.5);
  auto b = incoming_track(0.5);
  struct Case {
    const char* what;
    std::function<void(AutoMixAnalysis&, AutoMixAnalysis&)> change;
  } cases[] = {
      {"29 s incoming", [](auto&, auto& in) { in.duration = 29; }},
      {"29 s outgoing", [](auto& out, auto&) { out.duration = 29; }},
      {"no outro grid", [](auto& out, auto&) { out.tail.reset(); }},
      {"no intro grid", [](auto&, auto& in) { in.head.reset(); }},
      {"unclear tempo", [](auto& out, auto&) { out.tempo_clarity = 5.9; }},
      {"weak grid", [](auto&, auto& in) { in.head->strength = 2.1; }},
      {"jittery grid", [](auto& out, auto&) { out.tail->jitter = 0.036; }},
      {"entry past the middle", [](auto&, auto& in) { in.music_start = 121; }},
  };
  ASSERT_TRUE(plan_beat_matched(a, b, 8));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = a;
    auto in = b;
    c.change(out, in);
    EXPECT_FALSE(plan_beat_matched(out, in, 8));
  }
}

TEST(BeatMatchedPlan, TheOverlapEndsWhereTheOutgoingMusicEnds) {
  // Quieter from 190 s, silent from 230 s: the overlap is laid so that no music is left after it.
  auto a = outgoing_track(0.5);
  for (std::size_t k = 0; k < a.tail->energy.size(); ++k) {
    double t = 150 + 0.5 * static_cast<double>(k);
    a.tail->energy[k] = t < 190 ? -10.0f : (t < 230 ? -16.0f : -80.0f);
  }
  a.audible_end = 230;
  auto plan = plan_beat_matched(a, incoming_track(0.5), 8);
  ASSERT_TRUE(plan);
  EXPECT_NEAR(plan->outgoing_start + 0.02, 222, 1e-9);
  EXPECT_NEAR(plan->fade_duration, 8.02, 1e-9);
}

class AnalysisForPlan : public ::testing::Test {
 protected:
  wc::testing::TempRoot root;
  AnalysisStore store{{.folder = root.path() / "AutoMix"}};
  int decodes = 0;
  std::vector<std::pair<std::string, std::string>> warmed;

  AutomixPlanContext context() {
    return {&store,
            [this](const std::string&, std::uint32_t, const std::function<bool()>&)
                -> std::shared_ptr<const wc::playback::SampleSource> {
              ++decodes;
              return nullptr;
            },
            [this](const std::string& from, const std::string& to, std::uint32_t) { warmed.emplace_back(from, to); }};
  }
  std::string file(const std::string& name) {
    auto path = (root.path() / name).string();
    std::ofstream(path) << name;
    return path;
  }
};

TEST_F(AnalysisForPlan, StoredAnalysesPlanWithoutDecodingAndTheWarmWorkerStartsEveryTime) {
  auto a = file("a.flac");
  auto b = file("b.flac");
  store.ensure_loaded();
  store.store_analysis(a, {*automix_file_signature(a), 1, outgoing_track(0.5)});
  store.store_analysis(b, {*automix_file_signature(b), 1, incoming_track(60.0 / 124)});
  auto plan = plan_automix_transition(context(), a, b, 8, 44100, [] { return false; });
  ASSERT_TRUE(plan);
  EXPECT_NEAR(plan->incoming_rate, 0.968, 0.001);
  EXPECT_EQ(decodes, 0);
  ASSERT_EQ(warmed.size(), 1u);
  EXPECT_EQ(warmed[0], std::make_pair(a, b));

  // A changed file is no longer the stored one: it is decoded (here in vain), and the
  // incoming track is not looked at when the outgoing one has no analysis.
  std::ofstream(a, std::ios::app) << "changed";
  EXPECT_FALSE(plan_automix_transition(context(), a, b, 8, 44100, [] { return false; }));
  EXPECT_EQ(decodes, 1);
  EXPECT_EQ(warmed.size(), 2u);
  // A decode that gives nothing records no failure: the next request tries again.
  EXPECT_FALSE(plan_automix_transition(context(), a, b, 8, 44100, [] { return false; }));
  EXPECT_EQ(decodes, 2);
  // A missing file is not decoded at all.
  EXPECT_FALSE(plan_automix_transition(context(), (root.path() / "none.flac").string(), b, 8, 44100,
                                       [] { return false; }));
  EXPECT_EQ(decodes, 2);
}

TEST_F(AnalysisForPlan, TheIncomingTrackStartsDecodingWhileTheOutgoingOneIsAnalysed) {
  auto a = file("a.flac");
  auto b = file("b.flac");
  store.ensure_loaded();
  struct Case {
    const char* what;
    bool outgoing_stored;
    bool incoming_stored;
    bool superseded;
    bool prefetched;
  };
  const Case cases[] = {
      {"neither known", false, false, false, true},
      {"incoming stored", false, true, false, false},
      {"outgoing stored: nothing is analysed", true, false, false, false},
      {"superseded", false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.with_state([](StoreState& state) {
      state.entries.clear();
      state.failed.clear();
    });
    if (c.outgoing_stored) store.store_analysis(a, {*automix_file_signature(a), 1, outgoing_track(0.5)});
    if (c.incoming_stored) store.store_analysis(b, {*automix_file_signature(b), 1, incoming_track(60.0 / 124)});
    std::vector<std::string> order;  // decodes, prefetches and analyses as they happen
    auto ctx = context();
    ctx.decode = [&](const std::string& path, std::uint32_t, const std::function<bool()>&)
        -> std::shared_ptr<const wc::playback::SampleSource> {
      order.push_back("decode " + std::filesystem::path(path).filename().string());
      // 40 s of silence: decoded, but no analysis comes of it.
      return std::make_shared<wc::playback::ChunkSource>(
          std::vector<wc::playback::ChunkSource::Chunk>{{0, std::vector<float>(40 * 8000, 0.0f)}}, 8000, 40 * 8000);
    };
    ctx.prefetch = [&](const std::string& path, std::uint32_t rate) {
      EXPECT_EQ(rate, 44100u);
      order.push_back("prefetch " + std::filesystem::path(path).filename().string());
    };
    plan_automix_transition(ctx, a, b, 8, 44100, [&] { return c.superseded; });
    bool prefetched = std::ranges::find(order, std::string("prefetch b.flac")) != order.end();
    EXPECT_EQ(prefetched, c.prefetched);
    if (c.prefetched) {
      // Right after the outgoing decode, before anything else.
      ASSERT_GE(order.size(), 2u);
      EXPECT_EQ(order[0], "decode a.flac");
      EXPECT_EQ(order[1], "prefetch b.flac");
    }
  }
}

}  // namespace
