// Handlers of the desktop integration's commands: thin adapters onto the tray.
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "commands/desktop.hpp"
#include "core/codes.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "core/folders.hpp"
#include "platform/media_controls.hpp"

namespace wc::desktop::commands {
namespace {

// Answers for a service the composition root left empty. The command's name becomes the detail,
// which for tray_state gives "NOT_IMPLEMENTED: tray_state".
std::unexpected<Error> not_wired(std::string_view command) {
  return fail(wc::codes::kNotImplemented, std::string(command));
}

}  // namespace

shell::Reply tray_publish(const DesktopServices& context, const TrayPublishArgs& args) {
  if (!context.tray) return not_wired("tray_publish");
  context.tray->publish(args.state);
  return nullptr;
}

shell::Reply tray_state(const DesktopServices& context) {
  if (!context.tray) return not_wired("tray_state");
  return context.tray->state_payload();
}

// args comes by value because a coroutine keeps only the reference of a reference parameter, and a
// caller's temporary could be gone after the first suspension. An option left out leaves its
// setting as it is.
boost::asio::awaitable<shell::Reply> tray_set_options(const DesktopServices& context, TraySetOptionsArgs args) {
  if (!context.tray) co_return not_wired("tray_set_options");
  // Saving and creating windows wait on the disk and the UI thread: not on a runtime worker.
  // The work is a named local: g++ 12 destroys a lambda's captures twice when the lambda is
  // a temporary inside a co_await expression.
  Tray* tray = context.tray.get();  // the services outlive every command they run
  auto work = [tray, show = args.show, keep_running = args.keep_running] { return tray->set_options(show, keep_running); };
  Status done = co_await run_blocking(std::move(work));
  // An error here is a failed save; Tray::set_options has by then applied the choice to the icon
  // and the windows.
  if (!done) co_return std::unexpected(done.error());
  co_return nullptr;
}

shell::Reply tray_show_main(const DesktopServices& context, const TrayShowMainArgs& args) {
  if (!context.tray) return not_wired("tray_show_main");
  context.tray->show_main_window(args.settings);
  return nullptr;
}

shell::Reply tray_hide_panel(const DesktopServices& context) {
  if (!context.tray) return not_wired("tray_hide_panel");
  context.tray->panel_hide();
  return nullptr;
}

shell::Reply tray_panel_resize(const DesktopServices& context, const TrayPanelResizeArgs& args) {
  if (!context.tray) return not_wired("tray_panel_resize");
  context.tray->panel_resize(args.width, args.height);
  return nullptr;
}

shell::Reply tray_quit(const DesktopServices& context) {
  // Without a way to end the run, "done" would be a lie.
  if (!context.tray || !context.tray->can_quit()) return not_wired("tray_quit");
  context.tray->quit();
  return nullptr;
}

// The command goes to the main window as a tray-command event, so the null answer means handed on,
// not carried out.
shell::Reply tray_command(const DesktopServices& context, const TrayCommandArgs& args) {
  if (!context.tray) return not_wired("tray_command");
  context.tray->forward_command(args.command);
  return nullptr;
}

// With no media controls this still answers null, unlike the tray handlers, so a desktop without
// them does not look like a failure.
shell::Reply smtc_update(const DesktopServices& context, const SmtcUpdateArgs& args) {
  if (context.media)
    context.media->update(platform::NowPlaying{args.title, args.artist, args.album, args.playing, args.artwork_path});
  return nullptr;
}

shell::Reply smtc_clear(const DesktopServices& context) {
  if (context.media) context.media->clear();
  return nullptr;
}

// Stops the recordings, waits for them within a bound, then asks for a power-off at a set time.
// The longest wait is 30 s of polling, 3 s more and 60 s of notice, about 93 s in all. power_off
// is checked first, so no recording is stopped when the machine cannot be switched off from here.
boost::asio::awaitable<shell::Reply> system_shutdown(const DesktopServices& context) {
  if (!context.power_off) co_return not_wired("system_shutdown");
  Clock& clock = context.clock ? *context.clock : system_clock();
  // Every recording files its current track first: up to 30 s, then 3 s more.
  if (context.stop_recordings) context.stop_recordings();
  // Asks before each wait: with nothing running the loop costs no time, and without a
  // recordings_running function it is skipped. 60 rounds of 500 ms make the 30 s; a recording
  // still running after that does not hold up the shutdown.
  for (int i = 0; i < 60 && context.recordings_running && context.recordings_running(); ++i)
    co_await clock.wait(std::chrono::milliseconds(500));
  co_await clock.wait(std::chrono::seconds(3));
  auto at = clock.now() + std::chrono::seconds(60);
  auto power_off = [off = context.power_off, at] { return off(at); };
  auto done = co_await run_blocking(std::move(power_off));
  if (!done) co_return std::unexpected(done.error());
  co_return nullptr;
}

}  // namespace wc::desktop::commands

