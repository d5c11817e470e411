#pragma once
// The analysis store's file: one compact JSON object mapping track paths to entries. The
// reader is strict (no byte-order mark, duplicate keys inside an entry drop it, integers told
// from fractions) and drops bad entries one by one; the writer uses the shortest forms that
// read back to the same values.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "automix/records.hpp"

namespace wc::automix {

using AnalysisEntries = std::map<std::string, AnalysisEntry>;

// Empty when the text is not one JSON object (or starts with a byte-order mark).
AnalysisEntries read_store_text(std::string_view text);
// Paths that are not valid UTF-8 are left out: one would make the whole file unreadable.
std::string write_store_text(const AnalysisEntries& entries);

// Empty when the file is missing or unreadable.
AnalysisEntries read_store_file(const std::filesystem::path& path);
// Creates the folder, writes the sibling ".json.tmp" and renames it over `path`; false on failure.
bool write_store_file(const std::filesystem::path& path, const AnalysisEntries& entries);

// "<store folder>/analysis-v1.json".
std::filesystem::path store_file_path(const std::filesystem::path& folder);
// The process's store folder: "AutoMix" below the local cache folder.
std::filesystem::path default_store_folder();

}  // namespace wc::automix
