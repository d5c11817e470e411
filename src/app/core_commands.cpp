// Handlers of the application core's commands: thin adapters from decoded arguments to the
// providers and platform functions that do the work.
#include <nlohmann/json.hpp>

#include "commands/core.hpp"
#include "core/codes.hpp"
#include "core/identity.hpp"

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
  context.set_native_texts(args.texts);
  return nullptr;
}

shell::Reply set_ui_language(const CoreServices& context, const SetUiLanguageArgs& args) {
  if (!context.set_ui_language) return not_wired("set_ui_language");
  context.set_ui_language(args.lang);
  return nullptr;
}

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
