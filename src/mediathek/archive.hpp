#pragma once
// The Internet Archive source: a narrow, filtered slice of the archive's films (seven
// collections, Creative Commons licences, fixed year and upload windows), its search and home
// rows, the mapping of documents to items, and the choice of playable files when an item is
// resolved. The loosely typed metadata is read through the value rules here.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "mediathek/context.hpp"
#include "mediathek/records.hpp"

namespace wc::mediathek {

struct ArchiveRow {
  std::string_view id;
  std::string_view collection;
  std::string_view title;
};
extern const std::vector<ArchiveRow> kArchiveRows;

std::optional<std::string> archive_value_text(const nlohmann::json* value);
std::vector<std::string> archive_value_texts(const nlohmann::json* value);
bool archive_value_flag(const nlohmann::json* value);
std::optional<std::int64_t> archive_year(const nlohmann::json* year, const nlohmann::json* date);
bool archive_item_allowed(std::string_view licence_domain, std::string_view licence, std::optional<std::int64_t> year,
                          std::string_view added, const std::vector<std::string>& collections, bool restricted);
std::optional<MtItem> archive_parse_doc(const SourceContext& context, const nlohmann::json& doc);
std::string archive_description_text(std::string_view html);
std::int64_t archive_duration_seconds(std::string_view text);

// The low, standard and HD files of an item's main film; nothing when no file qualifies.
std::optional<MtLinks> archive_pick_files(const SourceContext& context, const std::vector<const nlohmann::json*>& files,
                                          std::string_view identifier);
int archive_natural_compare(std::string_view a, std::string_view b);
std::string archive_download_url(const SourceContext& context, std::string_view identifier, std::string_view name);

std::string archive_build_query(const SourceContext& context);
std::vector<std::string> archive_search_words(std::string_view text);
std::string archive_search_query(const SourceContext& context, const std::vector<std::string>& words);
std::string archive_page_url(const SourceContext& context, std::string_view query, std::uint64_t rows,
                             std::uint64_t page);
// The host part of the configured base, as error texts name it.
std::string archive_host_name(const SourceContext& context);

Result<MtSearchResult> archive_search(const SourceContext& context, std::string_view text, std::uint64_t offset,
                                      std::uint64_t size);
std::vector<MtHomeRow> archive_home_rows(const SourceContext& context);

}  // namespace wc::mediathek
