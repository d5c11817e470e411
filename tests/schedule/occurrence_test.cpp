// Next occurrences in named zones, across the changes of daylight saving time.
#include <gtest/gtest.h>

#include <date/tz.h>

#include "schedule/occurrence.hpp"

namespace wc::schedule {
namespace {

// Checks the arithmetic that moves a repeating entry to its next slot, and a new entry to its
// first fitting day, against tables of local times. Times go in as text through local_instant,
// become Unix seconds inside an entry, and come back through local_text, so the expected values
// read as wall-clock times. Lengths are kept in real seconds, which is why an end can look odd
// around a clock change. The current time is passed as an argument, so no clock is involved.
const date::time_zone& zone_named(const char* name) { return *date::locate_zone(name); }

// "2026-03-29 02:30" in `zone` (the earlier instant of a repeated hour).
std::int64_t local_instant(const date::time_zone& zone, const std::string& text) {
  std::istringstream in(text);
  date::local_seconds local;
  in >> date::parse("%F %R", local);
  // EXPECT is used since GoogleTest's ASSERT macros need a function that returns void. A bad text
  // is reported here, but the call still goes on.
  EXPECT_FALSE(in.fail()) << text;
  // A local time inside the spring gap would not be shifted by an hour: with a choose argument,
  // to_sys gives the instant of the change itself. The inputs below avoid such times, and the gap
  // shows up only in results.
  return zone.to_sys(local, date::choose::earliest).time_since_epoch().count();
}

std::string local_text(const date::time_zone& zone, std::int64_t instant) {
  // The offset is not printed, so both passes through a repeated hour give the same text.
  return date::format("%F %R", date::zoned_seconds(&zone, date::sys_seconds{std::chrono::seconds{instant}}));
}

ScheduledRecording slot(const date::time_zone& zone, RepeatRule rule, const std::string& start,
                        const std::string& end) {
  ScheduledRecording e;
  e.id = "e";
  e.station = Station{.id = "s", .name = "S", .streamUrl = "http://127.0.0.1/s"};
  // Start and end are converted one by one, so the length is the real time between them. slotTime
  // stays unset, so the wanted time of day can only come from start.
  e.start = local_instant(zone, start);
  e.end = local_instant(zone, end);
  e.repeatRule = rule;
  return e;
}

struct OccurrenceCase {
  const char* name;
  const char* zone;
  RepeatRule rule;
  const char* start;
  const char* end;
  const char* now;
  const char* expected;  // "start / end" in local time; "" for none
  // 0 counts as 1. For weekdays it counts calendar weeks from Monday: with 2, Friday 2026-01-09
  // passes over the week of the 12th and lands on Monday the 19th.
  std::uint32_t every = 1;
  // 1 is Monday and 5 is Friday; 8 and 9 match no day.
  std::vector<std::uint8_t> days = {};
  // Used with monthly_weekday, where the weekday comes from start: -1 is the last one in the
  // month, 5 the fifth. Months without a fifth are passed over, so Thursday 2026-01-29 goes to
  // 2026-04-30, since February and March have four Thursdays.
  std::int8_t nth = 0;
};

TEST(NextOccurrence, FollowsTheRuleInLocalTime) {
  using R = RepeatRule;
  const char* berlin = "Europe/Berlin";
  const char* new_york = "America/New_York";
  // Three results need working out. Daily 02:30 on 2026-03-29 does not exist in Berlin; read with
  // the winter offset it is 01:30 UTC, shown as 03:30. On 2026-10-25 the first 02:30 is 00:30 UTC,
  // and 30 minutes later the clocks have gone back, so the end reads 02:00. A slot of three hours
  // from 01:00 on 2026-03-29 runs from 00:00 to 03:00 UTC and ends at 05:00.
  const std::vector<OccurrenceCase> cases = {
      {"daily next day", berlin, R::daily, "2026-01-10 22:00", "2026-01-10 23:00", "2026-01-10 23:00",
       "2026-01-11 22:00 / 2026-01-11 23:00"},
      {"daily skips ended days", berlin, R::daily, "2026-01-10 22:00", "2026-01-10 23:00", "2026-01-12 23:30",
       "2026-01-13 22:00 / 2026-01-13 23:00"},
      {"running slot is the result", berlin, R::daily, "2026-01-10 10:00", "2026-01-10 11:00", "2026-01-11 10:30",
       "2026-01-11 10:00 / 2026-01-11 11:00"},
      {"end equal to now is not ahead", berlin, R::daily, "2026-01-10 10:00", "2026-01-10 11:00",
       "2026-01-11 11:00", "2026-01-12 10:00 / 2026-01-12 11:00"},
      {"skipped hour an hour later", berlin, R::daily, "2026-03-28 02:30", "2026-03-28 02:31", "2026-03-28 03:00",
       "2026-03-29 03:30 / 2026-03-29 03:31"},
      {"repeated hour the first time", berlin, R::daily, "2026-10-24 02:30", "2026-10-24 03:00",
       "2026-10-24 04:00", "2026-10-25 02:30 / 2026-10-25 02:00"},
      {"crossing the change keeps the length", berlin, R::daily, "2026-03-28 01:00", "2026-03-28 04:00",
       "2026-03-28 05:00", "2026-03-29 01:00 / 2026-03-29 05:00"},
      {"skipped hour in New York", new_york, R::daily, "2026-03-07 02:30", "2026-03-07 03:00", "2026-03-07 04:00",
       "2026-03-08 03:30 / 2026-03-08 04:00"},
      {"monthly date skips short months", berlin, R::monthly_date, "2026-01-31 20:00", "2026-01-31 21:00",
       "2026-01-31 22:00", "2026-03-31 20:00 / 2026-03-31 21:00"},
      {"weekly every 2", berlin, R::weekly, "2026-01-07 09:00", "2026-01-07 10:00", "2026-01-07 11:00",
       "2026-01-21 09:00 / 2026-01-21 10:00", 2},
      {"weekly every 0 counts as 1", berlin, R::weekly, "2026-01-07 09:00", "2026-01-07 10:00", "2026-01-07 11:00",
       "2026-01-14 09:00 / 2026-01-14 10:00", 0},
      {"weekdays every 2", berlin, R::weekdays, "2026-01-09 09:00", "2026-01-09 10:00", "2026-01-09 11:00",
       "2026-01-19 09:00 / 2026-01-19 10:00", 2, {1, 5}},
      {"weekdays every week", berlin, R::weekdays, "2026-01-09 09:00", "2026-01-09 10:00", "2026-01-09 11:00",
       "2026-01-12 09:00 / 2026-01-12 10:00", 1, {1, 5}},
      {"weekdays none valid", berlin, R::weekdays, "2026-01-09 09:00", "2026-01-09 10:00", "2026-01-09 11:00", "", 1,
       {8, 9}},
      {"last Sunday", berlin, R::monthly_weekday, "2026-01-25 09:00", "2026-01-25 10:00", "2026-01-25 11:00",
       "2026-02-22 09:00 / 2026-02-22 10:00", 1, {}, -1},
      {"last Sunday may be the fifth", berlin, R::monthly_weekday, "2026-02-22 09:00", "2026-02-22 10:00",
       "2026-02-22 11:00", "2026-03-29 09:00 / 2026-03-29 10:00", 1, {}, -1},
      {"fifth Thursday", berlin, R::monthly_weekday, "2026-01-29 09:00", "2026-01-29 10:00", "2026-01-29 11:00",
       "2026-04-30 09:00 / 2026-04-30 10:00", 1, {}, 5},
      {"sixth matches nothing", berlin, R::monthly_weekday, "2026-01-29 09:00", "2026-01-29 10:00",
       "2026-01-29 11:00", "", 1, {}, 6},
      {"none never repeats", berlin, R::none, "2026-01-10 22:00", "2026-01-10 23:00", "2026-01-10 23:00", ""},
      {"huge interval ends outside the calendar", berlin, R::weekly, "2026-01-07 09:00", "2026-01-07 10:00",
       "2026-01-07 11:00", "", 4'000'000'000u},
      {"long gap since the end", berlin, R::daily, "2020-01-10 22:00", "2020-01-10 23:00", "2021-06-01 12:00",
       "2021-06-01 22:00 / 2021-06-01 23:00"},
  };
  for (const auto& c : cases) {
    const auto& zone = zone_named(c.zone);
    auto entry = slot(zone, c.rule, c.start, c.end);
    entry.repeatEvery = c.every;
    entry.repeatDays = c.days;
    entry.monthlyNth = c.nth;
    auto moved = next_occurrence(entry, local_instant(zone, c.now), zone);
    // A missing result becomes the text the table uses for none, so one comparison covers both
    // outcomes.
    std::string got = moved ? local_text(zone, moved->start) + " / " + local_text(zone, moved->end) : "";
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(NextOccurrence, ASlotMovedOutOfTheSkippedHourReturnsToItsTime) {
  const auto& berlin = zone_named("Europe/Berlin");
  auto entry = slot(berlin, RepeatRule::daily, "2026-03-28 02:30", "2026-03-28 02:31");
  auto first = next_occurrence(entry, local_instant(berlin, "2026-03-28 03:00"), berlin);
  ASSERT_TRUE(first);
  EXPECT_EQ(local_text(berlin, first->start), "2026-03-29 03:30");
  // The wanted time of day, 9000 seconds after midnight, is kept beside the shifted start. Without
  // it the third day would be worked out from 03:30 and the slot would stay an hour late.
  EXPECT_EQ(first->slotTime, 2 * 3600 + 30 * 60);
  // The moved entry is fed back in, with now equal to its end, 03:31, which already counts as
  // over.
  auto second = next_occurrence(*first, local_instant(berlin, "2026-03-29 03:31"), berlin);
  ASSERT_TRUE(second);
  EXPECT_EQ(local_text(berlin, second->start), "2026-03-30 02:30");
  EXPECT_EQ(local_text(berlin, second->end), "2026-03-30 02:31");
}

TEST(NewEntry, WeekDayRulesMoveToTheirFirstFittingDay) {
  const auto& berlin = zone_named("Europe/Berlin");
  struct Case {
    const char* name;
    RepeatRule rule;
    const char* start;
    const char* expected;
    std::uint32_t every = 1;
    std::vector<std::uint8_t> days = {};
    std::int8_t nth = 0;
  };
  // 2026-01-10 is a Saturday. With no days listed it moves to Monday and a Tuesday stays, just as
  // with Monday to Friday listed. With every 2 the week of the 12th is passed over, so the 19th is
  // the first fit. Tuesday the 6th is the month's first, so nth 2 gives the 13th.
  const std::vector<Case> cases = {
      {"Saturday to Monday", RepeatRule::weekdays, "2026-01-10 20:00", "2026-01-12 20:00"},
      {"Saturday to Monday nine days later", RepeatRule::weekdays, "2026-01-10 20:00", "2026-01-19 20:00", 2},
      {"Sunday to Monday", RepeatRule::weekdays, "2026-01-11 20:00", "2026-01-12 20:00", 1, {1, 2, 3, 4, 5}},
      {"a fitting day stays", RepeatRule::weekdays, "2026-01-13 20:00", "2026-01-13 20:00"},
      {"first to second Tuesday", RepeatRule::monthly_weekday, "2026-01-06 20:00", "2026-01-13 20:00", 1, {}, 2},
      {"weekly keeps its day", RepeatRule::weekly, "2026-01-10 20:00", "2026-01-10 20:00"},
      {"daily keeps its day", RepeatRule::daily, "2026-01-10 20:00", "2026-01-10 20:00"},
  };
  for (const auto& c : cases) {
    // The start serves as the end as well, and an hour is added below, so the length is known for
    // each case.
    auto entry = slot(berlin, c.rule, c.start, c.start);
    entry.end += 3600;
    entry.repeatEvery = c.every;
    entry.repeatDays = c.days;
    entry.monthlyNth = c.nth;
    auto adjusted = adjust_new_entry(entry, berlin);
    EXPECT_EQ(local_text(berlin, adjusted.start), c.expected) << c.name;
    EXPECT_EQ(adjusted.end - adjusted.start, 3600) << c.name;
    // slotTime is filled in for entries that keep their day too: 20:00 is 72000 seconds after
    // midnight.
    EXPECT_EQ(adjusted.slotTime, 20 * 3600) << c.name;
  }
}

}  // namespace
}  // namespace wc::schedule
