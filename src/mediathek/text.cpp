/*
 * Helpers that turn loosely typed JSON, HTML and address text into clean values for the sources.
 * The JSON readers build on member(), which returns borrowed pointers and null for anything
 * missing, so lookups can be chained without checks. HTML passes through a fixed order of steps:
 * breaks, tags, entities, then blanks. Dates are computed with integer calendar arithmetic and
 * need no time zone database. Apart from regular expressions compiled once, nothing is kept
 * between calls.
 */
#include "mediathek/text.hpp"

#include <re2/re2.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "mediathek/unicode_patterns.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;

// The entity names html_to_text knows, and the accent words that follow one letter.
struct Entity {
  std::string_view name;
  // In kAccents this is a combining mark, to be placed after the letter.
  std::string_view text;
};
constexpr Entity kEntities[] = {
    {"amp", "&"},          {"lt", "<"},           {"gt", ">"},           {"quot", "\""},
    {"apos", "'"},         {"nbsp", " "},         {"iexcl", "\u00A1"},   {"iquest", "\u00BF"},
    {"laquo", "\u00AB"},   {"raquo", "\u00BB"},   {"ordf", "\u00AA"},    {"ordm", "\u00BA"},
    {"deg", "\u00B0"},     {"euro", "\u20AC"},    {"hellip", "\u2026"},  {"ndash", "\u2013"},
    {"mdash", "\u2014"},   {"middot", "\u00B7"},  {"lsquo", "\u2018"},   {"rsquo", "\u2019"},
    {"ldquo", "\u201C"},   {"rdquo", "\u201D"},   {"szlig", "\u00DF"},
};
// The name's first letter is kept and the mark appended: "ouml" becomes o plus U+0308, which nfc
// in html_to_text joins into one character.
constexpr Entity kAccents[] = {
    {"uml", "\u0308"},  {"circ", "\u0302"},  {"ring", "\u030A"},  {"acute", "\u0301"},
    {"grave", "\u0300"}, {"tilde", "\u0303"}, {"cedil", "\u0327"},
};

// Plain ASCII ranges, independent of the locale; bytes of multi-byte UTF-8 characters never match.
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A numeric reference's character, or nothing when it is unusable (overflow, surrogate, beyond
// U+10FFFF, or NUL, which would cut the text short wherever it goes next).
std::optional<char32_t> reference_char(std::string_view digits, int base) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Decodes "&#N;", "&#xH;" and "&name;" as html_to_text's entity step says; unusable ones stay.
std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Decoded output is not scanned again: "&amp;lt;" gives the text "&lt;" and not "<".
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t j = i + 1;
    std::optional<std::string> replacement;
    std::size_t end = std::string_view::npos;
    if (j < text.size() && text[j] == '#') {
      ++j;
      int base = 10;
      if (j < text.size() && (text[j] == 'x' || text[j] == 'X')) {
        base = 16;
        ++j;
      }
      std::size_t k = j;
      while (k < text.size() && (base == 16 ? ascii_hex(text[k]) : ascii_digit(text[k]))) ++k;
      if (k > j && k < text.size() && text[k] == ';') {
        end = k + 1;
        if (auto c = reference_char(text.substr(j, k - j), base)) {
          replacement.emplace();
          append_utf8(*replacement, *c);
        }
      }
    } else {
      std::size_t k = j;
      while (k < text.size() && ascii_alpha(text[k])) ++k;
      // A reference needs at least one letter and the closing semicolon. "&frac12;" stops at the
      // digit and is therefore kept as written.
      if (k > j && k < text.size() && text[k] == ';') {
        end = k + 1;
        auto name = text.substr(j, k - j);
        for (const auto& e : kEntities)
          if (e.name == name) replacement = std::string(e.text);
        if (!replacement && name.size() > 1)
          for (const auto& a : kAccents)
            if (name.substr(1) == a.name) replacement = std::string(1, name[0]) + std::string(a.text);
      }
    }
    // No complete reference starts here, so just the ampersand is copied and the scan goes on
    // right behind it. In "&&amp;" the second ampersand is still decoded.
    if (end == std::string_view::npos) {
      out.push_back(text[i++]);
      continue;
    }
    out += replacement ? *replacement : std::string(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

// The order matters. Breaks become newlines before the tag step would delete them, and tags go
// before entities are decoded, so that an escaped "&lt;b&gt;" survives as visible text.
// "<p>A</p><p>B&amp;C</p>" becomes A, a newline and "B&C".
std::string html_to_text(std::string_view html) {
  if (html.empty()) return {};
  static const RE2 breaks("(?i)<br" MT_WS "*/?>|</p>" MT_WS "*<p[^>]*>");
  static const RE2 tags("<[^>]+>");
  static const RE2 blanks("[ \\t\\x{A0}]+");
  static const RE2 around_breaks(MT_WS "*\\n" MT_WS "*");
  std::string text(html);
  RE2::GlobalReplace(&text, breaks, "\n");
  RE2::GlobalReplace(&text, tags, "");
  if (text.find('&') != std::string::npos) text = nfc(decode_entities(text));
  RE2::GlobalReplace(&text, blanks, " ");
  RE2::GlobalReplace(&text, around_breaks, "\n");
  return std::string(trim_white_space(text));
}

// Looks anywhere in the address, so a query string after the extension does not matter.
bool mediathek_is_hls(std::string_view address) {
  return unicode_lower(address).find(".m3u8") != std::string::npos;
}

// The hls flag needs at least one link and every present link to be HLS. `any` is tracked because
// `all` starts as true and would hold for no links at all.
MtLinks mt_links_new(std::optional<std::string> low, std::optional<std::string> standard,
                     std::optional<std::string> hd) {
  MtLinks links{std::move(low), std::move(standard), std::move(hd), false};
  bool any = false;
  bool all = true;
  for (const auto* address : {&links.low, &links.standard, &links.hd}) {
    if (!*address) continue;
    any = true;
    all = all && mediathek_is_hls(**address);
  }
  links.hls = any && all;
  return links;
}

// The pointer leads into `object` and is valid only while that lives unchanged. A key holding JSON
// null gives a pointer to that null, not a null pointer.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json* member(const json* object, std::string_view key) { return object ? member(*object, key) : nullptr; }

// Strict, unlike json_value_text: a number or boolean gives nothing.
std::optional<std::string> string_member(const json* object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// Elements that are not objects are skipped, and the pointers borrow from `value`.
std::vector<const json*> json_array_objects(const json* value) {
  std::vector<const json*> out;
  if (!value || !value->is_array()) return out;
  for (const auto& element : *value)
    if (element.is_object()) out.push_back(&element);
  return out;
}

// Has three outcomes so that callers can choose what a missing flag means. Only booleans and the
// integers 0 and 1 count; "true", 1.0 and 2 give nothing.
std::optional<bool> json_truth(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      auto u = value->get<std::uint64_t>();
      if (u == 0 || u == 1) return u == 1;
      return std::nullopt;
    }
    auto n = value->get<std::int64_t>();
    if (n == 0 || n == 1) return n == 1;
  }
  return std::nullopt;
}

