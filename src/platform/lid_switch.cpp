/*
 * Answers questions about the laptop lid and its power supply and holds logind's lock on the lid
 * switch. Each question opens its own system bus connection and closes it on return; UPower is
 * asked first, and the machine's files are read only when it gives no answer and no test root is
 * set. The one thing kept between calls is the lock's file descriptor, which hold fills and
 * release closes.
 */
#include "platform/lid_switch.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/unique_fd.hpp"
#include "platform/glib_handles.hpp"
#include "platform/logind_names.hpp"

namespace wc::platform {
namespace {

namespace fs = std::filesystem;

// Milliseconds for one call. The calls block, and a timeout looks the same as a missing service:
// no reply.
constexpr int kLidSwitchCallTimeoutMs = 10'000;
constexpr const char* kUpower = "org.freedesktop.UPower";
constexpr const char* kUpowerPath = "/org/freedesktop/UPower";
constexpr const char* kDisplayDevice = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr const char* kLidAction = "org.freedesktop.login1.inhibit-handle-lid-switch";

// Being set is enough, even to an empty value.
bool under_test_root() { return std::getenv("WAVECASK_TEST_ROOT") != nullptr; }

// The system bus, or under a test root only the test's own bus; null when unreachable.
BusConnection system_bus() {
  std::string address;
  if (under_test_root()) {
    const char* test_bus = std::getenv("WAVECASK_TEST_SYSTEM_BUS");
    // An empty address would make connect_bus look up the machine's real system bus, so it has to
    // stop here.
    if (!test_bus || !*test_bus) return nullptr;
    address = test_bus;
  }
  auto bus = connect_bus(G_BUS_TYPE_SYSTEM, address);
  if (!bus) return nullptr;
  return std::move(*bus);
}

// One property by org.freedesktop.DBus.Properties.Get; null when not answered.
GVariant* get_property(GDBusConnection* bus, const char* path, const char* interface, const char* name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, kUpower, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kLidSwitchCallTimeoutMs, nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // Unpacking "v" gives a new reference, which the caller must drop; the callers do so through
  // g_autoptr.
  g_variant_get(reply, "(v)", &value);
  return value;
}

// None means no answer or a value of another type, which callers keep apart from a plain false:
// only none sends them to the files.
std::optional<bool> upower_bool(GDBusConnection* bus, const char* name) {
  g_autoptr(GVariant) value = get_property(bus, kUpowerPath, kUpower, name);
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value) != FALSE;
}

// Gives an empty string when the file is missing or unreadable, so callers need no separate check.
std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// With the error code passed, a missing directory gives an empty range instead of an exception,
// and the answer is false.
bool proc_lid_present() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/acpi/button/lid", error))
    if (fs::exists(entry.path() / "state", error)) return true;
  return false;
}

// Joins all supplies into one answer: one mains supply online is enough to be off battery, and the
// first battery with a readable charge gives the percentage. With Mains online "0" and a Battery
// capacity of "57" the result is on battery, 57 percent.
LidPower sysfs_power() {
  LidPower power;
  bool mains_seen = false, mains_online = false;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/sys/class/power_supply", error)) {
    const std::string type = first_line(entry.path() / "type");
    if (type == "Mains") {
      mains_seen = true;
      mains_online = mains_online || first_line(entry.path() / "online") == "1";
    } else if (type == "Battery" && !power.percent) {
      // std::stoi throws on an empty or non-numeric line; percent then stays unset and the next
      // battery is tried.
      try {
        power.percent = std::stoi(first_line(entry.path() / "capacity"));
      } catch (const std::exception&) {
      }
    }
  }
  // A machine that lists no mains supply at all, such as many desktops, counts as not on battery.
  power.on_battery = mains_seen && !mains_online;
  return power;
}

class SystemLidSwitch final : public LidSwitch {
 public:
  ~SystemLidSwitch() override { release(); }

  // An answer from UPower is final, also when it is false; the /proc check only stands in for a
  // missing answer.
  bool present() override {
    if (BusConnection bus = system_bus())
      if (auto lid = upower_bool(bus.get(), "LidIsPresent")) return *lid;
    return !under_test_root() && proc_lid_present();
  }

  bool managed() override {
    BusConnection bus = system_bus();
    if (!bus) return false;
    GVariantBuilder subject;
    g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&subject, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(getpid())));
    g_variant_builder_add(&subject, "{sv}", "start-time", g_variant_new_uint64(0));
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    // Flags 0 let polkit show no dialog. An action that would need a password therefore comes back
    // as not authorized, and that counts as managed as well.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
        "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization",
        g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &subject, kLidAction, &details, 0u, ""),
        G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, kLidSwitchCallTimeoutMs, nullptr, nullptr);
    // No polkit to ask: logind decides alone, and the lock shows whether it agrees.
    if (!reply) return false;
    gboolean authorized = FALSE, challenge = FALSE;
    g_variant_get(reply, "((bb@a{ss}))", &authorized, &challenge, nullptr);
    return authorized == FALSE;
  }

  // Once OnBattery is answered the files are not consulted, even if the percentage is missing;
  // percent then stays empty. The fraction is cut off, so 79.9 becomes 79.
  LidPower power() override {
    if (BusConnection bus = system_bus()) {
      if (auto on_battery = upower_bool(bus.get(), "OnBattery")) {
        LidPower power;
        power.on_battery = *on_battery;
        g_autoptr(GVariant) percent =
            get_property(bus.get(), kDisplayDevice, "org.freedesktop.UPower.Device", "Percentage");
        if (percent && g_variant_is_of_type(percent, G_VARIANT_TYPE_DOUBLE))
          power.percent = static_cast<int>(g_variant_get_double(percent));
        return power;
      }
    }
    return under_test_root() ? LidPower{} : sysfs_power();
  }

  bool hold(const std::string& why) override {
    // A second call keeps the first lock, and with it the first reason; the new text is not sent.
    if (lock_) return true;
    BusConnection bus = system_bus();
    if (!bus) return false;
    g_autoptr(GError) error = nullptr;
    g_autoptr(GUnixFDList) fds = nullptr;
    // The reply body carries only an index; the descriptor itself travels beside it in the fd
    // list.
    g_autoptr(GVariant) reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus.get(), logind::kName, logind::kPath, logind::kManager, "Inhibit",
        g_variant_new("(ssss)", "handle-lid-switch", "Wavecask Studio", why.c_str(), "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kLidSwitchCallTimeoutMs, nullptr, &fds, nullptr, &error);
    if (!reply) {
      spdlog::warn("lid: logind refused the lock: {}", error ? error->message : "no answer");
      return false;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    // The list hands out a duplicate and closes its own copy when freed, so the duplicate alone
    // keeps the lock. It does not depend on the bus connection, which closes on return.
    int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fd < 0) return false;
    lock_ = UniqueFd(fd);
    return true;
  }

  // Closing the descriptor is what ends the lock; no bus call is needed.
  void release() override { lock_.reset(); }

 private:
  UniqueFd lock_;
};

}  // namespace

std::unique_ptr<LidSwitch> system_lid_switch() { return std::make_unique<SystemLidSwitch>(); }

}  // namespace wc::platform
