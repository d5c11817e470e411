#pragma once
// Command-argument readers of the settings records: the record's own strict reader, with
// its message (not its code) following "invalid args `value` for command …: ".
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/settings.hpp"

namespace wc::app {

template <class T>
std::expected<T, std::string> reader_message(Result<T> read) {
  if (read) return std::move(*read);
  return std::unexpected(read.error().detail.empty() ? read.error().text() : read.error().detail);
}

inline std::expected<Settings, std::string> read_settings_arg(const nlohmann::json& value) {
  return reader_message(settings_from_json(value));
}

inline std::expected<EngineSettings, std::string> read_engine_settings_arg(const nlohmann::json& value) {
  return reader_message(engine_settings_from_json(value));
}

}  // namespace wc::app
