#pragma once
// The words in which JSON readers refuse a value: what was found and what was expected, so
// that command arguments and the records' own readers answer alike.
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

}  // namespace wc
