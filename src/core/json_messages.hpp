#pragma once
// How readers of JSON values name what they found in their messages, so that every
// reader (command arguments, records) words a wrong value the same way.
#include <nlohmann/json.hpp>
#include <string>

namespace wc {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "an array", "an object".
std::string describe_json_value(const nlohmann::json& value);
std::string describe_json_value(const nlohmann::ordered_json& value);

}  // namespace wc
