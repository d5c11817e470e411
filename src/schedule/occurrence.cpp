#include "schedule/occurrence.hpp"

#include <date/tz.h>

#include <algorithm>

namespace wc::schedule {
namespace {

using std::chrono::seconds;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kSearchDays = 800;
// Days looked at in one search, whatever `repeatEvery` says: every rule that can match at all
// does so well within this many candidate days.
constexpr std::int64_t kMostCandidates = 3 * kSearchDays;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

date::year_month_day civil(std::int64_t day) { return date::year_month_day{date::sys_days{date::days{day}}}; }

bool in_calendar(std::int64_t day) {
  // Far inside what date::year can hold, so that a week or two beyond stays valid.
  return day > -4'000'000 && day < 4'000'000;
}

// 1 = Monday ... 7 = Sunday.
unsigned weekday_number(std::int64_t day) { return date::weekday{date::sys_days{date::days{day}}}.iso_encoding(); }

std::int64_t monday_of(std::int64_t day) { return day - (weekday_number(day) - 1); }

std::int64_t weeks_between(std::int64_t d0, std::int64_t d) { return floor_div(monday_of(d) - monday_of(d0), 7); }

std::uint32_t interval(const ScheduledRecording& e) { return std::max<std::uint32_t>(e.repeatEvery, 1); }

bool rule_applies(const ScheduledRecording& e, std::int64_t d0, std::int64_t d) {
  switch (e.repeatRule) {
    case RepeatRule::none:
      return false;
    case RepeatRule::daily:
      return true;
    case RepeatRule::weekly:
      return weekday_number(d) == weekday_number(d0) && weeks_between(d0, d) % interval(e) == 0;
    case RepeatRule::weekdays: {
      const auto day = weekday_number(d);
      const bool listed = e.repeatDays.empty() ? day <= 5
                                               : std::ranges::find(e.repeatDays, day) != e.repeatDays.end();
      return listed && weeks_between(d0, d) % interval(e) == 0;
    }
    case RepeatRule::monthly_date:
      return civil(d).day() == civil(d0).day();
    case RepeatRule::monthly_weekday: {
      if (weekday_number(d) != weekday_number(d0)) return false;
      if (e.monthlyNth < 0) return civil(d + 7).month() != civil(d).month();
      const auto nth = static_cast<unsigned>(std::max<int>(e.monthlyNth, 1));
      return (static_cast<unsigned>(civil(d).day()) - 1) / 7 + 1 == nth;
    }
  }
  return false;
}

struct LocalStart {
  std::int64_t day;           // local date of the start
  std::int32_t time_of_day;  // the planned local time of day
};

LocalStart local_start(const ScheduledRecording& e, const date::time_zone& zone) {
  const auto info = zone.get_info(date::sys_seconds{seconds{e.start}});
  const std::int64_t local = e.start + info.offset.count();
  LocalStart start{floor_div(local, kDay), static_cast<std::int32_t>(local - floor_div(local, kDay) * kDay)};
  if (e.slotTime) {
    // A start moved past midnight out of a skipped hour still belongs to the day before.
    if (*e.slotTime > start.time_of_day + kDay / 2) --start.day;
    start.time_of_day = *e.slotTime;
  }
  return start;
}

// The next candidate day after `d` for the rule: for week-bound rules the days of weeks
// that are no multiple of the interval are stepped over at once.
std::int64_t next_candidate(const ScheduledRecording& e, std::int64_t d0, std::int64_t d) {
  ++d;
  if (e.repeatRule == RepeatRule::weekly || e.repeatRule == RepeatRule::weekdays) {
    const auto weeks = weeks_between(d0, d);
    const auto step = static_cast<std::int64_t>(interval(e));
    if (const auto off = weeks % step; off != 0) d = monday_of(d) + (step - off) * 7;
  }
  return d;
}

}  // namespace

std::optional<std::int64_t> resolve_local_time(std::int64_t local_day, std::int32_t seconds_of_day,
                                               const date::time_zone& zone) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const date::local_seconds when{seconds{local_day * kDay + seconds_of_day}};
    const auto info = zone.get_info(when);
    if (info.result == date::local_info::unique || info.result == date::local_info::ambiguous)
      return (when.time_since_epoch() - info.first.offset).count();
    // Skipped: an hour later, on the next day when that passes midnight.
    seconds_of_day += 3600;
    if (seconds_of_day >= kDay) {
      seconds_of_day -= kDay;
      ++local_day;
    }
  }
  return std::nullopt;
}

std::optional<ScheduledRecording> next_occurrence(const ScheduledRecording& entry, std::int64_t now,
                                                  const date::time_zone& zone) {
  if (entry.repeatRule == RepeatRule::none) return std::nullopt;
  if (!in_calendar(floor_div(entry.start, kDay))) return std::nullopt;
  const auto [d0, t0] = local_start(entry, zone);
  // The window of the search: max(repeatEvery, 1) x 800 days after the start's day.
  const std::int64_t last = d0 + static_cast<std::int64_t>(interval(entry)) * kSearchDays;
  // Days whose moved end cannot reach past now are not looked at (the offset of a day moves
  // a start by hours, never by a day).
  std::int64_t d = d0;
  if (now > entry.end) d = std::max(d0, d0 + floor_div(now - entry.end, kDay) - 2);
  for (std::int64_t looked = 0; looked < kMostCandidates; ++looked) {
    d = next_candidate(entry, d0, d);
    if (d > last || !in_calendar(d)) return std::nullopt;
    if (!rule_applies(entry, d0, d)) continue;
    const auto ts = resolve_local_time(d, t0, zone);
    if (!ts) continue;
    const std::int64_t new_end = entry.end + (*ts - entry.start);
    if (new_end > now) {
      auto moved = entry;
      moved.start = *ts;
      moved.end = new_end;
      moved.slotTime = t0;
      return moved;
    }
  }
  return std::nullopt;
}

ScheduledRecording adjust_new_entry(ScheduledRecording entry, const date::time_zone& zone) {
  const auto [d0, t0] = local_start(entry, zone);
  if (!entry.slotTime) entry.slotTime = t0;
  if (entry.repeatRule != RepeatRule::weekdays && entry.repeatRule != RepeatRule::monthly_weekday) return entry;
  if (!in_calendar(d0)) return entry;
  // The start day is tested as its own reference: the weekday always matches, so only the
  // listed days or the week of the month decide.
  if (rule_applies(entry, d0, d0)) return entry;
  for (std::int64_t k = 1; k <= kSearchDays; ++k) {
    const std::int64_t d = d0 + k;
    const bool fits = rule_applies(entry, d0, d);
    if (!fits) continue;
    const auto ts = resolve_local_time(d, t0, zone);
    if (!ts) return entry;
    entry.end += *ts - entry.start;
    entry.start = *ts;
    return entry;
  }
  return entry;
}

}  // namespace wc::schedule
