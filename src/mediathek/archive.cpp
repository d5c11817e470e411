/*
 * Searches the Internet Archive's film collections and turns the answers into items and video
 * links. A search reduces the typed text to words, wraps them in a query, fetches one or two pages
 * and passes the documents through archive_parse_doc, which drops what archive_item_allowed
 * refuses; home rows take the same path, one collection per row. The rules on licence, year and
 * collection thus exist twice, as query text and as a local check, and have to be changed
 * together. Choosing an item's video files is a separate step that works on a file list handed in
 * by the caller.
 */
#include "mediathek/archive.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "mediathek/codes.hpp"
#include "mediathek/fan_out.hpp"
#include "mediathek/request.hpp"
#include "mediathek/text.hpp"
#include "mediathek/unicode_patterns.hpp"

namespace wc::mediathek {

// The middle column must match the collection names in the documents, since topics are found by
// comparing the two. Searches are limited to these collections as well, so a new row widens them;
// without an entry in kTopicPriority it gives its items no topic.
const std::vector<ArchiveRow> kArchiveRows{
    {"featureFilms", "feature_films", "Feature films"},
    {"filmNoir", "Film_Noir", "Film noir"},
    {"sciFiHorror", "SciFi_Horror", "Sci-fi & horror"},
    {"silentFilms", "silent_films", "Silent films"},
    {"classicTV", "classic_tv", "Classic TV"},
    {"cartoons", "animationandcartoons", "Animation & cartoons"},
    {"prelinger", "prelinger", "Educational & industrial films (Prelinger)"},
};

namespace {

using nlohmann::json;

// In ascending byte order, as the base query writes them.
constexpr std::string_view kExcludedCollections[] = {
    "deemphasize", "fringe",   "geo_restricted", "inlibrary", "internetarchivebooks", "lendinglibrary",
    "loggedin",    "printdisabled", "stream_only", "tvarchive", "tvnews"};
constexpr std::string_view kExcludedWords[] = {"sex",    "nudist",        "nudists", "nudism",  "nudity",
                                               "nude",   "nudes",         "sexploitation", "erotic", "erotica",
                                               "porn",   "pornography",   "striptease"};
// The first match wins, so the broad collection stands last: an item in both Film_Noir and
// feature_films becomes film noir.
constexpr std::string_view kTopicPriority[] = {"silent_films",         "Film_Noir", "SciFi_Horror",
                                               "animationandcartoons", "prelinger", "classic_tv", "feature_films"};
// The fields asked of the server. These are the ones archive_parse_doc reads; a field it needs but
// that is not listed here would look absent.
constexpr std::string_view kFields[] = {"identifier", "title",     "description", "year",       "date",
                                        "runtime",    "licenseurl", "addeddate",  "collection", "access-restricted-item"};

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Casting a double outside the integer's range is undefined, so both ends are tested first. The
// upper literal rounds to 2^63, one above kMax, which is why equality already saturates.
std::int64_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.223372036854775807e18) return kMax;
  if (value <= -9.223372036854775808e18) return kMin;
  return static_cast<std::int64_t>(value);
}

// Addition overflows only when both signs agree, so the sign of b alone tells which end was
// passed.
std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

std::int64_t mul(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? kMin : kMax;
  return out;
}

