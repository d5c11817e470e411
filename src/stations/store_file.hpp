#pragma once
// Reading, setting aside and saving the station catalogue's state files, and announcing a
// store's new state. A file that exists but cannot be used is always moved aside before the
// store starts empty, so the next save never destroys what the user had.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/events.hpp"

namespace wc::stations {

// The file's JSON, leading byte-order marks dropped (any number of them). None when the
// file is missing, and also when it cannot be read, is not UTF-8 or is not one JSON value:
// then it has been moved aside. With `strict_keys` a key given twice in any object makes
// the file unusable as well.
std::optional<nlohmann::json> read_store_file(const std::filesystem::path& file, bool strict_keys);

// Moves an unusable file aside as "<stem>.corrupt.json", replacing an older one. Failures
// are logged; the store starts empty either way.
void set_store_file_aside(const std::filesystem::path& file, std::string_view why);

// Pretty-printed through the atomic writer, the folder created first. A failure is logged
// and otherwise silent: the store keeps its change in memory and writes again next time.
void save_store_file(const std::filesystem::path& file, const nlohmann::ordered_json& value);

// Sends a store's new state to every window and to the back end's listeners; nothing when
// no hub is wired.
void announce(shell::EventHub* events, const char* name, const nlohmann::ordered_json& payload);

}  // namespace wc::stations
