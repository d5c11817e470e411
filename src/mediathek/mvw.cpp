/*
 * Turns a page's search record into a JSON request for the search service and the service's answer
 * into a list of programmes. read_query checks the incoming JSON field by field and gives either a
 * complete Query or the text of the first refusal. mvw_query sends the body built by
 * mvw_request_body and hands the reply to mvw_read_answer, which filters the entries and folds the
 * versions of one programme into a single item. Apart from a compiled pattern and a random
 * generator per thread, no state outlives a call.
 */
#include "mediathek/mvw.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "core/json_describe.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "mediathek/codes.hpp"
#include "mediathek/request.hpp"
#include "mediathek/text.hpp"
#include "mediathek/unicode_patterns.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;
using Fault = std::unexpected<std::string>;

// The names accepted from the page, matched exactly. Their order here is also the order in which a
// refusal lists them.
constexpr std::array<std::pair<std::string_view, MvwCategory>, 6> kCategories{{
    {"films", MvwCategory::films}, {"series", MvwCategory::series}, {"docs", MvwCategory::docs},
    {"crime", MvwCategory::crime}, {"kids", MvwCategory::kids},     {"music", MvwCategory::music},
}};
constexpr std::array<std::pair<std::string_view, MvwSort>, 4> kSorts{{
    {"newest", MvwSort::newest}, {"oldest", MvwSort::oldest}, {"longest", MvwSort::longest},
    {"shortest", MvwSort::shortest},
}};

// For kSorts this gives "`newest`, `oldest`, `longest`, `shortest`", the tail of the message in
// read_choice.
template <class Table>
std::string variant_names(const Table& table) {
  std::string names;
  for (const auto& [name, _] : table) names += (names.empty() ? "`" : ", `") + std::string(name) + "`";
  return names;
}

// Looks a string up in one of the tables above, case included, so "Newest" is refused. Null is
// refused as well; a field that may be null has to be tested for it before the call, as the
// category is.
template <class Table>
auto read_choice(const json& v, const Table& table) -> std::expected<typename Table::value_type::second_type, std::string> {
  if (!v.is_string()) return Fault(invalid_type_text(v, "a string"));
  const auto& text = v.get_ref<const std::string&>();
  for (const auto& [name, value] : table)
    if (name == text) return value;
  return Fault(fmt::format("unknown variant `{}`, expected one of {}", text, variant_names(table)));
}

std::expected<std::int64_t, std::string> read_int(const json& v) {
  // nlohmann's json reports unsigned numbers as integers too, so this test must come first: a
  // value above 9223372036854775807 would otherwise be converted to a wrong signed number.
  // Fractions, even 60.0, match neither test and are refused.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Fault(invalid_value_text(v, "i64"));
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return Fault(invalid_type_text(v, "i64"));
}

// Stores the value of one key of `Query`; a refusal's text.
std::optional<std::string> store_query_field(std::size_t index, const json& v, Query& q) {
  // The cases follow the positions in kQueryKeys, so a new or moved key has to change in both
  // places. Null clears channel, category and the two duration limits; for the other fields it is
  // a refusal, and their defaults apply only when the key is absent.
  switch (index) {
    case 0:
      if (!v.is_string()) return invalid_type_text(v, "a string");
      q.text = v.get<std::string>();
      return std::nullopt;
    case 1: {
      if (!v.is_array()) return invalid_type_text(v, "a sequence");
      // Collected apart and moved in at the end, so a bad element leaves the default fields of the
      // query untouched.
      std::vector<std::string> fields;
      for (const auto& f : v) {
        if (!f.is_string()) return invalid_type_text(f, "a string");
        fields.push_back(f.get<std::string>());
      }
      q.textFields = std::move(fields);
      return std::nullopt;
    }
    case 2:
      if (v.is_null()) return q.channel.reset(), std::nullopt;
      if (!v.is_string()) return invalid_type_text(v, "a string");
      q.channel = v.get<std::string>();
      return std::nullopt;
    case 3: {
      if (v.is_null()) return q.category.reset(), std::nullopt;
      auto c = read_choice(v, kCategories);
      if (!c) return c.error();
      q.category = *c;
      return std::nullopt;
    }
    case 4:
    case 5: {
      auto& target = index == 4 ? q.durationMin : q.durationMax;
      if (v.is_null()) return target.reset(), std::nullopt;
      auto n = read_int(v);
      if (!n) return n.error();
      target = *n;
      return std::nullopt;
    }
    case 6: {
      auto s = read_choice(v, kSorts);
      if (!s) return s.error();
      q.sort = *s;
      return std::nullopt;
    }
    // Indexes 7 and 8, offset and size. Negative numbers pass through unchanged.
    default: {
      auto n = read_int(v);
      if (!n) return n.error();
      (index == 7 ? q.offset : q.size) = *n;
      return std::nullopt;
    }
  }
}