std::optional<std::int64_t> json_integer(const json* value) {
  if (!value) return std::nullopt;
  // Tested before the signed case, because is_number_integer is also true for unsigned values and
  // reading a huge one as signed would make it negative.
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    double d = value->get<double>();
    // The bound lies below 2^63, about 9.22e18, so the cast cannot overflow. 5.0 is accepted and
    // 5.5 is not.
    if (std::isfinite(d) && std::fabs(d) < 9e18 && std::trunc(d) == d) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::int64_t> json_integer_lenient(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number_float()) {
    double d = value->get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<std::int64_t>(d);
    return std::nullopt;
  }
  return json_integer(value);
}

// Writes the fewest digits that read back as the same double, without an exponent: 5.0 gives "5".
// The buffer is sized for the extremes, as tiny values need over 300 zeros after the point.
std::string shortest_number_text(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buffer, end);
}

// Null, arrays and objects give an empty string, the same as a missing value.
std::string json_value_text(const json* value) {
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "1" : "0";
  if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
  if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  if (value->is_number_float()) return shortest_number_text(value->get<double>());
  return {};
}

// Zero also stands for missing or unreadable, so callers cannot tell these apart. A string must be
// an integer from end to end: "+42" gives 42, while "42s", "12.5" and an overflowing number give
// 0. The JSON number 12.5 gives 12.
std::int64_t json_value_int(const json* value) {
  if (!value) return 0;
  if (value->is_string()) {
    std::string_view text = value->get_ref<const std::string&>();
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? n : 0;
  }
  if (value->is_boolean() || value->is_number()) return json_integer_lenient(value).value_or(0);
  return 0;
}

// Empty text is not a number, hence false.
bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!ascii_digit(c)) return false;
  return true;
}

