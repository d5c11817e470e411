#pragma once
// Reading track rows: the row reader that looks the twelve track columns up by name (with a
// prefix such as "t_" for joined rows), and typed reads of single columns.
#include <optional>
#include <string_view>

#include "core/sqlite.hpp"
#include "library/library.hpp"

namespace wc::library {

// None when a column is missing, holds another type than its own, is NULL where a value is
// required, or holds text that is not UTF-8. A duration may be an integer or a real.
std::optional<LibraryTrack> library_track_from_row(const SqliteStatement& row, std::string_view prefix = {});

// Typed reads of one column by name, with the same rules.
std::optional<std::int64_t> int_column(const SqliteStatement& row, std::string_view name);
std::optional<double> real_column(const SqliteStatement& row, std::string_view name);
std::optional<std::string> text_column(const SqliteStatement& row, std::string_view name);
// Outer none: unreadable; inner none: NULL.
std::optional<std::optional<std::string>> nullable_text_column(const SqliteStatement& row, std::string_view name);
std::optional<std::optional<std::int64_t>> nullable_int_column(const SqliteStatement& row, std::string_view name);

}  // namespace wc::library
