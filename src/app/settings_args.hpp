#pragma once
// Command-argument readers of the settings records: the record's own strict reader, with
// its message (not its code) following "invalid args `value` for command …: ".
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/folders.hpp"
#include "core/settings.hpp"
#include "core/white_space.hpp"

namespace wc::app {

template <class T>
std::expected<T, std::string> reader_message(Result<T> read) {
  if (read) return std::move(*read);
  return std::unexpected(read.error().detail.empty() ? read.error().text() : read.error().detail);
}

// The radio folder comes from the folder dialog; a relative one or one holding NUL is refused
// before anything is stored or created.
inline std::expected<Settings, std::string> read_settings_arg(const nlohmann::json& value) {
  auto settings = reader_message(settings_from_json(value));
  if (settings && settings->radioSaveDir && !is_blank(*settings->radioSaveDir) &&
      !folder_text_usable(*settings->radioSaveDir))
    return std::unexpected("`radioSaveDir` is not an absolute folder path without NUL");
  return settings;
}

inline std::expected<EngineSettings, std::string> read_engine_settings_arg(const nlohmann::json& value) {
  return reader_message(engine_settings_from_json(value));
}

}  // namespace wc::app