// The whole text must be a number: "12a" gives nothing, not 12. from_chars does not accept a
// leading plus, so it is taken off first.
std::optional<std::int64_t> parse_int(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Like parse_int, but from_chars also reads "inf" and "nan", so callers that pass on foreign text
// test the value with isfinite.
std::optional<double> parse_float(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return d;
}

bool is_letter(char32_t c) { return is_unicode_alphanumeric(c) && !(c >= U'0' && c <= U'9'); }

// The unit form of a running time: "1 hr 30 mins", "1,5 Std", "1h30m". A unit counts unless
// a letter follows it, so "1h30m" is an hour and a half.
std::optional<double> unit_seconds(const std::u32string& s) {
  // The letter test below decides between "m", "min" and "minutes", so the order of this table
  // does not matter.
  static constexpr std::pair<std::u32string_view, double> kUnits[] = {
      {U"hours", 3600},   {U"hour", 3600}, {U"hrs", 3600},    {U"hr", 3600},     {U"h", 3600},   {U"std", 3600},
      {U"minutes", 60},   {U"minute", 60}, {U"mins", 60},     {U"min", 60},      {U"m", 60},     {U"seconds", 1},
      {U"second", 1},     {U"secs", 1},    {U"sec", 1},       {U"s", 1}};
  auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  bool counted = false;
  double total = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!digit(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && digit(s[j])) ++j;
    // With the fraction first, then without it (the pattern's optional part).
    std::size_t ends[2] = {j, j};
    // A comma counts as a decimal point when a digit follows: "1,5 std" gives 1.5 * 3600 = 5400,
    // while the comma in "2, 45 min" ends the number.
    if (j + 1 < s.size() && (s[j] == U'.' || s[j] == U',') && digit(s[j + 1])) {
      std::size_t k = j + 1;
      while (k < s.size() && digit(s[k])) ++k;
      ends[0] = k;
    }
    bool matched = false;
    for (std::size_t number_end : ends) {
      std::size_t u = number_end;
      while (u < s.size() && is_unicode_white_space(s[u])) ++u;
      for (const auto& [word, weight] : kUnits) {
        if (s.compare(u, word.size(), word) != 0) continue;
        const std::size_t after = u + word.size();
        if (after < s.size() && is_letter(s[after])) continue;
        std::string number = u32_to_utf8(s.substr(i, number_end - i));
        std::replace(number.begin(), number.end(), ',', '.');
        if (auto value = parse_float(number)) {
          total += *value * weight;
          counted = true;
        }
        i = after;
        matched = true;
        break;
      }
      if (matched) break;
    }
    // A number without a unit adds nothing and the scan moves on, so "part 2, 45 min" gives 45 *
    // 60 = 2700.
    if (!matched) ++i;
  }
  if (!counted) return std::nullopt;
  return total;
}

// Two titles are the same when their letters and digits agree: "Nosferatu (1922)" and "nosferatu,
// 1922" both become "nosferatu1922". archive_parse_doc puts the year into the title, which keeps
// versions of different years apart.
std::string title_key(std::string_view title) {
  std::u32string key;
  for (char32_t c : utf8_to_u32(unicode_lower(title)))
    if (is_unicode_alphanumeric(c)) key.push_back(c);
  return u32_to_utf8(key);
}

// The first of several equal titles stays. The page request sorts by downloads, so that is the one
// downloaded more often.
std::vector<MtItem> dedupe_titles(std::vector<MtItem> items) {
  std::set<std::string> seen;
  std::vector<MtItem> out;
  for (auto& item : items)
    if (seen.insert(title_key(item.title)).second) out.push_back(std::move(item));
  return out;
}

// Reads the first ten characters as YYYY-MM-DD and returns seconds since 1970 at midnight UTC; a
// time after the date is ignored. The first of January gives no date, just as malformed text does.
std::optional<double> calendar_date(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  text = text.substr(0, 10);
  if (text.ends_with("-01-01")) return std::nullopt;
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  auto y = parse_int(text.substr(0, 4));
  auto m = parse_int(text.substr(5, 2));
  auto d = parse_int(text.substr(8, 2));
  auto digits = [](std::string_view t) { return is_ascii_digits(t); };
  // This test must come before the values are used: parse_int returns nothing for letters, and
  // would accept a signed piece such as "-1".
  if (!digits(text.substr(0, 4)) || !digits(text.substr(5, 2)) || !digits(text.substr(8, 2))) return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*m < 1 || *m > 12 || *d < 1 || *d > kDays[*m - 1]) return std::nullopt;
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  if (*m == 2 && *d == 29 && !leap) return std::nullopt;
  // Days from civil (proleptic Gregorian).
  std::int64_t year = *y - (*m <= 2);
  // Years are counted from March, so a leap day falls at the end of its year. For 1970-01-02 the
  // year is 1969, era 4, yoe 369, doy 307 and doe 135081; 584388 + 135081 - 719468 = 1 day, or
  // 86400 seconds. The -399 makes the division round down for year -1, which January and February
  // of year 0 produce.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (*m + (*m > 2 ? -3 : 9)) + 2) / 5 + *d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<double>((era * 146097 + doe - 719468) * 86400);
}

struct ArchivePage {
  std::vector<json> docs;
  std::int64_t total = 0;
};

