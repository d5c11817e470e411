/*
 * Sends notifications over D-Bus through one replaceable, process-wide notifier. show_notification
 * takes a shared reference from a mutex-guarded slot, filling an empty slot with a session-bus
 * notifier, and calls show on it. The bus notifier connects, escapes the body and waits for the
 * server's reply, so the calling thread blocks meanwhile.
 */
#include "platform/notifications.hpp"

#include <mutex>

#include "platform/codes.hpp"
#include "platform/glib_handles.hpp"

namespace wc::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "Wavecask Studio";
constexpr int kNotificationsCallTimeoutMs = 5000;

class BusNotifier final : public Notifier {
 public:
  explicit BusNotifier(std::string address) : address_(std::move(address)) {}

  // A connection per notification: they are rare, and a desktop session that restarted its
  // bus in between is found again.
  Status show(const Notification& notification) override {
    auto bus = connect_bus(G_BUS_TYPE_SESSION, address_);
    if (!bus) return std::unexpected(bus.error());
    const auto body = escape_notification_markup(notification.body);
    ErrorSlot error;
    // The 0 means that no earlier notification is replaced, and the -1 leaves the display time to
    // the server.
    VariantPtr reply(g_dbus_connection_call_sync(
        bus->get(), kService, kNotificationsPath, kService, "Notify",
        g_variant_new("(susss@as@a{sv}i)", kAppName, 0u, "wavecask", notification.title.c_str(), body.c_str(),
                      g_variant_new_strv(nullptr, 0), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotificationsCallTimeoutMs, nullptr, error.out()));
    if (!reply) return fail(codes::kDesktopUnavailable, error.message());
    return {};
  }

 private:
  std::string address_;
};

struct NotifierSlot {
  std::mutex mutex;
  std::shared_ptr<Notifier> notifier;
};

NotifierSlot& slot() {
  // Never deleted, so the slot still works for code that runs during static destruction.
  static auto* s = new NotifierSlot();
  return *s;
}

}  // namespace

std::unique_ptr<Notifier> bus_notifier(std::string bus_address) {
  return std::make_unique<BusNotifier>(std::move(bus_address));
}

void set_notifier(std::shared_ptr<Notifier> notifier) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.notifier = std::move(notifier);
}

Status show_notification(std::string_view title, std::string_view body) {
  std::shared_ptr<Notifier> notifier;
  {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    // Building the default just stores an address, so it is cheap under the lock. After
    // set_notifier(nullptr) the default is built again here.
    if (!s.notifier) s.notifier = bus_notifier();
    notifier = s.notifier;
  }
  // Outside the lock, so a slow bus doesn't hold up set_notifier; the local reference keeps a
  // notifier alive that is replaced meanwhile.
  return notifier->show(Notification{std::string(title), std::string(body)});
}

std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass, so an added "&" isn't escaped again: "a<b&" becomes "a&lt;b&amp;".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace wc::platform
