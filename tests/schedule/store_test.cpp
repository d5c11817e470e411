// The schedule store: loading, inserting, saving and setting unusable files aside.
#include <gtest/gtest.h>

#include <date/tz.h>

#include <thread>

#include "schedule/store.hpp"
#include "testing/temp_root.hpp"

namespace wc::schedule {
namespace {

// Checks the store against real files in a temporary folder and a clock fixed at kNow. A store
// reads its file when constructed, so tests that need old content write it first. After that,
// changes go through insert and remove, and tests compare the list in memory with the one read
// back from disk. A failed save is the case where the two may differ.
constexpr std::int64_t kNow = 1'767'258'000;  // 2026-01-01 09:00 UTC, a Thursday

// Built as raw text, not by the writer, so that a rule the reader refuses can be put in the file.
std::string stored_entry(const std::string& id, std::int64_t start, std::int64_t end, const std::string& rule) {
  return R"({"id":")" + id +
         R"(","station":{"id":"s","name":"S","streamUrl":"http://127.0.0.1/s"},"start":)" + std::to_string(start) +
         R"(,"end":)" + std::to_string(end) + R"(,"mode":"splitTracks","repeatRule":")" + rule + "\"}";
}

// Only id and start differ between entries: start decides the order, and id decides what remove
// takes out.
ScheduledRecording planned(const std::string& id, std::int64_t start) {
  ScheduledRecording e;
  e.id = id;
  e.station = Station{.id = "s", .name = "S", .streamUrl = "http://127.0.0.1/s"};
  e.start = start;
  e.end = start + 600;
  return e;
}

std::vector<std::string> ids(const std::vector<ScheduledRecording>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

class ScheduleStoreTest : public ::testing::Test {
 protected:
  // Declared before file_, whose path is built from it.
  wc::testing::TempRoot root_;
  std::filesystem::path file_ = root_.path() / "sniper_schedule.json";
  ManualClock clock_{Clock::WallTime(std::chrono::seconds(kNow))};
  const date::time_zone* utc_ = date::locate_zone("UTC");
};

TEST_F(ScheduleStoreTest, LoadingDropsEndedOneOffsAndMovesRepeatingEntries) {
  wc::testing::write_file(
      file_, "[" + stored_entry("gone", kNow - 7200, kNow - 3600, "none") + "," +
                 stored_entry("weekly", kNow - 8 * 86400, kNow - 8 * 86400 + 600, "weekly") + "," +
                 stored_entry("ahead", kNow + 60, kNow + 120, "none") + "]");
  ScheduleStore store(file_, clock_, utc_);
  auto entries = store.entries();
  ASSERT_EQ(ids(entries), (std::vector<std::string>{"ahead", "weekly"}));
  // The stored slot began 8 days ago. One week on is still a day in the past, so it moves two
  // weeks, to 6 days ahead of kNow, and sorts behind the entry that starts in a minute.
  EXPECT_EQ(entries[1].start, kNow - 8 * 86400 + 14 * 86400);
}

TEST_F(ScheduleStoreTest, AnUnusableFileIsSetAsideAndTheListStartsEmpty) {
  // One text is valid JSON with an unknown rule, the other is cut off. Both end the same way, with
  // the whole file put aside.
  for (std::string text : {"[" + stored_entry("a", kNow + 60, kNow + 120, "Daily") + "]", std::string("[{")}) {
    wc::testing::write_file(file_, text);
    // Clears the copy left by the round before, so that the text read below must come from this
    // one.
    std::filesystem::remove(root_.path() / "sniper_schedule.corrupt.json");
    ScheduleStore store(file_, clock_, utc_);
    EXPECT_TRUE(store.entries().empty());
    EXPECT_EQ(wc::testing::read_file(root_.path() / "sniper_schedule.corrupt.json"), text);
    ASSERT_TRUE(store.insert(planned("new", kNow + 60)));
    // The original path is in use again: the next save writes a fresh list there.
    EXPECT_EQ(ids(*schedule_list_from_text(wc::testing::read_file(file_))), std::vector<std::string>{"new"});
  }
}

TEST_F(ScheduleStoreTest, InsertKeepsTheListSortedAndEqualStartsInOrder) {
  ScheduleStore store(file_, clock_, utc_);
  ASSERT_TRUE(store.insert(planned("late", kNow + 500)));
  ASSERT_TRUE(store.insert(planned("first", kNow + 100)));
  ASSERT_TRUE(store.insert(planned("second", kNow + 100)));
  ASSERT_TRUE(store.insert(planned("first", kNow + 900)));  // same id again: both stay
  // Sorted by start offset: 100, 100, 500, 900. Of the two at 100, the one inserted earlier stays
  // in front.
  EXPECT_EQ(ids(store.entries()), (std::vector<std::string>{"first", "second", "late", "first"}));
  // Takes out every entry with the id, here the ones at 100 and 900.
  ASSERT_TRUE(store.remove("first"));
  EXPECT_EQ(ids(store.entries()), (std::vector<std::string>{"second", "late"}));
  EXPECT_EQ(ids(*schedule_list_from_text(wc::testing::read_file(file_))), (std::vector<std::string>{"second", "late"}));
}

TEST_F(ScheduleStoreTest, RacingSavesEndWithTheNewestList) {
  ScheduleStore store(file_, clock_, utc_);
  // Eight threads insert at once. If a save holding an older list finished last, the file would
  // lack entries that the store has.
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&store, i] { (void)store.insert(planned("e" + std::to_string(i), kNow + 60 + i)); });
  for (auto& w : writers) w.join();
  auto saved = schedule_list_from_text(wc::testing::read_file(file_));
  ASSERT_TRUE(saved);
  // The threads may run in any order, but their starts differ by at least a second, so the sorted
  // order is fixed.
  EXPECT_EQ(ids(*saved), ids(store.entries()));
  EXPECT_EQ(saved->size(), 8u);
}

TEST_F(ScheduleStoreTest, AFailedSaveIsReportedAndTheChangeKept) {
  // The file's folder is a plain file: nothing can be written below it.
  wc::testing::write_file(root_.path() / "blocked", "");
  ScheduleStore store(root_.path() / "blocked" / "sniper_schedule.json", clock_, utc_);
  auto inserted = store.insert(planned("kept", kNow + 60));
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().code, "FILE_SAVE_FAILED");
  // The error concerns the file alone: the entry is in the list although it never reached the
  // disk, so a caller that sees the error must not assume that the insert was undone.
  EXPECT_EQ(ids(store.entries()), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace wc::schedule
