#pragma once
// The words in which JSON readers refuse a value: what was found and what was expected, so
// that command arguments and the records' own readers answer alike.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace wc {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "an array", "an object".
std::string describe_json_value(const nlohmann::json& value);
std::string describe_json_value(const nlohmann::ordered_json& value);

// "invalid type: string \"x\", expected int64"
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);
std::string invalid_type_text(const nlohmann::ordered_json& found, std::string_view expected);
// "invalid value: integer `-1`, expected uint64"
std::string invalid_value_text(const nlohmann::json& found, std::string_view expected);
std::string invalid_value_text(const nlohmann::ordered_json& found, std::string_view expected);

// The longest text a value from the pages may hold anywhere inside it (member names included):
// far beyond any real name, title, id, path or address, and short enough that a stored one
// never slows the store that keeps it. Values that carry pictures or long free text (a logo as
// a data address, a description, release notes, a comment tag) take the long bound.
inline constexpr std::size_t kLongestText = std::size_t{8} << 10;
inline constexpr std::size_t kLongestLongText = std::size_t{2} << 20;

// The reader's message for a value holding a text (or member name) longer than `longest`
// bytes; none when every text fits. Walks the value once, without recursion.
std::optional<std::string> overlong_text_inside(const nlohmann::json& value, std::size_t longest);
// The reader's message for one text longer than `longest` bytes, else none.
std::optional<std::string> overlong_text(std::string_view text, std::size_t longest);

}  // namespace wc
