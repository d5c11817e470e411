// Handlers of the recording registry's commands: thin adapters to the registry. Trouble with
// a stream never fails a command; it shows in the session's errorMessage.
#include "commands/radio.hpp"

#include <nlohmann/json.hpp>

#include "core/codes.hpp"
#include "radio/device_recorder.hpp"
#include "radio/registry.hpp"
#include "radio/retro.hpp"

namespace wc::radio::commands {
namespace {

// The reply of a command whose service pointer is null. The command's name travels as the error
// detail, so each handler passes its own.
std::unexpected<Error> not_wired(std::string_view command) {
  return fail(wc::codes::kNotImplemented, std::string(command));
}

}  // namespace

// Only an absent title is replaced: a title given by the caller, even an empty one, is passed on
// as it is. A null reply means the request was handed over, not that audio is already arriving.
shell::Reply recording_start(const RadioServices& context, const RecordingStartArgs& args) {
  if (!context.radio) return not_wired("recording_start");
  auto title = args.full_show_title;
  // A station recorded continuously is one show, named by its date and time.
  if (!title && engine_settings_for_station(args.station.id).continuous) title = "";
  start_recording(context.radio, args.station, std::move(title), std::nullopt, std::nullopt);
  return nullptr;
}

// Stopping goes by station id through a free function and does not use `context.radio`, so unlike
// starting it has no wiring check.
shell::Reply recording_stop(const RadioServices&, const RecordingStopArgs& args) {
  stop_recording(args.station_id);
  return nullptr;
}

shell::Reply recording_stop_all(const RadioServices&) {
  stop_all_recordings();
  return nullptr;
}

shell::Reply recording_set_end(const RadioServices& context, const RecordingSetEndArgs& args) {
  if (!context.radio) return not_wired("recording_set_end");
  // The `radio::` qualifier picks the registry's function instead of this handler, which has the
  // same name.
  return nlohmann::ordered_json(radio::recording_set_end(*context.radio, args.station_id, args.ends_at));
}

shell::Reply recording_sessions(const RadioServices&) { return recording_sessions_json(); }

// Having no last station is a normal answer, sent as JSON null and not as an error.
shell::Reply recording_last_station(const RadioServices&) {
  auto station = last_recording_station();
  return station ? station_json(*station) : nlohmann::ordered_json(nullptr);
}

shell::Reply retro_state(const RadioServices& context) {
  if (!context.retro) return not_wired("retro_state");
  return context.retro->state();
}

shell::Reply retro_attach(const RadioServices& context, const RetroAttachArgs& args) {
  if (!context.retro) return not_wired("retro_attach");
  context.retro->attach(args.station);
  return nullptr;
}

shell::Reply retro_detach(const RadioServices& context) {
  if (!context.retro) return not_wired("retro_detach");
  context.retro->detach();
  return nullptr;
}

// The value from `save` goes back as the reply, whereas attach, detach and cancel answer null.
shell::Reply retro_save(const RadioServices& context, const RetroSaveArgs& args) {
  if (!context.retro) return not_wired("retro_save");
  return nlohmann::ordered_json(context.retro->save(args.station_id));
}

shell::Reply retro_cancel(const RadioServices& context) {
  if (!context.retro) return not_wired("retro_cancel");
  context.retro->cancel();
  return nullptr;
}

shell::Reply recorder_apps(const RadioServices& context) {
  if (!context.recorder) return not_wired("recorder_apps");
  return context.recorder->apps();
}

shell::Reply recorder_devices(const RadioServices& context) {
  if (!context.recorder) return not_wired("recorder_devices");
  return context.recorder->devices();
}

shell::Reply recorder_state(const RadioServices& context) {
  if (!context.recorder) return not_wired("recorder_state");
  return context.recorder->state();
}

// Unlike `recording_start`, this can fail the command: the recorder's own error is passed on
// unchanged, and null is sent only after a successful start.
shell::Reply recorder_start(const RadioServices& context, const RecorderStartArgs& args) {
  if (!context.recorder) return not_wired("recorder_start");
  if (auto started = context.recorder->start(args.app_pid, args.device_name); !started)
    return std::unexpected(started.error());
  return nullptr;
}

// The names come from the caller at stop time and are handed to the recorder. Its result becomes
// the reply directly, so there is no separate null answer here.
shell::Reply recorder_stop(const RadioServices& context, const RecorderStopArgs& args) {
  if (!context.recorder) return not_wired("recorder_stop");
  return context.recorder->stop(args.app_name, args.device_name);
}

}  // namespace wc::radio::commands
