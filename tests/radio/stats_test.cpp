/*
 * Checks the recording counts that are kept in a JSON file: how each recorded track raises the
 * total, its day and its station, and which file contents are accepted. The counts also stay in
 * memory between calls, so the fixture resets them around each test, and a reset within a test
 * stands for a restart. A manual clock decides which day a track belongs to.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/folders.hpp"
#include "radio/stats.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio {
namespace {

using wc::testing::read_file;
using wc::testing::write_file;

Clock::WallTime at(std::int64_t unix_seconds) { return Clock::WallTime(std::chrono::seconds(unix_seconds)); }

constexpr std::int64_t kStatsMarch5Noon = 1709640000;  // 2024-03-05 12:00 UTC

class Stats : public ::testing::Test {
 protected:
  // Days follow the local date, so the time zone is fixed to UTC; tzset makes the C library take
  // up the change.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    recording_stats_reset_for_tests();
  }
  void TearDown() override { recording_stats_reset_for_tests(); }

  wc::testing::TempRoot root_;
  ManualClock clock_{at(kStatsMarch5Noon)};
};

TEST_F(Stats, FirstTrackCreatesTheFileAndTheAnswerCountsToday) {
  record_stats_update("Radio X", clock_);
  // The stored todayCount stays 0. Only the answer below works it out, from byDay and the clock.
  EXPECT_EQ(read_file(recording_stats_path()),
            R"({"total":1,"byDay":{"2024-03-05":1},"byStation":{"Radio X":1},"todayCount":0})");
  EXPECT_EQ(recording_stats_json(clock_).dump(),
            R"({"total":1,"byDay":{"2024-03-05":1},"byStation":{"Radio X":1},"todayCount":1})");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "recording_stats.json.tmp"));
}

TEST_F(Stats, DaysFollowTheLocalDateAndStationsShareByName) {
  // Noon plus 43199 seconds; two seconds later the track counts for March 6.
  clock_.set_now(at(1709683199));  // 23:59:59
  record_stats_update("Radio X", clock_);
  clock_.set_now(at(1709683201));  // 00:00:01 the next day
  record_stats_update("Radio X", clock_);
  record_stats_update("Other", clock_);
  const auto answer = recording_stats_json(clock_);
  EXPECT_EQ(answer["total"], 3);
  EXPECT_EQ(answer["byDay"].dump(), R"({"2024-03-05":1,"2024-03-06":2})");
  EXPECT_EQ(answer["byStation"].dump(), R"({"Other":1,"Radio X":2})");
  EXPECT_EQ(answer["todayCount"], 2);
  // March 7 has no entry in byDay, so today's count is 0.
  clock_.set_now(at(1709683201 + 86400));
  EXPECT_EQ(recording_stats_json(clock_)["todayCount"], 0);

  // A restart reads the counts back.
  recording_stats_reset_for_tests();
  // Memory was just cleared, so the 3 can only come from the file.
  EXPECT_EQ(recording_stats_json(clock_)["total"], 3);
}

// Missing and unknown keys are accepted. One wrong value, a repeated key or a byte order mark
// discards the whole text and gives empty counts, not a partial result.
TEST_F(Stats, OnlyAFileOfTheRightShapeIsRead) {
  RecordingStats five;
  five.total = 5;
  RecordingStats full;
  full.total = 2;
  full.byDay = {{"2024-03-05", 2}};
  full.byStation = {{"X", 2}};
  full.todayCount = 9;
  struct Case {
    const char* text;
    RecordingStats expected;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"total":5})", five},
           {R"({"total":2,"byDay":{"2024-03-05":2},"byStation":{"X":2},"todayCount":9,"other":[1]})", full},
           {"\xEF\xBB\xBF{\"total\":5}", {}},
           {R"({"total":5,"total":6})", {}},
           {R"({"total":-1})", {}},
           {R"({"total":1.5})", {}},
           {R"({"total":"5"})", {}},
           {R"({"byDay":{"2024-03-05":-2}})", {}},
           {R"({"byStation":[1]})", {}},
           {R"([5])", {}},
           {"not json", {}},
           {"", {}},
       }) {
    EXPECT_EQ(recording_stats_from_text(c.text), c.expected) << c.text;
  }
}

TEST_F(Stats, AnUnreadableFileRestartsTheCountsAndIsReplaced) {
  write_file(recording_stats_path(), "\xEF\xBB\xBF{\"total\":5}");
  EXPECT_EQ(recording_stats_json(clock_)["total"], 0);
  EXPECT_EQ(read_file(recording_stats_path()), "\xEF\xBB\xBF{\"total\":5}") << "reading never writes";
  record_stats_update("Radio X", clock_);
  // 1 and not 6: the rejected total of 5 is not carried over.
  EXPECT_EQ(recording_stats_from_text(read_file(recording_stats_path())).total, 1u);
}

}  // namespace
}  // namespace wc::radio
