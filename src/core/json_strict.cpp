/*
 * Runs the shared parser with repeated keys refused and passes on only the error's message,
 * without its kind or path.
 */
#include "core/json_strict.hpp"

#include <nlohmann/json.hpp>

#include "core/json_parse.hpp"

namespace wc {

std::expected<nlohmann::json, std::string> parse_json_refusing_duplicates(std::string_view text) {
  auto parsed = parse_json(text, JsonParseOptions{.refuse_duplicate_keys = true});
  if (!parsed) return std::unexpected(parsed.error().message);
  return std::move(*parsed);
}

}  // namespace wc
