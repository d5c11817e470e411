// Handlers of the commands on the station stores (favourites, logos and groups, station
// edits): thin adapters from decoded arguments to the store operations.
#include "commands/stations.hpp"

#include <nlohmann/json.hpp>

#include "core/codes.hpp"
#include "stations/station_edit.hpp"

namespace wc::stations::commands {
namespace {

// The command's own name goes out as the error's detail, so the caller can tell which command had
// no store behind it. The result is an `unexpected`, which lets each handler return it directly as
// its reply.
std::unexpected<Error> not_wired(std::string_view command) {
  return fail(wc::codes::kNotImplemented, std::string(command));
}

}  // namespace

shell::Reply favorite_stations_list(const StationServices& context) {
  if (!context.favorites) return not_wired("favorite_stations_list");
  return nlohmann::ordered_json(context.favorites->snapshot());
}

// A failed toggle is passed on as the command's error; otherwise the operation's own result
// becomes the reply. The `stations::` prefix picks the store operation over this handler, which
// bears the same name.
shell::Reply favorite_stations_toggle(const StationServices& context, const FavoriteStationsToggleArgs& args) {
  if (!context.favorites) return not_wired("favorite_stations_toggle");
  auto added = stations::favorite_stations_toggle(*context.favorites, context.events.get(), args.station);
  if (!added) return std::unexpected(added.error());
  return *added;
}

// The reply is null whatever the removal did, so a caller cannot tell from it whether the id was
// there.
shell::Reply favorite_stations_remove(const StationServices& context, const FavoriteStationsRemoveArgs& args) {
  if (!context.favorites) return not_wired("favorite_stations_remove");
  favorites_remove_station(*context.favorites, context.events.get(), args.id);
  return nullptr;
}

shell::Reply favorite_stations_move(const StationServices& context, const FavoriteStationsMoveArgs& args) {
  if (!context.favorites) return not_wired("favorite_stations_move");
  stations::favorite_stations_move(*context.favorites, context.events.get(), args.ids, args.to);
  return nullptr;
}

// The snapshot is a copy, so turning it into JSON happens outside the store's lock.
shell::Reply station_meta_get(const StationServices& context) {
  if (!context.meta) return not_wired("station_meta_get");
  return nlohmann::ordered_json(context.meta->snapshot());
}

// A refused logo is not an error here: the reply is a plain false. A null or blank logo is a valid
// request and removes the one stored.
shell::Reply station_logo_set(const StationServices& context, const StationLogoSetArgs& args) {
  if (!context.meta) return not_wired("station_logo_set");
  return stations::station_logo_set(*context.meta, context.events.get(), args.station_id, args.logo);
}

// Null stands for "no group made": a name of blanks only normalises to nothing, and a 201st group
// is not created. Neither case is reported as an error.
shell::Reply station_group_create(const StationServices& context, const StationGroupCreateArgs& args) {
  if (!context.meta) return not_wired("station_group_create");
  auto id = stations::station_group_create(*context.meta, context.events.get(), args.name, args.station);
  if (!id) return nullptr;
  return *id;
}

shell::Reply station_group_rename(const StationServices& context, const StationGroupRenameArgs& args) {
  if (!context.meta) return not_wired("station_group_rename");
  stations::station_group_rename(*context.meta, context.events.get(), args.id, args.name);
  return nullptr;
}

shell::Reply station_group_delete(const StationServices& context, const StationGroupDeleteArgs& args) {
  if (!context.meta) return not_wired("station_group_delete");
  stations::station_group_delete(*context.meta, context.events.get(), args.id);
  return nullptr;
}

// False covers both a station taken out and an unknown group; the reply does not tell them apart.
shell::Reply station_group_toggle(const StationServices& context, const StationGroupToggleArgs& args) {
  if (!context.meta) return not_wired("station_group_toggle");
  return stations::station_group_toggle(*context.meta, context.events.get(), args.group_id, args.station);
}

// `delta` counts places from the group's present position and stops at the ends: -5 on the second
// group makes it the first.
shell::Reply station_group_move(const StationServices& context, const StationGroupMoveArgs& args) {
  if (!context.meta) return not_wired("station_group_move");
  stations::station_group_move(*context.meta, context.events.get(), args.id, args.delta);
  return nullptr;
}

// Both stores are checked before the edit starts, since the operation takes the whole context
// rather than one store. The reply is the station the operation hands back, not the one in the
// arguments.
shell::Reply station_update(const StationServices& context, const StationUpdateArgs& args) {
  if (!context.favorites || !context.meta) return not_wired("station_update");
  auto station = stations::station_update(context, args.old_id, args.station);
  if (!station) return std::unexpected(station.error());
  return nlohmann::ordered_json(*station);
}

// Both stores must be wired whatever `favorites` and `groups` say.
shell::Reply station_forget(const StationServices& context, const StationForgetArgs& args) {
  if (!context.favorites || !context.meta) return not_wired("station_forget");
  stations::station_forget(context, args.id, args.favorites, args.groups);
  return nullptr;
}

}  // namespace wc::stations::commands