Result<ArchivePage> fetch_page(const SourceContext& context, std::string_view query, std::uint64_t rows,
                               std::uint64_t page) {
  auto request = mediathek_request_new(archive_page_url(context, query, rows, page));
  request.timeout = std::chrono::seconds(25);
  auto answer = mediathek_http_request(request);
  const std::string host = archive_host_name(context);
  if (!answer) {
    log_failure("archive", request, answer.error());
    if (answer.error().kind == MtHttpFailure::Kind::status)
      return std::unexpected(mt_server(host + " HTTP " + std::to_string(answer.error().status)));
    return std::unexpected(mt_error(codes::kBadResponse));
  }
  if (!answer->is_object()) return std::unexpected(mt_error(codes::kBadResponse));
  const json* response = member(*answer, "response");
  const json* docs = member(response, "docs");
  // An answer can arrive with a good HTTP status and still carry an error in place of the
  // documents; its text is passed on, or the host name when there is none.
  if (!response || !response->is_object() || !docs || !docs->is_array())
    return std::unexpected(mt_server(archive_value_text(member(*answer, "error")).value_or(host)));
  ArchivePage out;
  for (const json* doc : json_array_objects(docs)) out.docs.push_back(*doc);
  if (const json* found = member(response, "numFound"); found && found->is_number())
    out.total = found->is_number_float() ? saturate(found->get<double>()) : json_integer(found).value_or(kMax);
  return out;
}

// The result can be shorter than docs, through refused documents as well as repeated titles, so
// its size says nothing about how many the server sent.
std::vector<MtItem> parse_docs(const SourceContext& context, const std::vector<json>& docs) {
  std::vector<MtItem> items;
  for (const auto& doc : docs)
    if (auto item = archive_parse_doc(context, doc)) items.push_back(std::move(*item));
  return dedupe_titles(std::move(items));
}

// One playable file of an item. A height or length of 0 means unknown, and archive_pick_files
// treats it so.
struct Candidate {
  std::string name;
  std::int64_t height = 0;
  double length = 0;
  bool mpeg4 = false;
};

std::optional<Candidate> file_candidate(const json& file) {
  auto name = archive_value_text(member(file, "name"));
  if (!name || archive_value_flag(member(file, "private"))) return std::nullopt;
  const std::string lower = unicode_lower(*name);
  if (!lower.ends_with(".mp4") && !lower.ends_with(".m4v")) return std::nullopt;
  const std::string format = unicode_lower(archive_value_text(member(file, "format")).value_or(""));
  Candidate c;
  c.name = *name;
  // Tested before "mpeg4", so a format that names both counts as H.264.
  if (format.find("h.264") != std::string::npos)
    c.mpeg4 = false;
  else if (format.find("mpeg4") != std::string::npos)
    c.mpeg4 = true;
  else
    return std::nullopt;
  if (auto height = archive_value_text(member(file, "height"))) c.height = parse_int(*height).value_or(0);
  if (auto length = archive_value_text(member(file, "length"))) {
    // A plain number is seconds here. archive_duration_seconds would take "540.2" for minutes, so
    // it is given clock text such as "1:30:05" and nothing else.
    if (length->find(':') != std::string::npos) {
      c.length = static_cast<double>(archive_duration_seconds(*length));
    } else if (auto value = parse_float(*length); value && std::isfinite(*value)) {
      c.length = *value;
    }
  }
  return c;
}

// Reduces a name to what versions of one film share: "Film_512kb.mp4" and "film.ia.mp4" both
// become "film". The suffixes are tried once in this order, so "film_edit_512kb" loses both
// endings. A dot in a folder name, or one that starts the file name, does not begin an extension.
std::string group_key(std::string_view name) {
  const auto slash = name.rfind('/');
  const std::size_t component = slash == std::string_view::npos ? 0 : slash + 1;
  const auto dot = name.rfind('.');
  std::string key(dot != std::string_view::npos && dot > component ? name.substr(0, dot) : name);
  key = unicode_lower(key);
  for (std::string_view suffix : {"_512kb", "_edit", ".ia", "_hd"})
    if (key.ends_with(suffix)) key.erase(key.size() - suffix.size());
  return key;
}

}  // namespace

