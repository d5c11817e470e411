/*
 * Runs a dbus-daemon on a socket in a test's folder and puts fake services on it. The daemon
 * chooses its address and prints it, and that line doubles as the sign that it is up. Each fake
 * service has a thread with its own GLib main context, on which its connection, exported objects
 * and signal subscriptions are served. Its constructor blocks until that thread has finished the
 * set-up, and its destructor stops the loop and joins the thread before freeing what the thread
 * uses.
 */
#include "testing/private_bus.hpp"

#include "platform/glib_handles.hpp"
#include "testing/own_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::testing {

PrivateBus::PrivateBus(const std::filesystem::path& folder) {
  std::filesystem::path config = folder / "bus.conf";
  // With tmpdir the daemon invents a socket name in the folder, so the address is known only once
  // it is printed. The policy lets any client own any name and send to any other.
  write_file(config,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:tmpdir=" +
                 folder.string() +
                 "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                 "<allow own=\"*\"/></policy></busconfig>\n");
  std::string config_arg = "--config-file=" + config.string();
  // A daemon that dies of a signal before it tells its address starts again (own_server.hpp).
  auto started = ServerStarts("dbus-daemon").start<GSubprocess*>([&]() -> std::expected<GSubprocess*, FailedStart> {
    // Without forking, the spawned process stays the daemon itself, so its exit status and the
    // later kill concern the right process. The address goes to descriptor 1, the pipe read below.
    const gchar* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr};
    GSubprocess* daemon = g_subprocess_newv(
        argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), nullptr);
    if (!daemon) return std::unexpected(FailedStart{.text = "dbus-daemon could not start"});
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon));
    // Blocks until the daemon prints a line or closes its output; a daemon that dies first gives
    // null and leaves `address_` empty.
    gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    if (line) address_ = line;
    g_free(line);
    g_object_unref(lines);
    if (!address_.empty()) return daemon;
    // The status can be asked for only after the process has been waited for. An ordinary exit
    // reports signal 0, which `ServerStarts` does not retry.
    g_subprocess_wait(daemon, nullptr, nullptr);
    FailedStart failed{.term_signal = g_subprocess_get_if_signaled(daemon) ? g_subprocess_get_term_sig(daemon) : 0,
                       .text = "dbus-daemon ended at start"};
    g_object_unref(daemon);
    return std::unexpected(std::move(failed));
  });
  if (started) daemon_ = *started;
}

PrivateBus::~PrivateBus() {
  if (!daemon_) return;
  g_subprocess_force_exit(daemon_);
  // Reaps the killed daemon, so it is gone when the destructor returns.
  g_subprocess_wait(daemon_, nullptr, nullptr);
  g_object_unref(daemon_);
}

FakeBusService::FakeBusService(const std::string& address, std::string name, std::vector<FakeBusObject> objects,
                               std::vector<FakeBusSignal> signals)
    : name_(std::move(name)), objects_(std::move(objects)), signals_(std::move(signals)) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this, address] { serve(address); });
  std::unique_lock lock(mutex_);
  // `ready_` is set even when the connection failed, so this cannot wait for a bus that is not
  // there. Afterwards `owns_name` and `connection` have their settled values.
  changed_.wait(lock, [&] { return ready_; });
}

FakeBusService::~FakeBusService() {
  wc::platform::quit_loop(loop_);
  // The thread uses the loop and context up to its last step, so both are released only after the
  // join.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakeBusService::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer object) {
  // `object` is the pointer given at registration, into `objects_`. That vector must not change
  // while the service lives.
  auto* o = static_cast<FakeBusObject*>(object);
  if (o->call_with_fds) {
    GUnixFDList* fds = g_unix_fd_list_new();
    GVariant* reply = o->call_with_fds(method, parameters, fds);
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, reply, fds);
    // The return call takes over the invocation and a floating reply, but not the descriptor list,
    // which is released here.
    g_object_unref(fds);
    return;
  }
  GVariant* reply = o->call ? o->call(method, parameters) : nullptr;
  // A null reply is sent as an empty tuple, so a method without a handler still answers and its
  // caller does not wait for a timeout.
  g_dbus_method_invocation_return_value(invocation, reply);
}

GVariant* FakeBusService::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError** error, gpointer object) {
  auto* o = static_cast<FakeBusObject*>(object);
  GVariant* value = o->property ? o->property(property) : nullptr;
  // GDBus requires an error whenever a property getter returns null.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

void FakeBusService::on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer signal) {
  auto* s = static_cast<FakeBusSignal*>(signal);
  s->on_signal(sender ? sender : "", parameters);
}

void FakeBusService::serve(const std::string& address) {
  // Must come before connecting, registering and subscribing: GDBus delivers callbacks on the
  // context that is the thread's default at that moment.
  g_main_context_push_thread_default(context_);
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  std::vector<GDBusNodeInfo*> nodes;
  if (bus_) {
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    for (FakeBusObject& object : objects_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object.xml.c_str(), nullptr);
      if (!node) continue;
      nodes.push_back(node);
      // Only the first interface of the XML is exported, with the object's own address as user
      // data for the callbacks.
      g_dbus_connection_register_object(bus_, object.path.c_str(), node->interfaces[0], &vtable, &object, nullptr,
                                        nullptr);
    }
    // Subscribed from this thread, so the callbacks run on it.
    for (FakeBusSignal& signal : signals_)
      g_dbus_connection_signal_subscribe(bus_, nullptr, signal.interface.c_str(), signal.member.c_str(), nullptr,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &signal, nullptr);
    // The name is requested after the objects are registered, so a client that sees it appear
    // finds them answering. No reply, or a result other than 1, leaves `owns_name_` false.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owns_name_ = result == 1;
      g_variant_unref(reply);
    }
  }
  {
    // Taking the mutex also makes `bus_` and `owns_name_`, written above without it, visible to
    // the constructor's thread.
    std::lock_guard lock(mutex_);
    ready_ = true;
    changed_.notify_all();
  }
  // Runs without a connection too, until the destructor quits the loop.
  g_main_loop_run(loop_);
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  for (GDBusNodeInfo* node : nodes) g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context_);
}

}  // namespace wc::testing
