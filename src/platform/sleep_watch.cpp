#include "platform/sleep_watch.hpp"

#include "core/thread_names.hpp"
#include "platform/codes.hpp"
#include "platform/glib_handles.hpp"
#include "platform/logind_names.hpp"

namespace wc::platform {
namespace {

constexpr const char* kLogindName = logind::kName;
constexpr const char* kLogindPath = logind::kPath;
constexpr const char* kManagerInterface = logind::kManager;
constexpr int kSleepWatchCallTimeoutMs = 5000;

}  // namespace

struct SleepWatch::Impl {
  std::function<void()> on_resume;
  std::string address;

  BusConnection connection;
  guint subscription = 0;
  LoopThread loop;  // last: joined before the members it uses go

  void close() {
    if (subscription) g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
    connection.reset();
  }

  Status listen() {
    auto opened = connect_bus(G_BUS_TYPE_SYSTEM, address);
    if (!opened) return std::unexpected(opened.error());
    connection = std::move(*opened);
    // The bus matches the sender against the name's current owner, so no other client of
    // the system bus can fake a wake-up.
    subscription = g_dbus_connection_signal_subscribe(connection.get(), kLogindName, kManagerInterface,
                                                      "PrepareForSleep", kLogindPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this, nullptr);
    // The match rule goes out before this call; once the answer is back the bus applies it.
    ErrorSlot error;
    VariantPtr reply(g_dbus_connection_call_sync(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                 G_DBUS_CALL_FLAGS_NONE, kSleepWatchCallTimeoutMs, nullptr, error.out()));
    if (!reply) return fail(codes::kDesktopUnavailable, error.message());
    return {};
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going_to_sleep = TRUE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    auto* impl = static_cast<Impl*>(self);
    if (!going_to_sleep && impl->on_resume) impl->on_resume();
  }
};

Result<std::unique_ptr<SleepWatch>> SleepWatch::start(std::function<void()> on_resume, std::string bus_address) {
  auto impl = std::make_unique<Impl>();
  impl->on_resume = std::move(on_resume);
  impl->address = std::move(bus_address);
  Impl* raw = impl.get();
  Status status = impl->loop.start(thread_names::kSleepWatch, [raw] { return raw->listen(); }, [raw] { raw->close(); });
  if (!status) return std::unexpected(status.error());  // the thread has ended; the Impl joins it
  return std::unique_ptr<SleepWatch>(new SleepWatch(std::move(impl)));
}

SleepWatch::SleepWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SleepWatch::~SleepWatch() = default;

}  // namespace wc::platform