// The position of a key serves twice: as the case number in store_query_field and as the place of
// the value when the record arrives as an array.
constexpr std::array<std::string_view, 9> kQueryKeys{"text",        "textFields", "channel", "category", "durationMin",
                                                     "durationMax", "sort",       "offset",  "size"};

// Title markers of a programme's other versions: "(Audiodeskription)", "(OmU)", ...
const RE2& version_marker() {
  // Anchored at the end of the title, ignoring case. Group 1 spans the marker with the white space
  // around it, group 2 only the words inside the brackets: "Tatort (OmU)" gives " (OmU)" and
  // "OmU". Of several markers in a row, only the last one matches.
  static const RE2 pattern(
      "(?i)(" MT_WS "*\\((Audiodeskription|AD|mit Untertitel|Originalversion[^)]*|Originalfassung[^)]*|Originalton|"
      "Englisch|English|Französisch|Italienisch|Spanisch|Polnisch|Gebärdensprache|mit Gebärdensprache|OV|OmU|OmdU|"
      "Hörfassung|Klare Sprache|Leichte Sprache|ungekürzt)\\)" MT_WS "*)$");
  return pattern;
}

std::string random_uuid() {
  // One generator per thread, so no lock is needed.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uint64_t a = random(), b = random();
  // Sets the two fixed parts of a version 4 UUID: the third group starts with 4, and the top bits
  // 10 of b make the fourth group start with 8, 9, a or b.
  a = (a & 0xFFFFFFFFFFFF0FFFull) | 0x4000ull;
  b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xFFFF, a & 0xFFFF, b >> 48,
                     b & 0xFFFFFFFFFFFFull);
}

std::string text_of(const json& entry, std::string_view key) { return string_member(&entry, key).value_or(""); }

std::optional<std::string> url_of(const json& entry, std::string_view key) {
  auto text = string_member(&entry, key);
  if (!text || text->empty()) return std::nullopt;
  if (text->starts_with("http://")) *text = "https://" + text->substr(7);
  return mediathek_valid_url(*text);
}

}  // namespace

std::expected<Query, std::string> read_query(const json& value) {
  Query query;
  if (value.is_object()) {
    // Walks the known keys rather than those of the object, so unknown keys are ignored, absent
    // ones keep their defaults, and the refusal reported is the first in key order.
    for (std::size_t i = 0; i < kQueryKeys.size(); ++i) {
      auto it = value.find(kQueryKeys[i]);
      if (it == value.end()) continue;
      if (auto fault = store_query_field(i, *it, query)) return Fault(*fault);
    }
    return query;
  }
  if (value.is_array()) {
    // In the array form the values stand in key order, and a shorter array is accepted: ["tatort",
    // ["title"]] sets the text and its fields and leaves the other seven at their defaults.
    if (value.size() > kQueryKeys.size())
      return Fault(fmt::format("invalid length {}, expected struct Query with 9 elements", value.size()));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto fault = store_query_field(i, value[i], query)) return Fault(*fault);
    return query;
  }
  return Fault(invalid_type_text(value, "struct Query"));
}

