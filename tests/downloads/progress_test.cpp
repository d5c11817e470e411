// Progress lines, parts and post-processors folded into the item, throttled on a given clock.
#include <gtest/gtest.h>

#include "core/tools.hpp"
#include "downloads/progress.hpp"
#include "downloads/ytdlp.hpp"

namespace wc::downloads {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

TEST(Progress, TwoPartsAddUp) {
  DlProgress sample;
  Time t{};
  Time last = t - 1s;
  DlItem item;
  handle_output_line("[download] Destination: a.f137.mp4", sample, t, last);
  EXPECT_EQ(handle_output_line("WCP 80000000|80000000|NA|1000|0", sample, t, last), LineEffect::push);
  handle_output_line("  [download] Destination: a.f140.m4a", sample, t, last);
  EXPECT_EQ(sample.done_parts, 80000000u);
  EXPECT_EQ(handle_output_line("WCP 5000000|5000000|NA|NA|NA", sample, t + 300ms, last), LineEffect::push);
  fold_progress(item, sample);
  EXPECT_EQ(item.bytes, 85000000u);
  EXPECT_EQ(item.size, 85000000u);
  EXPECT_DOUBLE_EQ(item.progress, 0.995);
  EXPECT_EQ(item.speed, 0);
  EXPECT_EQ(item.eta, -1);
}

TEST(Progress, LinesTable) {
  struct Case {
    const char* line;
    std::chrono::milliseconds at;
    LineEffect effect;
    std::uint64_t part_total;
  };
  // One sample through all rows, the first push at 0 ms.
  const Case cases[] = {
      {"WCP 10|100|NA|5|2", 0ms, LineEffect::push, 100},
      {"WCP 20|NA|NA|5|2", 100ms, LineEffect::none, 100},   // within 250 ms; total kept
      {"WCP 30|100|NA|5", 300ms, LineEffect::none, 100},    // four fields: ignored
      {"WCP 40|NA|200|5|2", 300ms, LineEffect::push, 200},  // estimate as total
      {"[Merger] Merging", 310ms, LineEffect::processing, 200},
      {"[Metadata] Adding", 320ms, LineEffect::processing, 200},
      {"[info] something", 330ms, LineEffect::none, 200},
  };
  DlProgress sample;
  Time t0{};
  Time last = t0 - 1s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(handle_output_line(c.line, sample, t0 + c.at, last), c.effect);
    EXPECT_EQ(sample.part_total, c.part_total);
  }
}

TEST(Progress, NoTotalLeavesFractionAndClipKeepsSize) {
  DlProgress sample;
  Time t{};
  Time last = t - 1s;
  handle_output_line("WCP 500|NA|NA|10|NA", sample, t, last);
  DlItem item;
  item.progress = 0.25;
  fold_progress(item, sample);
  EXPECT_EQ(item.progress, 0.25);
  EXPECT_EQ(item.bytes, 500u);
  DlItem clip;
  clip.clip_start = 1;
  clip.size = 10;
  handle_output_line("WCP 500|1000|NA|10|NA", sample, t + 1s, last);
  fold_progress(clip, sample);
  EXPECT_EQ(clip.size, 10u);
}

TEST(Progress, NumberTable) {
  EXPECT_EQ(parse_progress_number(" 12.5 "), 12.5);
  EXPECT_EQ(parse_progress_number("1e3"), 1000);
  EXPECT_FALSE(parse_progress_number("NA"));
  EXPECT_FALSE(parse_progress_number(""));
  EXPECT_FALSE(parse_progress_number("inf"));
}

TEST(ErrorMessage, Table) {
  const std::tuple<std::vector<std::string>, ConverterSite, const char*> cases[] = {
      {{"ERROR: first", "ERROR: [youtube] x: Video unavailable", "trailing"}, ConverterSite::youtube,
       "[youtube] x: Video unavailable"},
      {{}, ConverterSite::youtube, "UNKNOWN_ERROR"},
      {{"only line"}, ConverterSite::youtube, "only line"},
      {{"ERROR: HTTP Error 404"}, ConverterSite::soundcloud, "SITE_ERR:unavailable"},
      {{"ERROR: nsig extraction failed"}, ConverterSite::vimeo, "nsig extraction failed"},
  };
  for (const auto& [lines, site, expected] : cases) EXPECT_EQ(ytdlp_error_message(lines, site), expected);
  EXPECT_TRUE(ytdlp_output_outdated("HTTP Error 403: Forbidden"));
  EXPECT_TRUE(ytdlp_output_outdated("Sign In To Confirm you're not a bot"));
  EXPECT_FALSE(ytdlp_output_outdated("Video unavailable"));
}

}  // namespace
}  // namespace wc::downloads
