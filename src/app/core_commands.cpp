// Handlers of the application core's commands: thin adapters from decoded arguments to the
// providers and platform functions that do the work.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/args.hpp"
#include "commands/core.hpp"
#include "core/codes.hpp"
#include "core/identity.hpp"
#include "core/settings.hpp"
#include "radio/stats.hpp"

namespace wc::app::commands {
namespace {

std::unexpected<Error> not_wired(std::string_view command) {
  return fail(codes::kNotImplemented, std::string(command));
}

}  // namespace

shell::Reply app_info(const CoreServices& context) {
  if (!context.music_output_dir || !context.radio_dir || !context.default_radio_dir || !context.has_ytdlp ||
      !context.has_ffmpeg)
    return not_wired("app_info");
  // Computed in this order: the tool checks come last because the first FFmpeg lookup may search.
  nlohmann::ordered_json info;
  info["version"] = std::string(kVersion);
  info["libraryDir"] = context.music_output_dir().string();
  info["radioDir"] = context.radio_dir().string();
  info["defaultRadioDir"] = context.default_radio_dir().string();
  info["hasYtdlp"] = context.has_ytdlp();
  info["hasFfmpeg"] = context.has_ffmpeg();
  return info;
}

shell::Reply set_native_texts(const CoreServices& context, const SetNativeTextsArgs& args) {
  if (!context.set_native_texts) return not_wired("set_native_texts");
  // The table lives for the whole run: one far beyond the pages' own (about a thousand short
  // texts) is refused as a malformed argument, leaving the table as it was.
  constexpr std::size_t kMostTexts = 10'000;
  constexpr std::size_t kMostBytes = std::size_t{1} << 20;
  std::size_t bytes = 0;
  for (const auto& [key, text] : args.texts) bytes += key.size() + text.size();
  if (args.texts.size() > kMostTexts || bytes > kMostBytes)
    // An argument error is a whole text of its own, not a code with a detail.
    return std::unexpected(Error{args::invalid_args_text("set_native_texts", "texts",
                                                         fmt::format("more than {} texts or {} bytes",
                                                                     kMostTexts, kMostBytes)),
                                 {}});
  context.set_native_texts(args.texts);
  return nullptr;
}

shell::Reply set_ui_language(const CoreServices& context, const SetUiLanguageArgs& args) {
  if (!context.set_ui_language) return not_wired("set_ui_language");
  context.set_ui_language(args.lang);
  return nullptr;
}

shell::Reply recording_stats(const CoreServices&) { return radio::recording_stats_json(); }

shell::Reply reveal_in_explorer(const CoreServices& context, const RevealInExplorerArgs& args) {
  std::filesystem::path path(args.file_path);
  // Only absolute paths reach the desktop; whether a file manager could be started is not reported.
  if (!path.is_absolute()) return fail(codes::kInvalidPath, args.file_path);
  if (context.reveal) (void)context.reveal(path);
  return nullptr;
}

shell::Reply open_sound_settings(const CoreServices& context) {
  if (context.open_sound_settings) (void)context.open_sound_settings();
  return nullptr;
}

}  // namespace wc::app::commands

// Settings commands. The record is replaced or changed under its lock, then saved after the
// lock is released; a save that fails is answered, while the record keeps the new values.
namespace wc::app::commands {
namespace {

shell::Reply saved_or_failure() {
  if (auto saved = save_settings(); !saved) return fail(codes::kFileSaveFailed, saved.error().detail);
  return nullptr;
}

}  // namespace

shell::Reply get_settings(const CoreServices&) {
  nlohmann::ordered_json json;
  to_json(json, settings_read());
  return json;
}

shell::Reply set_settings(const CoreServices&, const SetSettingsArgs& args) {
  settings_update([&](Settings& stored) {
    auto telemetry = stored.telemetryEnabled;  // has its own command; never changed here
    stored = args.value;
    stored.telemetryEnabled = telemetry;
  });
  return saved_or_failure();
}

shell::Reply engine_for_station(const CoreServices&, const EngineForStationArgs& args) {
  nlohmann::ordered_json json;
  to_json(json, engine_settings_for_station(args.station_id));
  return json;
}

shell::Reply set_engine_for_station(const CoreServices&, const SetEngineForStationArgs& args) {
  settings_update([&](Settings& stored) {
    if (args.value)
      stored.engineStations.insert_or_assign(args.station_id, normalize_engine_settings(*args.value));
    else if (auto it = stored.engineStations.find(args.station_id); it != stored.engineStations.end())
      stored.engineStations.erase(it);
  });
  return saved_or_failure();
}

}  // namespace wc::app::commands
