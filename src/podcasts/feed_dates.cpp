/*
 * Reads the publication times and lengths that feeds carry as free text, and answers none or 0
 * where nothing fits. parse_pub_date goes from strict to lenient: it swaps a known zone name at
 * the end for an offset, tries the RFC 2822 and RFC 3339 readers, then drops the day name, then an
 * unreadable zone, and last tries a plain ISO date. The first reader that accepts the text wins,
 * so their order matters. The hand-written readers move a Cursor over the text and pass their
 * numbers to unix_seconds, which checks the calendar ranges.
 */
#include "podcasts/feed_dates.hpp"

#include <date/date.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/time_text.hpp"
#include "core/white_space.hpp"

namespace wc::podcasts {
namespace {

// Names must be upper case, because parse_pub_date compares an upper-cased word exactly; offsets
// must have the sign and four digits that zone_offset_minutes reads.
struct ZoneName {
  std::string_view name;
  std::string_view offset;
};

// Names feeds write in place of numeric offsets; the RFC 2822 reader knows its own (GMT, EST, ...).
constexpr std::array<ZoneName, 22> kPubDateZones{{
    {"UTC", "+0000"},  {"WET", "+0000"},  {"WEST", "+0100"}, {"BST", "+0100"},  {"CET", "+0100"},
    {"CEST", "+0200"}, {"MEZ", "+0100"},  {"MESZ", "+0200"}, {"EET", "+0200"},  {"EEST", "+0300"},
    {"MSK", "+0300"},  {"HKT", "+0800"},  {"SGT", "+0800"},  {"AWST", "+0800"}, {"JST", "+0900"},
    {"KST", "+0900"},  {"AEST", "+1000"}, {"AEDT", "+1100"}, {"NZST", "+1200"}, {"NZDT", "+1300"},
    {"AKST", "-0900"}, {"HST", "-1000"},
}};

// The position gives the month number: index 0 is month 1.
constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
// Sunday comes first so that the index equals date::weekday's c_encoding, which parse_rfc2822
// compares it with.
constexpr std::array<std::string_view, 7> kWeekdays{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A small cursor over the text with the pieces the RFC 2822 grammar is made of.
struct Cursor {
  std::string_view s;
  // Next unread byte; the methods never move it past s.size().
  std::size_t i = 0;

  void skip_blanks() {
    while (i < s.size() && is_blank(s[i])) ++i;
  }
  bool at_end() const { return i >= s.size(); }
  bool take(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Between `min` and `max` digits.
  std::optional<int> number(std::size_t min, std::size_t max) {
    // One digit more than `max` is a failure, not a shorter number: number(1, 2) refuses "123".
    // With at most four digits asked for in this code, `value` cannot overflow. After a failure
    // the cursor stays behind the digits it read, so callers give up instead of retrying.
    std::size_t start = i;
    int value = 0;
    while (i < s.size() && is_digit(s[i]) && i - start < max) value = value * 10 + (s[i++] - '0');
    if (i - start < min || (i < s.size() && is_digit(s[i]))) return std::nullopt;
    return value;
  }
  std::string_view word() {
    // The result may be empty when no letter follows; the name lookups then simply find nothing.
    std::size_t start = i;
    while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
    return s.substr(start, i - start);
  }
};

std::optional<int> zone_offset_minutes(Cursor& c) {
  if (c.i < c.s.size() && (c.s[c.i] == '+' || c.s[c.i] == '-')) {
    const bool negative = c.s[c.i++] == '-';
    auto hhmm = c.number(4, 4);
    // The four digits are read as one number and split again: "+0530" gives 530, so 5 * 60 + 30 =
    // 330 minutes. A minutes part of 60 or more is refused.
    if (!hhmm || *hhmm % 100 >= 60) return std::nullopt;
    const int minutes = (*hhmm / 100) * 60 + *hhmm % 100;
    return negative ? -minutes : minutes;
  }
  const auto name = c.word();
  struct Named {
    std::string_view name;
    int hours;
  };
  static constexpr std::array<Named, 10> kNamed{{{"UT", 0}, {"GMT", 0}, {"EST", -5}, {"EDT", -4}, {"CST", -6},
                                                  {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}}};
  for (const auto& z : kNamed)
    if (equals_ignoring_case(name, z.name)) return z.hours * 60;
  // Military zones carry no reliable meaning; RFC 2822 reads them as -0000.
  if (name.size() == 1 && lower(name[0]) != 'j') return 0;
  // A missing or unknown zone is no value, never a silent UTC; parse_pub_date relies on this to
  // reach its looser forms.
  return std::nullopt;
}

std::optional<std::int64_t> unix_seconds(int year, unsigned month, unsigned day, int h, int m, int s,
                                         int offset_minutes) {
  const date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
  // ok() refuses dates such as 30 February. Second 60 is let through for leap seconds and counts
  // as second 0 of the next minute.
  if (!ymd.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
  const auto days = date::sys_days(ymd).time_since_epoch().count();
  // The offset is subtracted because local time runs ahead of UTC by that much: 10 Jun 2003
  // 04:00:00 +0200 is day 12213, so 1055203200 + 14400 - 7200 = 1055210400.
  return static_cast<std::int64_t>(days) * 86400 + h * 3600 + m * 60 + s - offset_minutes * 60;
}

std::string_view after_first_comma(std::string_view t) {
  const auto comma = t.find(',');
  return comma == std::string_view::npos ? t : trim_white_space(t.substr(comma + 1));
}

// The words are views into `text`, which has to outlive them.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// One of the strftime forms read as UTC, the whole text matched.
// The date library's reader of %S converts its local seconds value also when the digits could
// not be read; the stream has failed then and the value is dropped unused. g++ 12 sees that
// read of the unset local once the reader is inlined here, so this one function leaves that
// warning out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<std::int64_t> parse_utc_form(const std::string& text, const char* form) {
  std::istringstream in(text);
  // The classic locale keeps %b on English month names whatever the process locale is.
  in.imbue(std::locale::classic());
  date::sys_seconds when;
  in >> date::parse(form, when);
  // Anything left after the form is a failure, so "04:00:30" cannot pass as "%H:%M" with its
  // seconds ignored.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return when.time_since_epoch().count();
}
#pragma GCC diagnostic pop

// "YYYY-MM-DD", then optionally "T" or a blank with "HH:MM:SS" and a fraction, no offset: UTC
// (noon for a date alone).
std::optional<std::int64_t> parse_plain_iso(std::string_view t) {
  Cursor c{t};
  auto year = c.number(4, 4);
  if (!year || !c.take('-')) return std::nullopt;
  auto month = c.number(1, 2);
  if (!month || !c.take('-')) return std::nullopt;
  auto day = c.number(1, 2);
  if (!day) return std::nullopt;
  // Noon keeps a bare date on the same calendar day for readers in most time zones.
  if (c.at_end()) return unix_seconds(*year, *month, *day, 12, 0, 0, 0);
  const char sep = t[c.i++];
  if (sep != 'T' && sep != ' ') return std::nullopt;
  auto h = c.number(1, 2);
  if (!h || !c.take(':')) return std::nullopt;
  auto m = c.number(1, 2);
  if (!m || !c.take(':')) return std::nullopt;
  auto s = c.number(1, 2);
  if (!s) return std::nullopt;
  if (sep == 'T' && c.take('.')) {
    std::size_t start = c.i;
    while (!c.at_end() && is_digit(t[c.i])) ++c.i;
    // The fraction is checked for at least one digit and then dropped, as the result has whole
    // seconds.
    if (c.i == start) return std::nullopt;
  }
  if (!c.at_end()) return std::nullopt;
  return unix_seconds(*year, *month, *day, *h, *m, *s, 0);
}

// A decimal number and nothing else ("+1.5e3", "inf" and "nan" included).
std::optional<double> decimal(std::string_view text) {
  // std::from_chars does not accept a leading plus sign, so one is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    // A well-formed number too large for a double, such as "1e999", becomes infinity here, which
    // parse_itunes_duration later turns into 0.
    if (error == std::errc::result_out_of_range && end == text.data() + text.size())
      return text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_rfc2822(std::string_view text) {
  Cursor c{text};
  c.skip_blanks();
  std::optional<unsigned> weekday;
  // Text that does not start with a digit must start with a known day name and a comma.
  if (c.i < text.size() && !is_digit(text[c.i])) {
    const auto name = c.word();
    for (unsigned k = 0; k < kWeekdays.size(); ++k)
      if (equals_ignoring_case(name, kWeekdays[k])) weekday = k;
    if (!weekday) return std::nullopt;
    c.skip_blanks();
    if (!c.take(',')) return std::nullopt;
    c.skip_blanks();
  }
  auto day = c.number(1, 2);
  if (!day) return std::nullopt;
  c.skip_blanks();
  const auto month_name = c.word();
  unsigned month = 0;
  for (unsigned k = 0; k < kMonths.size(); ++k)
    if (equals_ignoring_case(month_name, kMonths[k])) month = k + 1;
  if (month == 0) return std::nullopt;
  c.skip_blanks();
  const std::size_t year_start = c.i;
  auto year = c.number(2, 4);
  if (!year) return std::nullopt;
  const auto year_digits = c.i - year_start;
  // Short years follow RFC 2822: "03" becomes 2003, "97" becomes 1997, and the three-digit "103"
  // becomes 2003.
  if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;
  else if (year_digits == 3) *year += 1900;
  c.skip_blanks();
  auto hour = c.number(1, 2);
  if (!hour || !c.take(':')) return std::nullopt;
  auto minute = c.number(1, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  if (c.take(':')) {
    auto s = c.number(1, 2);
    if (!s) return std::nullopt;
    second = *s;
  }
  c.skip_blanks();
  auto offset = zone_offset_minutes(c);
  if (!offset) return std::nullopt;
  c.skip_blanks();
  if (!c.at_end()) return std::nullopt;
  auto result = unix_seconds(*year, month, static_cast<unsigned>(*day), *hour, *minute, second, *offset);
  // Without a day name there is nothing more to check. Past this line unix_seconds has accepted
  // the date, so the conversion to a weekday below works on a valid one.
  if (!result || !weekday) return result;
  const date::year_month_day ymd{date::year{*year}, date::month{month}, date::day{static_cast<unsigned>(*day)}};
  if (date::weekday(date::sys_days(ymd)).c_encoding() != *weekday) return std::nullopt;
  return result;
}

std::optional<std::int64_t> parse_pub_date(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;

  std::string t(trimmed);
  const auto last_blank = t.find_last_of(" \t\n\r");
  // Only the last word can be a zone name. "10 Jun 2003 04:00:00 cest" becomes "10 Jun 2003
  // 04:00:00 +0200" before any reader sees it.
  if (last_blank != std::string::npos) {
    std::string zone = t.substr(last_blank + 1);
    for (auto& ch : zone)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    for (const auto& z : kPubDateZones) {
      if (zone == z.name) {
        t = t.substr(0, last_blank) + " " + std::string(z.offset);
        break;
      }
    }
  }

  if (auto v = parse_rfc2822(t)) return v;
  // floor rounds toward the past also before 1970, where a plain cast would round -0.5 up to 0.
  if (auto v = parse_rfc3339_seconds(t)) return static_cast<std::int64_t>(std::floor(*v));
  // Dropping what stands before the comma rescues dates whose day name is wrong or in another
  // language.
  const auto r = after_first_comma(t);
  if (auto v = parse_rfc2822(r)) return v;

  auto words = words_of(r);
  // Five words are day, month, year, time and a zone that no reader understood; the zone goes and
  // the time is read as UTC.
  if (words.size() == 5) words.pop_back();
  std::string joined;
  for (auto w : words) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  if (!joined.empty() && is_digit(joined.front())) {
    if (auto v = parse_utc_form(joined, "%d %b %Y %H:%M:%S")) return v;
    if (auto v = parse_utc_form(joined, "%d %b %Y %H:%M")) return v;
  }
  // Uses `t`, not the joined words, because an ISO date has its own separators.
  return parse_plain_iso(t);
}

double parse_itunes_duration(std::string_view text) {
  const auto t = trim_white_space(text);
  double value = 0;
  if (t.find(':') != std::string_view::npos) {
    std::size_t start = 0;
    while (start <= t.size()) {
      auto colon = t.find(':', start);
      if (colon == std::string_view::npos) colon = t.size();
      const auto part = t.substr(start, colon - start);
      // Each part shifts the sum by 60: "1:02:03" gives 1, then 62, then 3723. An empty part is
      // skipped without shifting, so "1::30" is 90, while an unreadable part counts as 0 but still
      // shifts.
      if (!part.empty()) value = value * 60 + decimal(part).value_or(0);
      start = colon + 1;
    }
  } else {
    value = decimal(t).value_or(0);
  }
  // Negative, infinite and NaN values all end as 0, the mark for unknown.
  return std::isfinite(value) && value > 0 ? value : 0;
}

}  // namespace wc::podcasts