namespace wc::desktop::commands {

// The favourites store stands for the whole backup wiring: without it the three config commands
// refuse, even config_inspect, which is handed nothing but args.path.
shell::Reply config_export(const DesktopServices& context, const ConfigExportArgs& args) {
  if (!context.backup.favorites) return not_wired("config_export");
  if (auto written = export_backup(context.backup, args.path, args.parts, args.frontend); !written)
    return std::unexpected(written.error());
  return nullptr;
}

shell::Reply config_inspect(const DesktopServices& context, const ConfigInspectArgs& args) {
  if (!context.backup.favorites) return not_wired("config_inspect");
  return inspect_backup(args.path);
}

shell::Reply config_import(const DesktopServices& context, const ConfigImportArgs& args) {
  if (!context.backup.favorites) return not_wired("config_import");
  return import_backup(context.backup, args.path, args.parts);
}

shell::Reply telemetry_set_enabled(const DesktopServices& context, const TelemetrySetEnabledArgs& args) {
  settings_update([enabled = args.enabled](Settings& s) { s.telemetryEnabled = enabled; });
  // A failed save keeps the choice in memory and still switches the pings.
  if (auto saved = save_settings(); !saved) spdlog::warn("usage pings: choice not saved: {}", saved.error().text());
  if (context.pings) context.pings->set_enabled(args.enabled);
  return nullptr;
}

}  // namespace wc::desktop::commands

namespace wc::desktop::commands {

// The result of check_for_update is turned into JSON on the blocking pool too, so a plain answer
// comes back and this handler has no error path of its own.
boost::asio::awaitable<shell::Reply> update_check(const DesktopServices& context) {
  // The network wait belongs on the blocking pool, not on a runtime worker.
  auto work = [update = context.update] { return update_check_answer(check_for_update(update)); };
  nlohmann::ordered_json answer = co_await run_blocking(std::move(work));
  co_return answer;
}

shell::Reply update_can_install_in_place(const DesktopServices& context) {
  return can_install_in_place(data_dir(), context.program_folder);
}

shell::Reply update_install(const DesktopServices& context, const UpdateInstallArgs& args) {
  if (!context.installer) return not_wired("update_install");
  auto installed = context.installer->install(args.info);
  if (!installed) return std::unexpected(installed.error());
  return nullptr;
}

}  // namespace wc::desktop::commands

namespace wc::desktop::commands {

// Without a Lid the keys are the same ones Lid::Status::json writes, so the caller reads one shape
// in both cases; keep the two lists in step. enabled still shows the stored choice.
shell::Reply lid_status(const DesktopServices& context) {
  if (context.lid) return context.lid->status();
  return nlohmann::ordered_json{{"available", false}, {"managed", false}, {"enabled", settings_read().lidEnabled},
                                {"active", false},    {"modernStandby", false}, {"error", false}};
}

// Without a Lid the choice is still stored, and the status is built after the update so that
// enabled in the answer is the new value.
shell::Reply lid_set_enabled(const DesktopServices& context, const LidSetEnabledArgs& args) {
  if (context.lid) return context.lid->set_enabled(args.enabled);
  settings_update([enabled = args.enabled](Settings& s) { s.lidEnabled = enabled; });
  if (auto saved = save_settings(); !saved) spdlog::warn("lid: switch not saved: {}", saved.error().text());
  return lid_status(context);
}

// poke sets a flag and wakes the watcher, so null comes back without waiting for the sync.
shell::Reply lid_poke(const DesktopServices& context) {
  if (context.lid) context.lid->poke();
  return nullptr;
}

}  // namespace wc::desktop::commands
