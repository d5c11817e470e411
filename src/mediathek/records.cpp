#include "mediathek/records.hpp"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_describe.hpp"
#include "core/json_strict.hpp"

namespace wc::mediathek {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Fault = std::unexpected<std::string>;

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json optional_number(const std::optional<double>& number) {
  return number && std::isfinite(*number) ? ordered_json(*number) : ordered_json(nullptr);
}

// Field readers: each refuses a value of the wrong type with the shared wording.
std::expected<std::string, std::string> text_field(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return Fault(invalid_type_text(v, "a string"));
}

std::expected<std::optional<std::string>, std::string> optional_text_field(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto text = text_field(v);
  if (!text) return Fault(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::int64_t, std::string> int_field(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
    return Fault(invalid_value_text(v, "i64"));
  }
  return Fault(invalid_type_text(v, "i64"));
}

std::expected<std::optional<std::int64_t>, std::string> optional_int_field(const json& v) {
  if (v.is_null()) return std::optional<std::int64_t>{};
  auto n = int_field(v);
  if (!n) return Fault(n.error());
  return std::optional<std::int64_t>(*n);
}

std::expected<std::optional<double>, std::string> optional_float_field(const json& v) {
  if (v.is_null()) return std::optional<double>{};
  if (v.is_number()) return std::optional<double>(v.get<double>());
  return Fault(invalid_type_text(v, "f64"));
}

std::expected<bool, std::string> bool_field(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return Fault(invalid_type_text(v, "a boolean"));
}

// One record's fields, in declaration order: its JSON key and how to store a value in it.
template <class Record>
struct Field {
  const char* key;
  std::function<std::optional<std::string>(const json&, Record&)> store;
};

template <class Record, class Reader, class Member>
Field<Record> field(const char* key, Reader reader, Member Record::*member) {
  return {key, [reader, member](const json& v, Record& record) -> std::optional<std::string> {
            auto read = reader(v);
            if (!read) return read.error();
            record.*member = std::move(*read);
            return std::nullopt;
          }};
}

// The object form (every key optional, unknown keys skipped) and the array form (values in
// declaration order, missing trailing values defaulted).
template <class Record>
std::expected<Record, std::string> read_record(const json& value, const std::vector<Field<Record>>& fields,
                                               std::string_view name) {
  Record record;
  if (value.is_object()) {
    for (const auto& f : fields) {
      auto it = value.find(f.key);
      if (it == value.end()) continue;
      if (auto fault = f.store(*it, record)) return Fault(*fault);
    }
    return record;
  }
  if (value.is_array()) {
    if (value.size() > fields.size())
      return Fault(fmt::format("invalid length {}, expected {} with {} elements", value.size(), name, fields.size()));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto fault = fields[i].store(value[i], record)) return Fault(*fault);
    return record;
  }
  return Fault(invalid_type_text(value, name));
}

const std::vector<Field<MtLinks>>& links_fields() {
  static const std::vector<Field<MtLinks>> fields{
      field("low", optional_text_field, &MtLinks::low),
      field("standard", optional_text_field, &MtLinks::standard),
      field("hd", optional_text_field, &MtLinks::hd),
      field("hls", bool_field, &MtLinks::hls),
  };
  return fields;
}

const std::vector<Field<MtVariant>>& variant_fields() {
  static const std::vector<Field<MtVariant>> fields{
      field("id", text_field, &MtVariant::id),
      field("label", text_field, &MtVariant::label),
      field("links", read_mt_links, &MtVariant::links),
  };
  return fields;
}

std::expected<std::vector<MtVariant>, std::string> variants_field(const json& v) {
  if (!v.is_array()) return Fault(invalid_type_text(v, "a sequence"));
  std::vector<MtVariant> variants;
  variants.reserve(v.size());
  for (const auto& element : v) {
    auto variant = read_mt_variant(element);
    if (!variant) return Fault(variant.error());
    variants.push_back(std::move(*variant));
  }
  return variants;
}

const std::vector<Field<MtItem>>& item_fields() {
  static const std::vector<Field<MtItem>> fields{
      field("id", text_field, &MtItem::id),
      field("channel", text_field, &MtItem::channel),
      field("channelDisplay", text_field, &MtItem::channelDisplay),
      field("topic", text_field, &MtItem::topic),
      field("topicKey", optional_text_field, &MtItem::topicKey),
      field("title", text_field, &MtItem::title),
      field("description", text_field, &MtItem::description),
      field("date", optional_float_field, &MtItem::date),
      field("duration", int_field, &MtItem::duration),
      field("size", optional_int_field, &MtItem::size),
      field("websiteUrl", optional_text_field, &MtItem::websiteUrl),
      field("variants", variants_field, &MtItem::variants),
      field("providerId", text_field, &MtItem::providerId),
      field("imageUrl", optional_text_field, &MtItem::imageUrl),
      field("mediaId", optional_text_field, &MtItem::mediaId),
  };
  return fields;
}

}  // namespace