std::string mvw_request_body(const Query& query) {
  // Text, channel and category each add their own entry, and the array stays empty when none of
  // them is set. Text of white space alone counts as not set.
  json queries = json::array();
  auto text = trim_white_space(query.text);
  // nlohmann's plain json keeps object keys sorted, which is the order the service expects.
  if (!text.empty()) queries.push_back(json{{"fields", query.textFields}, {"query", unicode_lower(text)}});
  if (query.channel) queries.push_back(json{{"fields", {"channel"}}, {"query", *query.channel}});
  // A category is sent as an ordinary word search: crime looks for "krimi" in topic and title,
  // while kids searches the channel field for "kika".
  if (query.category) {
    switch (*query.category) {
      case MvwCategory::films: queries.push_back(json{{"fields", {"topic"}}, {"query", "film"}}); break;
      case MvwCategory::series: queries.push_back(json{{"fields", {"topic"}}, {"query", "serie"}}); break;
      case MvwCategory::docs: queries.push_back(json{{"fields", {"topic"}}, {"query", "doku"}}); break;
      case MvwCategory::crime: queries.push_back(json{{"fields", {"topic", "title"}}, {"query", "krimi"}}); break;
      case MvwCategory::kids: queries.push_back(json{{"fields", {"channel"}}, {"query", "kika"}}); break;
      case MvwCategory::music: queries.push_back(json{{"fields", {"topic", "title"}}, {"query", "konzert"}}); break;
    }
  }
  json body = json::object();
  if (query.durationMax) body["duration_max"] = *query.durationMax;
  if (query.durationMin) body["duration_min"] = *query.durationMin;
  body["future"] = false;
  body["offset"] = query.offset;
  body["queries"] = std::move(queries);
  body["size"] = query.size;
  // The four choices split into a field and a direction: longest becomes duration with desc,
  // oldest becomes timestamp with asc.
  const bool by_time = query.sort == MvwSort::newest || query.sort == MvwSort::oldest;
  const bool descending = query.sort == MvwSort::newest || query.sort == MvwSort::longest;
  body["sortBy"] = by_time ? "timestamp" : "duration";
  body["sortOrder"] = descending ? "desc" : "asc";
  // With the replace handler, invalid UTF-8 in the user's text turns into replacement characters;
  // the default handler would throw.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<MtSearchResult> mvw_read_answer(const json& answer, std::string_view language) {
  if (!answer.is_object()) return std::unexpected(mt_error(codes::kBadResponse));
  // Checked before the result, so the service's own message wins over a plain bad response. An
  // "err" that is not a string is passed on as its JSON text.
  if (const json* err = member(answer, "err"); err && !err->is_null())
    return std::unexpected(mt_server(err->is_string() ? err->get<std::string>()
                                                      : err->dump(-1, ' ', false, json::error_handler_t::replace)));
  const json* result = member(answer, "result");
  const json* results = member(result, "results");
  if (!result || !result->is_object() || !results || !results->is_array())
    return std::unexpected(mt_error(codes::kBadResponse));

  MtSearchResult out;
  const auto page = json_array_objects(results);
  // Counted before any entry is filtered or merged, so it can exceed the number of items. It also
  // stands in for the total when the service gives none.
  out.rawCount = page.size();
  auto total = json_integer(member(member(result, "queryInfo"), "totalResults"));
  out.total = total ? *total : static_cast<std::int64_t>(page.size());
  // The oldest time covers the whole page, including entries that the loop below drops.
  for (const json* entry : page)
    if (const json* ts = member(*entry, "timestamp"); ts && ts->is_number()) {
      double t = ts->get<double>();
      if (!out.oldest || t < *out.oldest) out.oldest = t;
    }

  // "fr" or "fr-FR" gives "ARTE.FR".
  const std::string own_arte = "ARTE." + unicode_upper(language.substr(0, std::min<std::size_t>(2, language.size())));
  std::map<std::string, std::size_t> by_key;
  for (const json* entry : page) {
    const std::string channel = text_of(*entry, "channel");
    const std::string upper_channel = unicode_upper(channel);
    // Channels with the ARTE. prefix pass only as ARTE.DE or in the caller's own language; with
    // "fr", an ARTE.ES entry is dropped. Names without the prefix are not affected.
    if (upper_channel.starts_with("ARTE.") && upper_channel != "ARTE.DE" && upper_channel != own_arte) continue;

    std::string title(trim_white_space(text_of(*entry, "title")));
    if (title.empty()) continue;
    std::string label;
    re2::StringPiece whole, word;
    // Views the buffer of title, so the matched pieces point into it. That is why the label is
    // copied before the erase, and why subtracting title.data() gives the position of the marker.
    re2::StringPiece input(title);
    if (RE2::PartialMatch(input, version_marker(), &whole, &word)) {
      label = std::string(word);
      title.erase(static_cast<std::size_t>(whole.data() - title.data()), whole.size());
    }
    const std::int64_t duration = json_integer(member(*entry, "duration")).value_or(0);
    const json* id_value = member(*entry, "id");
    // A missing id, or one that is not a string, gets a random one, which differs each time the
    // same entry is read.
    const std::string id = id_value && id_value->is_string() ? id_value->get<std::string>() : random_uuid();
    MtLinks links = mt_links_new(url_of(*entry, "url_video_low"), url_of(*entry, "url_video"),
                                 url_of(*entry, "url_video_hd"));
    // An entry without a single usable video address cannot be played and is left out.
    if (!links.low && !links.standard && !links.hd) continue;
    MtVariant variant{id, label, std::move(links)};

    const std::string display = mediathek_channel_display(channel);
    // Versions belong together when channel, stripped title and whole minutes agree: 2700 and 2759
    // seconds both give 45, while 2760 gives 46.
    const std::string key = display + "|" + unicode_lower(title) + "|" + std::to_string(duration / 60);
    if (auto found = by_key.find(key); found != by_key.end()) {
      auto& variants = out.items[found->second].variants;
      // Each label occurs once per item; a later entry with the same label is dropped. Everything
      // outside the variants stays as the first entry of the programme set it.
      bool taken = false;
      for (const auto& v : variants) taken = taken || v.label == variant.label;
      if (taken) continue;
      // The unlabelled version goes to the front, so it is the first variant whenever the
      // programme has one, in whatever order the entries arrive.
      if (variant.label.empty())
        variants.insert(variants.begin(), std::move(variant));
      else
        variants.push_back(std::move(variant));
      continue;
    }
    MtItem item;
    item.id = id;
    item.channel = channel;
    item.channelDisplay = display;
    item.topic = text_of(*entry, "topic");
    item.title = title;
    item.description = text_of(*entry, "description");
    // Cuts three of the four dots: "Ende...." becomes "Ende.".
    if (item.description.ends_with("....")) item.description.resize(item.description.size() - 3);
    if (const json* ts = member(*entry, "timestamp"); ts && ts->is_number()) item.date = ts->get<double>();
    item.duration = duration;
    item.size = json_integer(member(*entry, "size"));
    item.websiteUrl = url_of(*entry, "url_website");
    item.variants.push_back(std::move(variant));
    item.providerId = "mvw";
    // Records the index the item is about to get, so this has to stay ahead of the push_back. An
    // index remains valid when the vector grows, which a pointer would not.
    by_key.emplace(key, out.items.size());
    out.items.push_back(std::move(item));
  }
  return out;
}

Result<MtSearchResult> mvw_query(const SourceContext& context, const Query& query, std::string_view language) {
  auto request = mediathek_post_request(context.urls.mediathek_view_web + "/api/query", mvw_request_body(query),
                                        "text/plain");
  auto answer = mediathek_http_request(request);
  // Whatever kind of request failure occurred goes to the log; the caller sees the same bad
  // response code for each.
  if (!answer) {
    log_failure("mvw", request, answer.error());
    return std::unexpected(mt_error(codes::kBadResponse));
  }
  return mvw_read_answer(*answer, language);
}

}  // namespace wc::mediathek
