/*
 * Checks that a power inhibitor is acquired, held and given back, first with logging fakes and
 * then over a private bus that plays the desktop portal and logind. The fixture points both the
 * session and the system bus address at that bus, and a test picks the services present by calling
 * serve_portal() or serve_logind() before it acquires. Service calls are answered on a loop thread
 * while the test thread waits in acquire() or release(), so the call log and the registrations are
 * shared under a mutex.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <fmt/format.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <thread>

#include "platform/glib_handles.hpp"
#include "platform/power_inhibitor.hpp"
#include "testing/fake_power_inhibitor.hpp"
#include "testing/private_bus.hpp"
#include "testing/temp_root.hpp"

namespace {

using wc::platform::FakeInhibitorLog;
using wc::platform::FakePowerInhibitor;

// Copies the list under the log's own lock, so the caller can compare it without holding the lock.
std::vector<std::string> calls(FakeInhibitorLog& log) {
  std::lock_guard lock(log.mutex);
  return log.calls;
}

TEST(FirstAvailableInhibitor, HoldsWithTheFirstThatGrants) {
  auto portal = std::make_shared<FakeInhibitorLog>();
  auto logind = std::make_shared<FakeInhibitorLog>();
  portal->grant = false;
  std::vector<std::unique_ptr<wc::platform::PowerInhibitor>> choices;
  choices.push_back(std::make_unique<FakePowerInhibitor>(portal));
  choices.push_back(std::make_unique<FakePowerInhibitor>(logind));
  auto inhibitor = wc::platform::first_available_inhibitor(std::move(choices));

  EXPECT_TRUE(inhibitor->acquire());
  EXPECT_TRUE(inhibitor->acquire());  // already held: nothing asked again
  inhibitor->release();
  inhibitor->release();
  // Two acquires and two releases reach logind as one of each, because the repeats change nothing.
  // The portal refused, so it is asked once and gets no release.
  EXPECT_EQ(calls(*portal), std::vector<std::string>{"acquire"});
  EXPECT_EQ(calls(*logind), (std::vector<std::string>{"acquire", "release"}));

  portal->grant = true;  // the portal came up: preferred again
  EXPECT_TRUE(inhibitor->acquire());
  // A new acquire starts again from the front of the list, not from the inhibitor that granted
  // last time.
  EXPECT_TRUE(portal->held);
  EXPECT_FALSE(logind->held);
}

TEST(FirstAvailableInhibitor, NoneGrantingMeansNoGuard) {
  auto only = std::make_shared<FakeInhibitorLog>();
  only->grant = false;
  std::vector<std::unique_ptr<wc::platform::PowerInhibitor>> choices;
  choices.push_back(std::make_unique<FakePowerInhibitor>(only));
  auto inhibitor = wc::platform::first_available_inhibitor(std::move(choices));
  EXPECT_FALSE(inhibitor->acquire());
  inhibitor->release();
  // The release after a refused acquire isn't passed on, since nothing was held.
  EXPECT_EQ(calls(*only), std::vector<std::string>{"acquire"});
}

TEST(KeepAwakeBackend, SwitchesTheInhibitorAndReleasesWhenDropped) {
  auto log = std::make_shared<FakeInhibitorLog>();
  auto backend = wc::platform::keep_awake_backend(std::make_unique<FakePowerInhibitor>(log));
  EXPECT_TRUE(backend->apply(true));
  EXPECT_TRUE(log->held);
  EXPECT_TRUE(backend->apply(false));
  EXPECT_FALSE(log->held);
  log->grant = false;
  EXPECT_FALSE(backend->apply(true));  // refused: the thread keeps its state and retries
  log->grant = true;
  EXPECT_TRUE(backend->apply(true));
  // Dropping the backend while it holds must release first and then destroy the inhibitor it owns.
  // The log is shared, so it can still be read afterwards.
  backend.reset();
  EXPECT_FALSE(log->held);
  EXPECT_TRUE(log->destroyed);
}

// A private message bus standing in for both the session and the system bus, with
// optional fake portal and logind services answering on it.
class FakeDesktopBus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_.emplace(root_.path());
    // TearDown runs even after a skip; service_ is still null then, which tells it that there is
    // nothing to stop.
    if (bus_->address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    const char* address = bus_->address().c_str();
    // Set before the loop thread starts, because changing the environment while another thread
    // reads it is a data race.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address, TRUE);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address, TRUE);

    // The services answer on the default context, which nothing else here iterates.
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_autoptr(GError) error = nullptr;
    // A connection of the fixture's own, so TearDown can close it without touching a shared one.
    // The message bus flag makes it register with the bus, which it needs before it can request
    // names.
    service_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(service_) << error->message;
    loop_thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }

  void TearDown() override {
    if (!service_) return;
    // Not g_main_loop_quit: a quick test may end before the loop thread runs the loop.
    wc::platform::quit_loop(loop_);
    // After the join no on_call can be running, so the registrations and the connection can be
    // taken apart without the mutex.
    loop_thread_.join();
    for (guint id : registrations_) g_dbus_connection_unregister_object(service_, id);
    g_dbus_connection_close_sync(service_, nullptr, nullptr);
    g_object_unref(service_);
    g_main_loop_unref(loop_);
    if (lock_read_end_ >= 0) close(lock_read_end_);
    g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  void own_name(const char* name) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        service_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_TRUE(reply) << error->message;
  }

  // Exports one interface whose method calls land in on_call on the loop thread.
  void export_object(const char* path, const char* xml) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(xml, &error);
    ASSERT_TRUE(node) << error->message;
    static const GDBusInterfaceVTable vtable = {&FakeDesktopBus::on_call, nullptr, nullptr, {}};
    // Calls are delivered in the main context that is the thread's default at registration. Here
    // that is the global default context, which loop_ runs, so on_call runs on the loop thread
    // even for objects exported by the test thread.
    guint id = g_dbus_connection_register_object(service_, path, node->interfaces[0], &vtable,
                                                 this, nullptr, &error);
    ASSERT_NE(id, 0u) << error->message;
    // Both threads come through here: the test thread from the serve functions, the loop thread
    // when on_call exports a request object.
    std::lock_guard lock(mutex_);
    registrations_.push_back(id);
  }

  void serve_portal() {
    own_name("org.freedesktop.portal.Desktop");
    export_object("/org/freedesktop/portal/desktop", R"(<node>
      <interface name="org.freedesktop.portal.Inhibit">
        <method name="Inhibit">
          <arg type="s" direction="in"/><arg type="u" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
        </method>
      </interface></node>)");
  }

  void serve_logind() {
    own_name("org.freedesktop.login1");
    export_object("/org/freedesktop/login1", R"(<node>
      <interface name="org.freedesktop.login1.Manager">
        <method name="Inhibit">
          <arg type="s" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/>
          <arg type="h" direction="out"/>
        </method>
      </interface></node>)");
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self_pointer) {
    auto* self = static_cast<FakeDesktopBus*>(self_pointer);
    // Portal and logind both name their method "Inhibit", so only the interface and method
    // together tell the calls apart.
    std::string name = std::string(interface) + "." + method;
    if (name == "org.freedesktop.portal.Inhibit.Inhibit") {
      const gchar* window = nullptr;
      guint32 flags = 0;
      g_autoptr(GVariant) options = nullptr;
      // "&s" borrows from parameters, while "@a{sv}" returns a new reference, which g_autoptr
      // drops.
      g_variant_get(parameters, "(&su@a{sv})", &window, &flags, &options);
      const gchar* reason = "";
      g_variant_lookup(options, "reason", "&s", &reason);
      {
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back(fmt::format("portal inhibit '{}' {} '{}'", window, flags, reason));
      }
      // The request object is exported before its path is returned, so a Close sent at once finds
      // it. The lock is released beforehand because export_object takes the same mutex, which
      // isn't recursive.
      constexpr const char* kRequest = "/org/freedesktop/portal/desktop/request/1_1/t";
      self->export_object(kRequest, R"(<node>
        <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
        </node>)");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kRequest));
    } else if (name == "org.freedesktop.portal.Request.Close") {
      {
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back("portal close");
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "org.freedesktop.login1.Manager.Inhibit") {
      const gchar *what, *who, *why, *mode;
      g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
      int pipe_ends[2];
      if (pipe(pipe_ends) != 0) std::abort();
      g_autoptr(GUnixFDList) fds = g_unix_fd_list_new();
      // The list keeps a duplicate of the write end, so the original is closed right away. A copy
      // left open here would stop the read end from ever reporting end of file.
      gint index = g_unix_fd_list_append(fds, pipe_ends[1], nullptr);
      close(pipe_ends[1]);
      {
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back(fmt::format("logind inhibit '{}' '{}' '{}' '{}'", what, who, why, mode));
        self->lock_read_end_ = pipe_ends[0];
      }
      // The "h" value is an index into the descriptor list sent with the reply, not a descriptor
      // number.
      g_dbus_method_invocation_return_value_with_unix_fd_list(
          invocation, g_variant_new("(h)", index), fds);
    } else {
      // An unknown call is answered too, or its caller would wait until its timeout.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "");
    }
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // True once every copy of logind's lock descriptor has been closed.
  bool logind_lock_closed(int timeout_ms) {
    // Nothing is written to the pipe, so while a write end is open poll() times out and the lock
    // counts as held. Once the last one closes, poll() reports a hang-up, even though only POLLIN
    // was asked for, and read() returns 0 for end of file.
    pollfd p{lock_read_end_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char byte;
    return read(lock_read_end_, &byte, 1) == 0;
  }

  wc::testing::TempRoot root_;
  std::optional<wc::testing::PrivateBus> bus_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* service_ = nullptr;
  std::thread loop_thread_;
  std::mutex mutex_;
  std::vector<guint> registrations_;
  std::vector<std::string> calls_;
  // Stays at -1 until logind has been asked, so TearDown knows whether there is a descriptor to
  // close.
  int lock_read_end_ = -1;
};

const std::string kReason = "Wavecask Studio: radio recording in progress or scheduled";

TEST_F(FakeDesktopBus, PortalIsPreferredAndClosedOnRelease) {
  serve_portal();
  serve_logind();
  auto inhibitor = wc::platform::system_power_inhibitor();
  ASSERT_TRUE(inhibitor->acquire());
  // Both services are on the bus, yet the log holds a single entry: logind isn't asked once the
  // portal has granted.
  EXPECT_EQ(calls(), std::vector<std::string>{"portal inhibit '' 4 '" + kReason + "'"});
  inhibitor->release();
  // The log is read straight after release(), so the Close call must have been handled by the time
  // release() returns.
  EXPECT_EQ(calls().back(), "portal close");
}

TEST_F(FakeDesktopBus, LogindLockIsHeldUntilRelease) {
  serve_logind();  // no portal on the bus
  auto inhibitor = wc::platform::system_power_inhibitor();
  ASSERT_TRUE(inhibitor->acquire());
  EXPECT_EQ(calls(), std::vector<std::string>{"logind inhibit 'sleep' 'Wavecask Studio' '" +
                                              kReason + "' 'block'"});
  // A timeout of 0 looks once without waiting. After the release up to 5000 ms are allowed, since
  // copies of the descriptor may be closed slightly later on another thread.
  EXPECT_FALSE(logind_lock_closed(0));
  inhibitor->release();
  EXPECT_TRUE(logind_lock_closed(5000));
}

TEST_F(FakeDesktopBus, NothingToAskMeansNoGuard) {
  auto inhibitor = wc::platform::system_power_inhibitor();
  // The bus answers but neither service is on it, so acquire() must report failure, and the
  // release that follows must cope with nothing being held.
  EXPECT_FALSE(inhibitor->acquire());
  inhibitor->release();
}

}  // namespace
