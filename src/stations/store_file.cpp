#include "stations/store_file.hpp"

#include <set>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/codes.hpp"
#include "core/json_store.hpp"

namespace fs = std::filesystem;

namespace wc::stations {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Parses one JSON value; with `strict_keys`, notes a key that repeats within its object
// (the parsed value would silently keep only one of them).
std::optional<nlohmann::json> parse_store_text(std::string_view text, bool strict_keys, bool& repeated_key) {
  std::vector<std::set<std::string>> open_objects;
  nlohmann::json::parser_callback_t watch_keys = [&](int, nlohmann::json::parse_event_t event,
                                                     nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) open_objects.emplace_back();
    if (event == Event::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == Event::key && !open_objects.empty() &&
        !open_objects.back().insert(parsed.get<std::string>()).second)
      repeated_key = true;
    return true;
  };
  auto value = nlohmann::json::parse(text, strict_keys ? watch_keys : nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<nlohmann::json> read_store_file(const fs::path& file, bool strict_keys) {
  auto text = read_text_file(file);
  if (!text) {
    if (text.error().code != codes::kFileNotFound) set_store_file_aside(file, text.error().text());
    return std::nullopt;
  }
  std::string_view content = *text;
  while (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  // The parser refuses malformed UTF-8 inside strings, and any byte above ASCII outside them.
  bool repeated_key = false;
  auto value = parse_store_text(content, strict_keys, repeated_key);
  if (!value || repeated_key) {
    set_store_file_aside(file, value ? "a key is given twice" : "not one JSON value");
    return std::nullopt;
  }
  return value;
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
  if (events) events->emit(name, nlohmann::json(payload));
}

}  // namespace wc::stations
