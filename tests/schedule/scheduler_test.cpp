// The scheduler under a manual clock, starting and ending slots through a recording double.
#include <gtest/gtest.h>

#include <date/tz.h>

#include <mutex>

#include "schedule/scheduler.hpp"
#include "testing/inbox.hpp"
#include "testing/temp_root.hpp"

namespace wc::schedule {
namespace {

// Drives the scheduler by hand: a test puts slots in the store, sets the clock, calls run_pass and
// reads which starts and lists reached the hooks. The last two tests run the scheduler's own
// thread instead and let the clock or an edit wake it. Times in the expected texts are seconds
// relative to kTen, and the clock begins at -60.
constexpr std::int64_t kTen = 1'767'261'600;  // 2026-01-01 10:00 UTC

// Stands in for radio recording: registered stations and every start asked for.
struct RecordingDouble {
  // Guards the set below, which the scheduler's thread and the test's thread may both touch.
  std::mutex mutex;
  std::set<std::string> recording;
  wc::testing::Inbox starts;  // "station full|split ends scheduledStart"
  wc::testing::Inbox announcements;

  // The hooks hold this, so the double must outlive the scheduler that calls them.
  SchedulerHooks hooks() {
    SchedulerHooks h;
    h.is_recording = [this](const std::string& id) {
      std::lock_guard lock(mutex);
      return recording.contains(id);
    };
    h.start_recording = [this](const Station& station, std::optional<std::string> title, std::int64_t ends,
                               std::int64_t scheduled) {
      {
        // The station is registered before the start goes into the inbox, and the lock is released
        // by then: a test that has taken the start can call stop and find the station there.
        std::lock_guard lock(mutex);
        recording.insert(station.id);
      }
      // A title is passed for full_show and none for split_tracks, which is how the double tells
      // them apart.
      starts.put(station.id + (title ? " full " : " split ") + std::to_string(ends - kTen) + " " +
                 std::to_string(scheduled - kTen));
    };
    h.announce = [this](std::span<const ScheduledRecording> entries) {
      std::string line;
      // An empty list gives a blank line, which is how a test sees that the last entry has gone.
      for (const auto& e : entries) line += e.id + "@" + std::to_string(e.start - kTen) + " ";
      announcements.put(line);
    };
    return h;
  }
  void stop(const std::string& id) {
    std::lock_guard lock(mutex);
    recording.erase(id);
  }
};

ScheduledRecording slot(const std::string& id, std::int64_t start, std::int64_t end, RepeatRule rule = RepeatRule::none,
                        ScheduleMode mode = ScheduleMode::full_show) {
  ScheduledRecording e;
  e.id = id;
  e.station = Station{.id = "s", .name = "S", .streamUrl = "http://127.0.0.1/s"};
  e.start = start;
  e.end = end;
  e.mode = mode;
  e.repeatRule = rule;
  return e;
}

class SchedulerTest : public ::testing::Test {
 protected:
  void at(std::int64_t offset) { clock_.set_now(Clock::WallTime(std::chrono::seconds(kTen + offset))); }

  // Members are destroyed in reverse order, so the scheduler goes first, while the store, clock
  // and double it uses still exist. Keep it last.
  wc::testing::TempRoot root_;
  ManualClock clock_{Clock::WallTime(std::chrono::seconds(kTen - 60))};
  // UTC has no clock changes, so a daily slot moves by exactly 86400 seconds.
  ScheduleStore store_{root_.path() / "sniper_schedule.json", clock_, date::locate_zone("UTC")};
  RecordingDouble double_;
  Scheduler scheduler_{store_, double_.hooks()};
};

TEST_F(SchedulerTest, StartsAtTheSlotStartAndDropsAOneOffAfterItsEnd) {
  ASSERT_TRUE(store_.insert(slot("a", kTen, kTen + 3600)));
  EXPECT_EQ(scheduler_.run_pass(), std::chrono::seconds(20));  // nothing due within 20 s
  at(-5);
  EXPECT_EQ(scheduler_.run_pass(), std::chrono::seconds(5));  // wakes at the start second
  EXPECT_EQ(double_.starts.size(), 0u);

  at(0);
  scheduler_.run_pass();
  EXPECT_EQ(double_.starts.take(), "s full 3600 0");
  EXPECT_EQ(double_.announcements.take(), "a@0 ");

  double_.stop("s");  // stopped by hand: not again within the slot
  at(1800);
  scheduler_.run_pass();
  EXPECT_EQ(double_.starts.size(), 0u);

  // The end second no longer belongs to the slot, so this pass drops it.
  at(3600);
  scheduler_.run_pass();
  EXPECT_EQ(double_.announcements.take(), "");
  EXPECT_TRUE(store_.entries().empty());
  EXPECT_EQ(wc::testing::read_file(store_.file()), "[]");
}

TEST_F(SchedulerTest, AStationRecordedByHandStartsTheSlotWhenItEnds) {
  ASSERT_TRUE(store_.insert(slot("a", kTen, kTen + 3600, RepeatRule::none, ScheduleMode::split_tracks)));
  {
    std::lock_guard lock(double_.mutex);
    // Put in without a start, as a recording made by hand would be.
    double_.recording.insert("s");
  }
  at(0);
  scheduler_.run_pass();
  EXPECT_EQ(double_.starts.size(), 0u);
  double_.stop("s");
  at(900);
  scheduler_.run_pass();
  // The last number is the late second at which recording begins, 900, not the slot's start at 0.
  // The end stays at 3600, so 2700 seconds remain.
  EXPECT_EQ(double_.starts.take(), "s split 3600 900");
}

TEST_F(SchedulerTest, ADailySlotMovesToTheNextDayAfterItsEnd) {
  ASSERT_TRUE(store_.insert(slot("d", kTen, kTen + 3600, RepeatRule::daily)));
  at(0);
  scheduler_.run_pass();
  EXPECT_EQ(double_.starts.take(), "s full 3600 0");
  double_.stop("s");
  at(3600);
  scheduler_.run_pass();
  // Oldest first: the list with the slot still on its first day, then with the slot moved on by a
  // day.
  EXPECT_EQ(double_.announcements.take(), "d@0 ");
  EXPECT_EQ(double_.announcements.take(), "d@86400 ");
  auto saved = schedule_list_from_text(wc::testing::read_file(store_.file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->front().start, kTen + 86400);
}

TEST_F(SchedulerTest, TheThreadRecordsAShortSlotFromItsStartSecond) {
  ASSERT_TRUE(store_.insert(slot("short", kTen - 50, kTen - 40)));
  scheduler_.start();
  // The thread must be waiting before the clock moves; otherwise its first pass could already see
  // the later time and the wake-up would go untested.
  clock_.wait_for_waiters(1);
  clock_.advance(std::chrono::seconds(10));
  // The slot lasts 10 s, from -50 to -40. A fixed wait of 20 s from -60 would wake at its end and
  // miss it.
  EXPECT_EQ(double_.starts.take(), "s full -40 -50");
}

TEST_F(SchedulerTest, AnEditWakesTheThread) {
  scheduler_.start();
  clock_.wait_for_waiters(1);
  // The slot begins at -60, which is now, and the clock stands still, so the thread gets no
  // wake-up from passing time.
  ASSERT_TRUE(store_.insert(slot("now", kTen - 60, kTen)));
  EXPECT_EQ(double_.starts.take(), "s full 0 -60");
}

}  // namespace
}  // namespace wc::schedule
