#include "stations/store_file.hpp"

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include <spdlog/spdlog.h>

#include "core/byte_order_mark.hpp"
#include "core/json_parse.hpp"
#include "core/codes.hpp"
#include "core/json_store.hpp"
#include "core/json_strict.hpp"
#include "stations/station.hpp"

namespace fs = std::filesystem;

namespace wc::stations {
namespace {

// One JSON value, or why not; with `strict_keys` a key repeated within an object refuses
// the text (the parsed value would silently keep only one of them).
std::expected<nlohmann::json, std::string> parse_store_text(std::string_view text, bool strict_keys) {
  if (strict_keys) return parse_json_refusing_duplicates(text);
  auto value = parse_json(text);
  if (!value) return std::unexpected("not one JSON value: " + value.error().text());
  return std::move(*value);
}

}  // namespace

std::optional<nlohmann::json> read_store_file(const fs::path& file, bool strict_keys) {
  auto text = read_text_file(file);
  if (!text) {
    if (text.error().code != wc::codes::kFileNotFound) set_store_file_aside(file, text.error().text());
    return std::nullopt;
  }
  std::string_view content = *text;
  while (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  // The parser refuses malformed UTF-8 inside strings, and any byte above ASCII outside them.
  auto value = parse_store_text(content, strict_keys);
  if (!value) {
    set_store_file_aside(file, value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

void set_store_file_aside(const fs::path& file, std::string_view why) {
  const auto aside = corrupt_path_for(file);
  std::error_code ec;
  fs::remove(aside, ec);
  fs::rename(file, aside, ec);
  if (ec)
    spdlog::warn("{} is unusable ({}) and could not be moved aside: {}", file.string(), why, ec.message());
  else
    spdlog::warn("{} is unusable ({}); moved aside as {}", file.string(), why, aside.filename().string());
}

void save_store_file(const fs::path& file, const nlohmann::ordered_json& value) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (auto saved = write_json_atomic(file, value); !saved) spdlog::warn("{}", saved.error().text());
}

void announce(shell::EventHub* events, const char* name, const nlohmann::ordered_json& payload) {
  if (events) events->emit(name, payload);
}

}  // namespace wc::stations
