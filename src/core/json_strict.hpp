#pragma once
// JSON text parsed strictly, as stored records and record readers take it: a key given twice in
// any object refuses the text ("duplicate field `key`"), as does anything after the value. A
// parsed value cannot show a repeated key, so texts go through here rather than a plain parse.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace wc {

std::expected<nlohmann::json, std::string> parse_json_refusing_duplicates(std::string_view text);

}  // namespace wc
