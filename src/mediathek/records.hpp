#pragma once
// The records every Mediathek source produces and every Mediathek command exchanges with the
// pages: an item (one programme or clip), its variants (playable versions), their links, one
// page of search results and one titled home row. Items travel to the pages and come back
// unchanged, so the readers accept everything the writers produce, in object or array form.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wc::mediathek {

struct MtLinks {
  std::optional<std::string> low;
  std::optional<std::string> standard;
  std::optional<std::string> hd;
  bool hls = false;

  bool operator==(const MtLinks&) const = default;
};

struct MtVariant {
  std::string id;
  std::string label;
  MtLinks links;

  bool operator==(const MtVariant&) const = default;
};

struct MtItem {
  std::string id;
  std::string channel;
  std::string channelDisplay;
  std::string topic;
  std::optional<std::string> topicKey;
  std::string title;
  std::string description;
  std::optional<double> date;  // Unix seconds
  std::int64_t duration = 0;   // seconds
  std::optional<std::int64_t> size;  // bytes
  std::optional<std::string> websiteUrl;
  std::vector<MtVariant> variants;
  std::string providerId;
  std::optional<std::string> imageUrl;
  std::optional<std::string> mediaId;

  bool operator==(const MtItem&) const = default;
};

struct MtSearchResult {
  std::vector<MtItem> items;
  std::int64_t total = 0;
  std::uint64_t rawCount = 0;
  std::optional<double> oldest;
};

struct MtHomeRow {
  std::string id;
  std::string title;
  std::optional<std::string> titleKey;
  std::vector<MtItem> items;
};

enum class MtQuality { hd, standard, low };

// Compact JSON, keys in declaration order; absent values and a non-finite date as null.
nlohmann::ordered_json links_json(const MtLinks& links);
nlohmann::ordered_json item_json(const MtItem& item);
nlohmann::ordered_json search_result_json(const MtSearchResult& result);
nlohmann::ordered_json home_rows_json(const std::vector<MtHomeRow>& rows);

// Refusals are worded like every other record reader's ("invalid type: integer `5`,
// expected a string", "invalid length 16, expected struct MtItem with 15 elements").
using RecordRead = std::expected<MtItem, std::string>;
RecordRead read_mt_item(const nlohmann::json& value);
std::expected<MtVariant, std::string> read_mt_variant(const nlohmann::json& value);
std::expected<MtLinks, std::string> read_mt_links(const nlohmann::json& value);
std::expected<MtQuality, std::string> read_mt_quality(const nlohmann::json& value);
// Strictly parsed text: a key given twice in one object is refused ("duplicate field `id`").
RecordRead read_mt_item_text(std::string_view text);

// The smallest date among the items that have one (NaN ignored); none when no item has one.
std::optional<double> oldest_date(const std::vector<MtItem>& items);

}  // namespace wc::mediathek
