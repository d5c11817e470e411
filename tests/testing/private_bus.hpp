#pragma once
// Message buses of a test's own, and fake desktop services answering on them, so that
// D-Bus clients are tested without the user's session.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wc::testing {

// A dbus-daemon of the test's own, configured in `folder`; gone with the object. The
// address is empty when no daemon could be started (the test should skip).
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& folder);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  GSubprocess* daemon_ = nullptr;
  std::string address_;
};

// One object a fake service exports: its introspection XML (one interface) and what
// answers it. `call` gets the method name and arguments and gives the reply tuple, or
// null for an empty reply; `property` gives a property's value, or null for none. Both
// run on the service's own thread.
struct FakeBusObject {
  std::string path;
  std::string xml;
  std::function<GVariant*(const std::string& method, GVariant* parameters)> call;
  std::function<GVariant*(const std::string& property)> property;
  // When set, answers calls instead of `call`; descriptors it appends to the list go out
  // with the reply.
  std::function<GVariant*(const std::string& method, GVariant* parameters, GUnixFDList* fds)> call_with_fds;
};

// A signal a fake service listens for, from any sender; `on_signal` gets the sender's
// unique name and the signal's arguments, on the service's own thread.
struct FakeBusSignal {
  std::string interface;
  std::string member;
  std::function<void(const std::string& sender, GVariant* parameters)> on_signal;
};

// Connects to the bus at `address`, exports `objects`, listens for `signals` and takes the
// well-known `name`, answering on a thread of its own until destroyed.
class FakeBusService {
 public:
  FakeBusService(const std::string& address, std::string name, std::vector<FakeBusObject> objects,
                 std::vector<FakeBusSignal> signals = {});
  ~FakeBusService();
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  bool owns_name() const { return owns_name_; }
  // The service's connection; tests may also call other peers through it.
  GDBusConnection* connection() const { return bus_; }

 private:
  void serve(const std::string& address);
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer object);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error, gpointer object);
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer signal);

  std::string name_;
  std::vector<FakeBusObject> objects_;
  std::vector<FakeBusSignal> signals_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool owns_name_ = false;
};

}  // namespace wc::testing
