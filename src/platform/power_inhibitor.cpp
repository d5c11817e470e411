/*
 * Blocks system sleep through one of two D-Bus services and adapts that to the keep-awake backend.
 * InhibitorBackend turns on and off into acquire and release; FirstAvailableInhibitor passes these
 * to the portal or to logind and remembers which one holds. Both acquire and release can be
 * repeated, because each class keeps a member that is set just while it holds. The calls are
 * synchronous and the classes do no locking, so one object must not be used from two threads at
 * once.
 */
#include "platform/power_inhibitor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <string>

#include "core/unique_fd.hpp"
#include "platform/glib_handles.hpp"
#include "platform/logind_names.hpp"

namespace wc::platform {
namespace {

constexpr int kPowerInhibitorCallTimeoutMs = 10'000;
constexpr guint32 kPortalInhibitSuspend = 4;

using Connection = BusConnection;

// Folds a connection failure into null plus a debug line, as acquire answers with a plain bool.
Connection open_bus(GBusType type) {
  auto connection = connect_bus(type);
  if (!connection) {
    spdlog::debug("power inhibitor: no bus: {}", connection.error().text());
    return nullptr;
  }
  return std::move(*connection);
}

// `connection_` doubles as the "held" flag: it is set together with `handle_` after the portal has
// granted the request. It has to stay open while sleep is blocked, since the inhibition ends with
// it.
class PortalInhibitor final : public PowerInhibitor {
 public:
  ~PortalInhibitor() override { release(); }

  bool acquire() override {
    if (connection_) return true;
    Connection connection = open_bus(G_BUS_TYPE_SESSION);
    if (!connection) return false;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "reason",
                          g_variant_new_string(std::string(kInhibitReason).c_str()));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Inhibit", "Inhibit",
        g_variant_new("(sua{sv})", "", kPortalInhibitSuspend, &options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kPowerInhibitorCallTimeoutMs, nullptr, &error);
    if (!reply) {
      spdlog::debug("power inhibitor: portal refused: {}", error->message);
      return false;
    }
    // "&o" borrows the object path from `reply`, which is freed on return, hence the copy into
    // `handle_`. Release needs that path to address its Close call.
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    handle_ = handle;
    connection_ = std::move(connection);
    return true;
  }

  void release() override {
    if (!connection_) return;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.portal.Desktop", handle_.c_str(),
        "org.freedesktop.portal.Request", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
        kPowerInhibitorCallTimeoutMs, nullptr, nullptr);
    // Closing the connection ends the inhibition too, should Close have failed.
    connection_.reset();
    handle_.clear();
  }

 private:
  Connection connection_;
  std::string handle_;
};

// The lock is the file descriptor alone, so the bus connection may go when acquire returns, and
// destroying `lock_` releases without a destructor here.
class LogindInhibitor final : public PowerInhibitor {
 public:
  bool acquire() override {
    if (lock_) return true;
    Connection connection = open_bus(G_BUS_TYPE_SYSTEM);
    if (!connection) return false;
    const std::string who(kInhibitWho);
    const std::string why(kInhibitReason);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GUnixFDList) fds = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection.get(), logind::kName, logind::kPath, logind::kManager, "Inhibit",
        g_variant_new("(ssss)", "sleep", who.c_str(), why.c_str(), "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kPowerInhibitorCallTimeoutMs, nullptr, &fds, nullptr,
        &error);
    if (!reply) {
      spdlog::debug("power inhibitor: logind refused: {}", error->message);
      return false;
    }
    // An "h" value is an index into the descriptor list sent beside the message, not a descriptor
    // itself.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    // g_unix_fd_list_get returns a duplicate that the caller must close. The list closes its own
    // copy on return, which leaves `lock_` with the one that keeps the lock. A reply without
    // descriptors leaves `fds` null and ends as -1.
    int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fd < 0) {
      spdlog::debug("power inhibitor: logind sent no lock");
      return false;
    }
    lock_ = UniqueFd(fd);
    return true;
  }

  void release() override { lock_.reset(); }

 private:
  UniqueFd lock_;
};

// `holder_` points into `choices_` and is null while nothing is held. Release goes to that one
// choice, and the next acquire starts again from the front, so a service that was missing earlier
// can be picked later.
class FirstAvailableInhibitor final : public PowerInhibitor {
 public:
  explicit FirstAvailableInhibitor(std::vector<std::unique_ptr<PowerInhibitor>> choices)
      : choices_(std::move(choices)) {}
  // Runs before the members are destroyed, so `holder_` still points to a live choice.
  ~FirstAvailableInhibitor() override { release(); }

  bool acquire() override {
    if (holder_) return true;
    for (auto& choice : choices_) {
      if (choice->acquire()) {
        holder_ = choice.get();
        return true;
      }
    }
    return false;
  }

  void release() override {
    if (!holder_) return;
    holder_->release();
    holder_ = nullptr;
  }

 private:
  std::vector<std::unique_ptr<PowerInhibitor>> choices_;
  PowerInhibitor* holder_ = nullptr;
};

// Needs a non-null inhibitor, as neither apply nor the destructor checks. Turning off answers true
// in every case, while turning on answers false when sleep couldn't be blocked.
class InhibitorBackend final : public wc::KeepAwakeBackend {
 public:
  explicit InhibitorBackend(std::unique_ptr<PowerInhibitor> inhibitor)
      : inhibitor_(std::move(inhibitor)) {}
  ~InhibitorBackend() override { inhibitor_->release(); }

  bool apply(bool keep_awake) override {
    if (keep_awake) return inhibitor_->acquire();
    inhibitor_->release();
    return true;
  }

 private:
  std::unique_ptr<PowerInhibitor> inhibitor_;
};

}  // namespace

std::unique_ptr<PowerInhibitor> portal_inhibitor() { return std::make_unique<PortalInhibitor>(); }

std::unique_ptr<PowerInhibitor> logind_inhibitor() { return std::make_unique<LogindInhibitor>(); }

std::unique_ptr<PowerInhibitor> first_available_inhibitor(
    std::vector<std::unique_ptr<PowerInhibitor>> choices) {
  return std::make_unique<FirstAvailableInhibitor>(std::move(choices));
}

std::unique_ptr<PowerInhibitor> system_power_inhibitor() {
  std::vector<std::unique_ptr<PowerInhibitor>> choices;
  // Order is preference: logind is asked when the portal's acquire has failed.
  choices.push_back(portal_inhibitor());
  choices.push_back(logind_inhibitor());
  return first_available_inhibitor(std::move(choices));
}

std::unique_ptr<wc::KeepAwakeBackend> keep_awake_backend(std::unique_ptr<PowerInhibitor> inhibitor) {
  return std::make_unique<InhibitorBackend>(std::move(inhibitor));
}

std::unique_ptr<wc::KeepAwakeBackend> system_keep_awake_backend() {
  return keep_awake_backend(system_power_inhibitor());
}

}  // namespace wc::platform