bool is_line_break(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Includes the line breaks, which trim_except_line_breaks has to exclude again.
bool is_unicode_white_space(char32_t c) {
  return c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Works on code points, since several of these blanks take more than one byte. Trimming stops at
// the first line break from each end, so blanks beyond it stay.
std::string trim_except_line_breaks(std::string_view text) {
  auto chars = utf8_to_u32(text);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  auto trimmable = [](char32_t c) { return is_unicode_white_space(c) && !is_line_break(c); };
  while (begin < end && trimmable(chars[begin])) ++begin;
  while (end > begin && trimmable(chars[end - 1])) --end;
  return u32_to_utf8(std::u32string_view(chars).substr(begin, end - begin));
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last, and grouped into 400-year eras of
  // 146097 days. 1970-01-01 becomes year 1969, era 4, year 369, day 306: 584388 + 135080 - 719468
  // = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the results in y, m and d.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March here, so 10 and 11 are January and February, which belong to the next
  // calendar year; the line below adds it.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table; parse_rtve_datetime checks that first.
unsigned month_days(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// The Unix seconds of the last Sunday of `month` at 01:00 UTC.
std::int64_t last_sunday_0100(std::int64_t year, unsigned month) {
  // Starts at the month's last day and steps back at most six days. For March 2024 that is day
  // 19813, already a Sunday, giving 1711846800.
  std::int64_t next_first = month == 12 ? days_from_civil(year + 1, 1, 1) : days_from_civil(year, month + 1, 1);
  std::int64_t day = next_first - 1;
  // 1970-01-01 was a Thursday: weekday 0 = Sunday at day offset 3.
  while (((day + 4) % 7 + 7) % 7 != 0) --day;
  return day * 86400 + 3600;
}

// Reads 1 to `most` ASCII digits at `pos`.
bool read_number(std::string_view text, std::size_t& pos, std::size_t most, std::int64_t& out) {
  std::size_t start = pos;
  out = 0;
  while (pos < text.size() && pos - start < most && ascii_digit(text[pos])) out = out * 10 + (text[pos++] - '0');
  return pos > start;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Reads "dd-mm-yyyy hh:mm:ss" as Central European local time and returns Unix seconds; any extra
// or missing character gives nothing.
std::optional<double> parse_rtve_datetime(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t pos = 0;
  std::int64_t day, month, year, hour, minute, second;
  if (!read_number(text, pos, 2, day) || !expect(text, pos, '-') || !read_number(text, pos, 2, month) ||
      !expect(text, pos, '-') || !read_number(text, pos, 4, year) || !expect(text, pos, ' ') ||
      !read_number(text, pos, 2, hour) || !expect(text, pos, ':') || !read_number(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !read_number(text, pos, 2, second) || pos != text.size())
    return std::nullopt;
  // The month is checked before month_days uses it as an index. Second 60 is allowed and counts as
  // the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > month_days(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  const std::int64_t local = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                             hour * 3600 + minute * 60 + second;
  // Assumes summer time (UTC+2) and keeps the result if it falls between the last Sundays of March
  // and October; otherwise winter time (UTC+1) applies. Noon on 15-07-2024 gives 10:00 UTC, noon
  // on 15-01-2024 gives 11:00 UTC. In the hour that occurs twice in October, the earlier instant
  // is taken.
  const std::int64_t candidate = local - 7200;
  std::int64_t cy;
  unsigned cm, cd;
  // Rounds down for times before 1970, where plain division would round towards zero and pick the
  // wrong day.
  civil_from_days(candidate >= 0 ? candidate / 86400 : (candidate - 86399) / 86400, cy, cm, cd);
  if (candidate >= last_sunday_0100(cy, 3) && candidate < last_sunday_0100(cy, 10))
    return static_cast<double>(candidate);
  return static_cast<double>(local - 3600);
}

namespace {

// The scheme is compared as written, so only lower-case http and https pass.
bool web_scheme(boost::urls::url_view url) {
  return url.has_authority() && !url.encoded_host().empty() && (url.scheme() == "http" || url.scheme() == "https");
}

}  // namespace

std::optional<std::string> mediathek_valid_url(std::string_view text) {
  auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  // The absolute form of an address has no fragment, so one with "#" is refused. What passes is
  // returned as trimmed, not rewritten.
  auto parsed = boost::urls::parse_absolute_uri(trimmed);
  if (!parsed || !web_scheme(*parsed)) return std::nullopt;
  return std::string(trimmed);
}

// The scheme is checked on the result, because the reference may bring its own. Base path
// /x/list.json with reference v.mp4 gives /x/v.mp4.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  if (reference.empty()) return std::nullopt;
  auto parsed_base = boost::urls::parse_absolute_uri(base);
  auto parsed_ref = boost::urls::parse_uri_reference(reference);
  if (!parsed_base || !parsed_ref) return std::nullopt;
  boost::urls::url out;
  if (!boost::urls::resolve(*parsed_base, *parsed_ref, out) || !web_scheme(out)) return std::nullopt;
  return std::string(out.buffer());
}

// Arte matches by prefix, so "arte.fr" shows as "arte"; the other names must match whole, and
// unknown ones are returned unchanged.
std::string mediathek_channel_display(std::string_view channel) {
  const auto upper = unicode_upper(channel);
  if (upper.starts_with("ARTE")) return "arte";
  if (upper == "PHOENIX") return "phoenix";
  if (upper == "3SAT") return "3sat";
  if (upper == "KIKA") return "KiKA";
  return std::string(channel);
}

// An empty `part` is contained in any text.
bool text_contains_ci(std::string_view text, std::string_view part) {
  return unicode_lower(text).find(unicode_lower(part)) != std::string::npos;
}

// Allows 1 to 120 ASCII characters; a slash, a blank or a percent sign is refused.
bool archive_identifier_ok(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > 120) return false;
  for (char c : identifier)
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// Works byte by byte on UTF-8, so U+00F1 becomes "%C3%B1". Characters in `also_kept` pass through
// unencoded.
std::string percent_encode(std::string_view text, std::string_view also_kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // Unsigned, because a negative char would shift to an index outside kHex.
    auto c = static_cast<unsigned char>(ch);
    if (ascii_alpha(ch) || ascii_digit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~' ||
        also_kept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace wc::mediathek
