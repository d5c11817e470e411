// Handlers of the broadcast monitor's commands: thin adapters onto the monitor. Each answers
// the whole monitor state, so the view can redraw from the answer alone; the figures and the
// export run on the blocking pool.
#include <nlohmann/json.hpp>

#include "broadcast/export.hpp"
#include "broadcast/monitor.hpp"
#include "broadcast/reports.hpp"
#include "commands/broadcast.hpp"
#include "core/codes.hpp"

namespace wc::broadcast::commands {
namespace {

// The error's second part is the command's name, so a caller can tell which command found no
// monitor behind it.
std::unexpected<Error> not_wired(std::string_view command) {
  return fail(wc::codes::kNotImplemented, std::string(command));
}

}  // namespace

shell::Reply broadcast_state(const BroadcastServices& context) {
  if (!context.monitor) return not_wired("broadcast_state");
  return context.monitor->state();
}

shell::Reply broadcast_add_station(const BroadcastServices& context, const BroadcastAddStationArgs& args) {
  if (!context.monitor) return not_wired("broadcast_add_station");
  // The monitor drops a new station without an error once the station limit is reached; the caller
  // learns of it only from the list in the returned state.
  context.monitor->add_station(args.station);
  context.monitor->emit_update();
  return context.monitor->state();
}

shell::Reply broadcast_update_station(const BroadcastServices& context, const BroadcastUpdateStationArgs& args) {
  if (!context.monitor) return not_wired("broadcast_update_station");
  // An id that is no longer stored is ignored, so an edit that arrives after a removal does not
  // bring the station back.
  context.monitor->update_station(args.station);
  context.monitor->emit_update();
  return context.monitor->state();
}

shell::Reply broadcast_remove_station(const BroadcastServices& context, const BroadcastRemoveStationArgs& args) {
  if (!context.monitor) return not_wired("broadcast_remove_station");
  // `keep_history` concerns the store alone; the live status and the next poll time are dropped
  // either way.
  context.monitor->remove_station(args.id, args.keep_history);
  context.monitor->emit_update();
  return context.monitor->state();
}

shell::Reply broadcast_set_running(const BroadcastServices& context, const BroadcastSetRunningArgs& args) {
  if (!context.monitor) return not_wired("broadcast_set_running");
  Monitor& monitor = *context.monitor;
  // The settings are read whole, changed in one field and written back whole, so the other choices
  // survive.
  auto settings = monitor.settings();
  settings.monitoring = args.running;
  // Saving the wish is what lets `restore_after_launch` resume monitoring at the next start of the
  // program. It is saved even if `start` then does nothing because the store is unusable.
  monitor.save_settings(settings);
  if (args.running)
    monitor.start();
  else
    monitor.stop();
  // Neither `start` nor `stop` sends an event itself. After a stop, the ending loop sends one more
  // when it notices.
  monitor.emit_update();
  return monitor.state();
}

shell::Reply broadcast_set_notify(const BroadcastServices& context, const BroadcastSetNotifyArgs& args) {
  if (!context.monitor) return not_wired("broadcast_set_notify");
  auto settings = context.monitor->settings();
  settings.notify_outages = args.enabled;
  // A running loop needs no restart: `record_check` reads the settings again for each notice it is
  // about to show.
  context.monitor->save_settings(settings);
  return context.monitor->state();
}

}  // namespace wc::broadcast::commands

namespace wc::broadcast::commands {

shell::Reply broadcast_snapshot(const BroadcastServices& context, const BroadcastSnapshotArgs& args) {
  if (!context.monitor) return not_wired("broadcast_snapshot");
  Monitor& monitor = *context.monitor;
  // The qualified name sets the report function apart from this handler, which has the same name
  // in the inner namespace. The range is measured from the monitor's own clock, so a substituted
  // clock moves the reports too.
  return wc::broadcast::broadcast_snapshot(monitor.store(), args.range, monitor.now());
}

shell::Reply broadcast_station_detail(const BroadcastServices& context, const BroadcastStationDetailArgs& args) {
  if (!context.monitor) return not_wired("broadcast_station_detail");
  Monitor& monitor = *context.monitor;
  return wc::broadcast::broadcast_station_detail(monitor.store(), args.id, args.range, args.songs_only, monitor.now());
}

shell::Reply broadcast_compare(const BroadcastServices& context, const BroadcastCompareArgs& args) {
  if (!context.monitor) return not_wired("broadcast_compare");
  Monitor& monitor = *context.monitor;
  return wc::broadcast::broadcast_compare(monitor.store(), args.a, args.b, args.range, monitor.now());
}

shell::Reply broadcast_export(const BroadcastServices& context, const BroadcastExportArgs& args) {
  if (!context.monitor) return not_wired("broadcast_export");
  Monitor& monitor = *context.monitor;
  auto written = broadcast_export_write(monitor.store(), args.kind, args.path, args.range, args.header, args.delimiter,
                                        monitor.now());
  // The export's error is passed on unchanged, so the front end receives "store", "kind" or the
  // write's own code.
  if (!written) return std::unexpected(written.error());
  // Success carries no data; the null pointer becomes a JSON null.
  return nullptr;
}

shell::Reply broadcast_listener_series(const BroadcastServices& context, const BroadcastListenerSeriesArgs& args) {
  if (!context.monitor) return not_wired("broadcast_listener_series");
  Monitor& monitor = *context.monitor;
  return wc::broadcast::broadcast_listener_series(monitor.store(), args.id, args.range, monitor.now());
}

}  // namespace wc::broadcast::commands