ordered_json links_json(const MtLinks& links) {
  ordered_json j = ordered_json::object();
  j["low"] = optional_text(links.low);
  j["standard"] = optional_text(links.standard);
  j["hd"] = optional_text(links.hd);
  j["hls"] = links.hls;
  return j;
}

ordered_json item_json(const MtItem& item) {
  ordered_json variants = ordered_json::array();
  for (const auto& v : item.variants) {
    ordered_json variant = ordered_json::object();
    variant["id"] = v.id;
    variant["label"] = v.label;
    variant["links"] = links_json(v.links);
    variants.push_back(std::move(variant));
  }
  ordered_json j = ordered_json::object();
  j["id"] = item.id;
  j["channel"] = item.channel;
  j["channelDisplay"] = item.channelDisplay;
  j["topic"] = item.topic;
  j["topicKey"] = optional_text(item.topicKey);
  j["title"] = item.title;
  j["description"] = item.description;
  j["date"] = optional_number(item.date);
  j["duration"] = item.duration;
  j["size"] = item.size ? ordered_json(*item.size) : ordered_json(nullptr);
  j["websiteUrl"] = optional_text(item.websiteUrl);
  j["variants"] = std::move(variants);
  j["providerId"] = item.providerId;
  j["imageUrl"] = optional_text(item.imageUrl);
  j["mediaId"] = optional_text(item.mediaId);
  return j;
}

ordered_json search_result_json(const MtSearchResult& result) {
  ordered_json items = ordered_json::array();
  for (const auto& item : result.items) items.push_back(item_json(item));
  ordered_json j = ordered_json::object();
  j["items"] = std::move(items);
  j["total"] = result.total;
  j["rawCount"] = result.rawCount;
  j["oldest"] = optional_number(result.oldest);
  return j;
}

ordered_json home_rows_json(const std::vector<MtHomeRow>& rows) {
  ordered_json out = ordered_json::array();
  for (const auto& row : rows) {
    ordered_json items = ordered_json::array();
    for (const auto& item : row.items) items.push_back(item_json(item));
    ordered_json j = ordered_json::object();
    j["id"] = row.id;
    j["title"] = row.title;
    j["titleKey"] = optional_text(row.titleKey);
    j["items"] = std::move(items);
    out.push_back(std::move(j));
  }
  return out;
}

std::expected<MtLinks, std::string> read_mt_links(const json& value) {
  return read_record(value, links_fields(), "struct MtLinks");
}

std::expected<MtVariant, std::string> read_mt_variant(const json& value) {
  return read_record(value, variant_fields(), "struct MtVariant");
}

RecordRead read_mt_item(const json& value) { return read_record(value, item_fields(), "struct MtItem"); }

std::expected<MtQuality, std::string> read_mt_quality(const json& value) {
  if (!value.is_string()) return Fault(invalid_type_text(value, "enum MtQuality"));
  const auto& text = value.get_ref<const std::string&>();
  if (text == "hd") return MtQuality::hd;
  if (text == "standard") return MtQuality::standard;
  if (text == "low") return MtQuality::low;
  return Fault(fmt::format("unknown variant `{}`, expected one of `hd`, `standard`, `low`", text));
}

RecordRead read_mt_item_text(std::string_view text) {
  auto parsed = parse_json_refusing_duplicates(text);
  if (!parsed) return Fault(parsed.error());
  return read_mt_item(*parsed);
}

std::optional<double> oldest_date(const std::vector<MtItem>& items) {
  std::optional<double> oldest;
  for (const auto& item : items)
    if (item.date && !std::isnan(*item.date) && (!oldest || *item.date < *oldest)) oldest = item.date;
  return oldest;
}

}  // namespace wc::mediathek
