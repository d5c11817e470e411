#include "platform/glib_handles.hpp"

#include <string_view>

#include "platform/codes.hpp"

namespace wc::platform {

Result<BusConnection> connect_bus(GBusType type, const std::string& address) {
  ErrorSlot error;
  std::string target = address;
  if (target.empty()) {
    CharsPtr found(g_dbus_address_get_for_bus_sync(type, nullptr, error.out()));
    if (!found) return fail(codes::kDesktopUnavailable, error.message());
    target = found.get();
    if (std::string_view(target).starts_with("autolaunch:")) return fail(codes::kDesktopUnavailable, "no session bus");
  }
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(target.c_str(), flags, nullptr, nullptr,
                                                                       error.out());
  if (!connection) return fail(codes::kDesktopUnavailable, error.message());
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return BusConnection(connection);
}

void quit_loop(GMainLoop* loop) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  g_source_attach(source, g_main_loop_get_context(loop));
  g_source_unref(source);
}

}  // namespace wc::platform
