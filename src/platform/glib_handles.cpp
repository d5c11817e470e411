/*
 * Opens private message-bus connections, takes names on them and runs GLib loops on threads of
 * their own. LoopThread::start runs the caller's open and close steps on the new thread with the
 * loop between them; what open registers on a connection is dispatched by that loop, because its
 * context is the thread's default at that moment. The destructor asks for the end through
 * quit_loop and then joins.
 */
#include "platform/glib_handles.hpp"

#include <future>
#include <string_view>

#include "core/runtime.hpp"
#include "platform/codes.hpp"

namespace wc::platform {

Result<BusConnection> connect_bus(GBusType type, const std::string& address) {
  ErrorSlot error;
  std::string target = address;
  if (target.empty()) {
    CharsPtr found(g_dbus_address_get_for_bus_sync(type, nullptr, error.out()));
    if (!found) return fail(codes::kDesktopUnavailable, error.message());
    target = found.get();
    // Only an address that was looked up is tested here; one the caller passes in is used as
    // given.
    if (std::string_view(target).starts_with("autolaunch:")) return fail(codes::kDesktopUnavailable, "no session bus");
  }
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(target.c_str(), flags, nullptr, nullptr,
                                                                       error.out());
  if (!connection) return fail(codes::kDesktopUnavailable, error.message());
  // With exit-on-close set, GIO would end the whole process when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return BusConnection(connection);
}

LoopThread::LoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

LoopThread::~LoopThread() {
  if (thread_.joinable()) {
    quit_loop(loop_);
    thread_.join();
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

Status LoopThread::start(std::string_view thread_name, std::function<Status()> open, std::function<void()> close) {
  std::promise<Status> ready;
  auto started = ready.get_future();
  // Start an object once only: the thread stays joinable until the destructor, and assigning over
  // a joinable std::thread terminates the program.
  thread_ = std::thread([this, name = std::string(thread_name), open = std::move(open), close = std::move(close),
                         ready = std::move(ready)]() mutable {
    set_thread_name(name);
    g_main_context_push_thread_default(context_);
    Status opened = open();
    const bool ok = opened.has_value();
    // Answered before the loop runs, or the caller would wait in get() until the loop ended.
    ready.set_value(std::move(opened));
    if (ok) g_main_loop_run(loop_);
    if (close) close();
    g_main_context_pop_thread_default(context_);
  });
  return started.get();
}

Status own_bus_name(GDBusConnection* connection, const std::string& name) {
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1;
  ErrorSlot error;
  VariantPtr reply(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "RequestName",
                                               g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  if (!reply) return fail(codes::kDesktopUnavailable, error.message());
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  // Answer 4 (this connection already owns the name) fails here too, so ask once per connection.
  if (answer != kPrimaryOwner) return fail(codes::kDesktopUnavailable, "bus name taken: " + name);
  return {};
}

void quit_loop(GMainLoop* loop) {
  GSource* source = g_idle_source_new();
  // The source takes its own reference, so the loop is still valid in the callback when the caller
  // has dropped its own by then.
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