// The same field may come as text, a number, a boolean or a list, so values are read through here.
// A list stands for its first element; null, an object or an empty list counts as absent.
std::optional<std::string> archive_value_text(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return std::string(value->get<bool>() ? "1" : "0");
  // Unsigned comes first because is_number_integer is true for unsigned values too, and one above
  // the signed range would come out wrong.
  if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
  if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  if (value->is_number_float()) {
    double d = value->get<double>();
    // A whole number is written without a fraction, so that a year given as 1925.0 becomes "1925"
    // and can be parsed as an integer.
    if (std::trunc(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
    if (!std::isfinite(d)) return std::nullopt;
    return shortest_number_text(d);
  }
  if (value->is_array()) return value->empty() ? std::nullopt : archive_value_text(&(*value)[0]);
  return std::nullopt;
}

std::vector<std::string> archive_value_texts(const json* value) {
  std::vector<std::string> texts;
  if (value && value->is_array()) {
    for (const auto& element : *value)
      if (auto text = archive_value_text(&element)) texts.push_back(std::move(*text));
  } else if (auto text = archive_value_text(value)) {
    texts.push_back(std::move(*text));
  }
  return texts;
}

bool archive_value_flag(const json* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (auto truth = json_truth(value)) return *truth;
  auto text = archive_value_text(value);
  return text && unicode_lower(*text) == "true";
}

// The year field wins when its first four characters are a number from 1880 to 2100, so
// "1925-1930" gives 1925. Otherwise the first 18xx, 19xx or 20xx in the date is taken: "c. 1915"
// gives 1915.
std::optional<std::int64_t> archive_year(const json* year, const json* date) {
  if (auto text = archive_value_text(year)) {
    auto chars = utf8_to_u32(*text);
    auto first = u32_to_utf8(std::u32string_view(chars).substr(0, 4));
    if (auto n = parse_int(first); n && *n >= 1880 && *n <= 2100) return n;
  }
  if (auto text = archive_value_text(date)) {
    static const RE2 pattern("((?:18|19|20)[0-9][0-9])");
    std::string found;
    if (RE2::PartialMatch(*text, pattern, &found)) return parse_int(found);
  }
  return std::nullopt;
}

// Needs a licence address on the given domain and a known year from 1880 on, and none of the
// excluded collections. Up to 1930 that is enough. Later films must also have been added from 2000
// through 2015, and those after 1977 need a "by" or "zero" licence besides. A film of 1950 added
// in 2010 passes with a public domain mark; one of 1985 does not.
bool archive_item_allowed(std::string_view licence_domain, std::string_view licence, std::optional<std::int64_t> year,
                          std::string_view added, const std::vector<std::string>& collections, bool restricted) {
  if (restricted) return false;
  for (const auto& collection : collections)
    for (auto excluded : kExcludedCollections)
      if (collection == excluded) return false;
  const std::string lic = unicode_lower(licence);
  if (lic.find(std::string(licence_domain) + "/") == std::string::npos) return false;
  if (!year || *year < 1880) return false;
  if (lic.find("publicdomain") == std::string::npos && lic.find("/licenses/") == std::string::npos) return false;
  if (*year <= 1930) return true;
  if (added.size() < 10) return false;
  const auto day = added.substr(0, 10);
  // Dates in this form sort as text in calendar order. The open upper bound equals the 2015-12-31
  // that ends the range in archive_build_query.
  if (day < "2000-01-01" || day >= "2016-01-01") return false;
  if (*year <= 1977) return true;
  return lic.find("/licenses/by") != std::string::npos || lic.find("publicdomain/zero") != std::string::npos;
}

std::optional<MtItem> archive_parse_doc(const SourceContext& context, const json& doc) {
  auto identifier = archive_value_text(member(doc, "identifier"));
  // Checked before anything is built, because the identifier goes unescaped into the item's
  // addresses below.
  if (!identifier || !archive_identifier_ok(*identifier)) return std::nullopt;
  const auto year = archive_year(member(doc, "year"), member(doc, "date"));
  const auto collections = archive_value_texts(member(doc, "collection"));
  if (!archive_item_allowed(context.urls.creative_commons_domain,
                            archive_value_text(member(doc, "licenseurl")).value_or(""), year,
                            archive_value_text(member(doc, "addeddate")).value_or(""), collections,
                            archive_value_flag(member(doc, "access-restricted-item"))))
    return std::nullopt;
  MtItem item;
  item.title = std::string(trim_white_space(archive_value_text(member(doc, "title")).value_or(*identifier)));
  // "Nosferatu" of 1922 becomes "Nosferatu (1922)"; a title that already contains the year is left
  // as it is.
  if (year && item.title.find(std::to_string(*year)) == std::string::npos)
    item.title += " (" + std::to_string(*year) + ")";
  for (auto topic : kTopicPriority) {
    if (std::find(collections.begin(), collections.end(), topic) == collections.end()) continue;
    for (const auto& row : kArchiveRows)
      if (row.collection == topic) {
        item.topic = std::string(row.title);
        item.topicKey = "mediathek.archive." + std::string(row.id);
      }
    break;
  }
  std::string description;
  for (const auto& text : archive_value_texts(member(doc, "description")))
    description += (description.empty() ? "" : "\n") + text;
  item.description = archive_description_text(description);
  if (auto date = archive_value_text(member(doc, "date"))) item.date = calendar_date(*date);
  item.duration = archive_duration_seconds(archive_value_text(member(doc, "runtime")).value_or(""));
  const std::string& host = context.urls.internet_archive;
  item.id = "archive:" + *identifier;
  item.channel = "Internet Archive";
  item.channelDisplay = mediathek_channel_display(item.channel);
  item.websiteUrl = host + "/details/" + *identifier;
  // The variant holds the bare identifier: the fields requested in kFields name no files, so no
  // download address can be built at this point.
  item.variants.push_back(MtVariant{*identifier, "", {}});
  item.providerId = "archive";
  item.imageUrl = host + "/services/img/" + *identifier;
  item.mediaId = *identifier;
  return item;
}

// Turns HTML into plain lines. Line-making tags become breaks before the other tags go, or
// paragraphs would run together. Entities are decoded after the tags are removed, so an escaped
// less-than sign stays in the text and is not taken for the start of a tag.
std::string archive_description_text(std::string_view html) {
  static const RE2 breaks("(?i)<br" MT_WS "*/?>");
  static const RE2 block_ends("(?i)</(p|div|li|h\\p{Nd})>");
  static const RE2 tags("<[^>]*>");
  static const RE2 named("(?i)&(nbsp|amp|lt|gt|quot|#39|apos|ndash|mdash|hellip);");
  static const RE2 numeric("&#(x?)([0-9a-fA-F]+);");
  std::string text(html);
  RE2::GlobalReplace(&text, breaks, "\n");
  RE2::GlobalReplace(&text, block_ends, "\n");
  RE2::GlobalReplace(&text, tags, "");
  {
    static const std::map<std::string, std::string> kNames{
        {"nbsp", " "},  {"amp", "&"},      {"lt", "<"},      {"gt", ">"},      {"quot", "\""},
        {"#39", "'"},   {"apos", "'"},     {"ndash", "\u2013"}, {"mdash", "\u2014"}, {"hellip", "\u2026"}};
    std::string out;
    re2::StringPiece input(text), name;
    const char* last = text.data();
    while (RE2::FindAndConsume(&input, named, &name)) {
      const char* match_end = input.data();
      // The group begins right after the ampersand, so one step back is where the entity starts.
      // Text between last and that point is copied unchanged.
      const char* match_start = name.data() - 1;
      out.append(last, match_start);
      out += kNames.at(unicode_lower(std::string(name)));
      last = match_end;
    }
    out.append(last, static_cast<const char*>(text.data() + text.size()));
    text = std::move(out);
  }
  {
    std::string out;
    re2::StringPiece input(text), hex, digits;
    const char* last = text.data();
    while (RE2::FindAndConsume(&input, numeric, &hex, &digits)) {
      // Two steps back over the ampersand and the hash. This works for decimal entities too, as
      // the empty group still points at its place in the text.
      const char* match_start = hex.data() - 2;
      out.append(last, match_start);
      std::uint32_t value = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex.empty() ? 10 : 16);
      // An entity that is no valid character disappears with nothing in its place: a surrogate, a
      // value above 0x10FFFF or too large to hold, or hex digits without the x, where decimal
      // parsing stops early.
      if (ec == std::errc() && end == digits.data() + digits.size() && !(value >= 0xD800 && value <= 0xDFFF) &&
          value <= 0x10FFFF)
        append_utf8(out, value);
      last = input.data();
    }
    out.append(last, static_cast<const char*>(text.data() + text.size()));
    text = std::move(out);
  }
  std::vector<std::string> lines;
  std::string line;
  auto finish_line = [&] {
    std::string joined, word;
    // The added blank flushes the last word; runs of blanks and tabs shrink to one space.
    for (char c : line + ' ') {
      if (c == ' ' || c == '\t') {
        if (!word.empty()) joined += (joined.empty() ? "" : " ") + word;
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    // An empty line is kept only after a line with text, so blank lines do not pile up and none
    // stands at the start.
    if (!joined.empty() || (!lines.empty() && !lines.back().empty())) lines.push_back(joined);
    line.clear();
  };
  for (char32_t c : utf8_to_u32(text)) {
    if (is_line_break(c))
      finish_line();
    else
      append_utf8(line, c);
  }
  finish_line();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return std::string(trim_white_space(out));
}

// Tries three readings in turn: clock text, numbers with units, then a bare number. Missing or
// unreadable text gives 0. Clock text with fewer than two leading numbers falls through, so
// "runtime: 45 min" still gives 2700.
std::int64_t archive_duration_seconds(std::string_view text) {
  const std::string s(trim_white_space(unicode_lower(trim_white_space(text))));
  if (s.empty()) return 0;
  if (s.find(':') != std::string::npos) {
    std::string prefix;
    for (char c : s) {
      if (!(is_ascii_digits(std::string_view(&c, 1)) || c == ':' || c == '.' || c == ' ')) break;
      prefix.push_back(c == '.' ? ':' : c);
    }
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    while (start <= prefix.size()) {
      auto end = prefix.find(':', start);
      if (end == std::string::npos) end = prefix.size();
      auto piece = trim_white_space(std::string_view(prefix).substr(start, end - start));
      if (!piece.empty())
        if (auto n = parse_int(piece)) numbers.push_back(*n);
      start = end + 1;
    }
    // Numbers after the third are ignored, and a point separates like a colon: "1:02:03.50" gives
    // 3600 + 120 + 3 = 3723.
    if (numbers.size() >= 3) return add(add(mul(numbers[0], 3600), mul(numbers[1], 60)), numbers[2]);
    if (numbers.size() == 2) {
      // Two numbers are minutes and seconds unless the text says "min" and the first is below 5:
      // "1:30 min" is read as an hour and a half, 5400 seconds, but "12:30 min" as 750.
      if (s.find("min") != std::string::npos && numbers[0] < 5) return add(mul(numbers[0], 3600), mul(numbers[1], 60));
      return add(mul(numbers[0], 60), numbers[1]);
    }
  }
  if (auto seconds = unit_seconds(utf8_to_u32(s))) return saturate(*seconds);
  std::string bare = s;
  std::replace(bare.begin(), bare.end(), ',', '.');
  // A bare number up to 600 is taken as minutes, a larger one as seconds, so "90" and "5400" both
  // give 5400.
  if (auto value = parse_float(bare); value && std::isfinite(*value))
    return saturate(*value <= 600 ? *value * 60 : *value);
  return 0;
}

// Compares runs of digits by value and the rest without regard to case, so "part2" comes before
// "Part10". With leading zeros skipped, the longer run is the larger number; nothing is converted,
// so long runs cannot overflow.
int archive_natural_compare(std::string_view a, std::string_view b) {
  const auto x = utf8_to_u32(a);
  const auto y = utf8_to_u32(b);
  auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (digit(x[i]) && digit(y[j])) {
      std::size_t ie = i, je = j;
      while (ie < x.size() && digit(x[ie])) ++ie;
      while (je < y.size() && digit(y[je])) ++je;
      std::size_t is = i, js = j;
      while (is < ie && x[is] == U'0') ++is;
      while (js < je && y[js] == U'0') ++js;
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      for (std::size_t k = 0; k < ie - is; ++k)
        if (x[is + k] != y[js + k]) return x[is + k] < y[js + k] ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    const auto lx = utf8_to_u32(unicode_lower(u32_to_utf8(std::u32string(1, x[i]))));
    const auto ly = utf8_to_u32(unicode_lower(u32_to_utf8(std::u32string(1, y[j]))));
    if (lx != ly) return lx < ly ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < x.size()) return 1;
  if (j < y.size()) return -1;
  // Names that differ just in case or leading zeros, such as "part01" and "part1", are put in
  // order by their bytes, so that 0 means identical.
  const int plain = a.compare(b);
  return plain < 0 ? -1 : plain > 0 ? 1 : 0;
}

std::string archive_download_url(const SourceContext& context, std::string_view identifier, std::string_view name) {
  // The identifier check admits nothing that would need escaping.
  return context.urls.internet_archive + "/download/" + std::string(identifier) + "/" +
         percent_encode(name, "!$&'()*+,;=:@/");
}

// Sorts the files into groups that hold the same recording, picks the main group and then takes up
// to three heights from it. Returns nothing when no file is playable.
std::optional<MtLinks> archive_pick_files(const SourceContext& context, const std::vector<const json*>& files,
                                          std::string_view identifier) {
  std::vector<Candidate> candidates;
  for (const json* file : files)
    if (auto c = file_candidate(*file)) candidates.push_back(std::move(*c));
  if (candidates.empty()) return std::nullopt;
  // With the longest first, a group's length is that of its longest file. The groups keep pointers
  // into this vector, so it must not change after the sort.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.length > b.length; });
  struct Group {
    std::string key;
    std::vector<const Candidate*> files;
    double length;
  };
  std::vector<Group> groups;
  for (const auto& c : candidates) {
    const std::string key = group_key(c.name);
    Group* home = nullptr;
    for (auto& g : groups) {
      // Files with a length belong together when they differ by at most 2 percent or 3 seconds,
      // whichever is more: 108 seconds for a group of 5400, 3 for one of 100. Files without a
      // length have just their names to go by and join a group that has none either.
      if (c.length > 0 ? g.length > 0 && std::fabs(g.length - c.length) <= std::max(g.length * 0.02, 3.0)
                       : g.length == 0 && g.key == key) {
        home = &g;
        break;
      }
    }
    if (home)
      home->files.push_back(&c);
    else
      groups.push_back(Group{key, {&c}, c.length});
  }
  double longest = 0;
  for (const auto& g : groups) longest = std::max(longest, g.length);
  const Group* main = nullptr;
  std::string main_name;
  for (const auto& g : groups) {
    // Drops short extras: beside a film of 5400 seconds, groups under 2700 are passed over, and so
    // are those of unknown length. Among the rest the name that sorts first wins, so "part1" is
    // chosen over "part2" even when part 2 runs longer. The longest group passes this test, so
    // main is set after the loop.
    if (longest > 0 && g.length < longest / 2) continue;
    std::string representative = g.files.front()->name;
    for (const auto* f : g.files)
      if (archive_natural_compare(f->name, representative) < 0) representative = f->name;
    if (!main || archive_natural_compare(representative, main_name) < 0) {
      main = &g;
      main_name = representative;
    }
  }
  std::map<std::int64_t, const Candidate*> by_height;
  for (const auto* f : main->files) {
    // At equal height the earlier, longer file stays, except that H.264 replaces MPEG-4.
    auto [it, added] = by_height.try_emplace(f->height, f);
    if (!added && it->second->mpeg4 && !f->mpeg4) it->second = f;
  }
  const Candidate* hd = nullptr;
  const Candidate* standard = nullptr;
  const Candidate* low = nullptr;
  // Heights 240, 480 and 1080 become low, standard and hd. With 1080 alone, standard falls back to
  // the same file and low stays empty; with 720 and 1080, standard is 1080 and low is 720. An
  // unknown height counts as 0, below the others.
  if (by_height.rbegin()->first >= 720) hd = by_height.rbegin()->second;
  for (auto it = by_height.rbegin(); it != by_height.rend(); ++it)
    if (it->first < 720) {
      standard = it->second;
      break;
    }
  if (!standard) standard = hd;
  if (standard && by_height.begin()->first < standard->height) low = by_height.begin()->second;
  auto url = [&](const Candidate* c) -> std::optional<std::string> {
    if (!c) return std::nullopt;
    return archive_download_url(context, identifier, c->name);
  };
  if (!low && !standard && !hd) return std::nullopt;
  return mt_links_new(url(low), url(standard), url(hd));
}

// Asks the server for what archive_item_allowed accepts, so that pages are not filled with
// documents the local check would drop. The title and subject words are excluded here and nowhere
// else.
std::string archive_build_query(const SourceContext& context) {
  auto join = [](auto begin, auto end) {
    std::string out;
    for (auto it = begin; it != end; ++it) out += (out.empty() ? "" : " OR ") + std::string(*it);
    return out;
  };
  const std::string collections = join(std::begin(kExcludedCollections), std::end(kExcludedCollections));
  const std::string words = join(std::begin(kExcludedWords), std::end(kExcludedWords));
  return "mediatype:movies AND licenseurl:*" + context.urls.creative_commons_domain +
         "* AND -access-restricted-item:true AND -collection:(" + collections + ") AND -title:(" + words +
         ") AND -subject:(" + words +
         ") AND (year:[1880 TO 1930] OR (addeddate:[2000-01-01 TO 2015-12-31] AND (year:[1931 TO 1977] OR "
         "(year:[1978 TO 2100] AND licenseurl:(*by* OR *zero*)))))";
}

// Keeps the first eight runs of letters and digits: "Film-Noir, 1947" gives film, noir and 1947.
// Quotes, brackets and colons cannot reach the query, and lower case keeps a typed AND or OR from
// reading as one of its operators. The added blank flushes the last word.
std::vector<std::string> archive_search_words(std::string_view text) {
  std::vector<std::string> words;
  std::u32string word;
  for (char32_t c : utf8_to_u32(unicode_lower(text)) + U' ') {
    if (is_unicode_alphanumeric(c)) {
      word.push_back(c);
      continue;
    }
    if (!word.empty() && words.size() < 8) words.push_back(u32_to_utf8(word));
    word.clear();
  }
  return words;
}

// All the words must occur in the title or all in the description; a match split between the two
// does not count.
std::string archive_search_query(const SourceContext& context, const std::vector<std::string>& words) {
  std::string collections, all_words;
  for (const auto& row : kArchiveRows) collections += (collections.empty() ? "" : " OR ") + std::string(row.collection);
  for (const auto& word : words) all_words += (all_words.empty() ? "" : " AND ") + word;
  return "collection:(" + collections + ") AND " + archive_build_query(context) + " AND (title:(" + all_words +
         ") OR description:(" + all_words + "))";
}

std::string archive_page_url(const SourceContext& context, std::string_view query, std::uint64_t rows,
                             std::uint64_t page) {
  std::string url = context.urls.internet_archive + "/advancedsearch.php?q=" + percent_encode(query);
  for (auto field : kFields) url += "&fl%5B%5D=" + percent_encode(field);
  return url + "&sort%5B%5D=" + percent_encode("downloads desc") + "&rows=" + std::to_string(rows) +
         "&page=" + std::to_string(page) + "&output=json";
}

std::string archive_host_name(const SourceContext& context) {
  auto parsed = boost::urls::parse_absolute_uri(context.urls.internet_archive);
  if (!parsed) return context.urls.internet_archive;
  return std::string(parsed->encoded_host());
}

Result<MtSearchResult> archive_search(const SourceContext& context, std::string_view text, std::uint64_t offset,
                                      std::uint64_t size) {
  const auto words = archive_search_words(text);
  if (words.empty() || size == 0) return MtSearchResult{};
  const std::string query = archive_search_query(context, words);
  // Pages are counted from 1 in steps of size, so an offset between two page starts needs both
  // neighbours. For offset 30 and size 20, pages 2 and 3 hold documents 20 to 59; dropping the
  // first 10 and keeping 20 leaves 30 to 49.
  const std::uint64_t page = offset / size + 1;
  const std::uint64_t skip = offset % size;
  auto first = fetch_page(context, query, size, page);
  if (!first) return std::unexpected(first.error());
  std::vector<json> docs = std::move(first->docs);
  std::int64_t total = first->total;
  if (skip != 0) {
    auto second = fetch_page(context, query, size, page + 1);
    if (!second) return std::unexpected(second.error());
    std::move(second->docs.begin(), second->docs.end(), std::back_inserter(docs));
    docs.erase(docs.begin(), docs.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(skip, docs.size())));
    if (docs.size() > size) docs.resize(size);
    total = second->total;
  }
  MtSearchResult result;
  result.total = total;
  // Counted before the local check and the removal of repeated titles, in the same unit as offset;
  // items can be fewer.
  result.rawCount = docs.size();
  result.items = parse_docs(context, docs);
  result.oldest = oldest_date(result.items);
  return result;
}

std::vector<MtHomeRow> archive_home_rows(const SourceContext& context) {
  const std::string base = archive_build_query(context);
  auto rows = run_limited<std::optional<MtHomeRow>>(
      context.blocking(), kArchiveRows.size(), kArchiveRows.size(), Window::unordered,
      [&](std::size_t i) -> std::optional<MtHomeRow> {
        const auto& spec = kArchiveRows[i];
        // Asks for 40 documents to show at most 24, since the local check and repeated titles take
        // some away. A collection that fails or ends up empty loses its own row and leaves the
        // others in place.
        auto page = fetch_page(context, "collection:" + std::string(spec.collection) + " AND " + base, 40, 1);
        if (!page) return std::nullopt;
        auto items = parse_docs(context, page->docs);
        if (items.empty()) return std::nullopt;
        if (items.size() > 24) items.resize(24);
        return MtHomeRow{"archive:" + std::string(spec.collection), std::string(spec.title),
                         "mediathek.archive." + std::string(spec.id), std::move(items)};
      });
  std::vector<MtHomeRow> out;
  for (auto& row : rows)
    if (row) out.push_back(std::move(*row));
  return out;
}

}  // namespace wc::mediathek
