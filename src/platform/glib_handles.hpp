#pragma once
// Owners for the GLib and GIO handles the platform layer uses, private message-bus
// connections and loop control. Platform sources (and their tests) include this; nothing
// above them sees a GLib type.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.hpp"

namespace wc::platform {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using CharsPtr = std::unique_ptr<gchar, GFree>;

// Reads and clears a GError out-parameter.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  GError** out() { return &raw_; }
  std::string message() {
    ErrorPtr owned(raw_);
    raw_ = nullptr;
    return owned ? owned->message : "unknown error";
  }

 private:
  GError* raw_ = nullptr;
};

// A connection of our own: whatever it holds on the bus (names, objects, inhibitions)
// ends with it.
struct BusConnectionCloser {
  void operator()(GDBusConnection* connection) const {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
};
using BusConnection = std::unique_ptr<GDBusConnection, BusConnectionCloser>;

// Opens a private connection to the bus at `address`, or, when it is empty, to the bus of
// `type`. An "autolaunch:" session address is refused: it would start a bus of our own,
// where no desktop service lives. Fails with "DESKTOP_UNAVAILABLE".
Result<BusConnection> connect_bus(GBusType type, const std::string& address = {});

// Takes the well-known `name` on `connection` without queueing behind another owner. Fails
// with "DESKTOP_UNAVAILABLE" when the bus refuses or the name is taken.
Status own_bus_name(GDBusConnection* connection, const std::string& name);

// A thread of its own running a GLib loop on a context of its own, so that a bus client
// answers and listens without any other loop. `start` runs `open` on that thread, with the
// context as its default, and waits for it: when it fails the thread ends and the error is
// returned. `close` runs on the thread once the loop has ended (also after a failed open).
// Declare it after everything `open` and `close` use, so that it is joined first.
class LoopThread {
 public:
  LoopThread();
  ~LoopThread();  // ends the loop and joins
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  Status start(std::string_view thread_name, std::function<Status()> open, std::function<void()> close);

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// Asks `loop` to end from any thread. Through a source on its context, so that a stop
// asked before the loop runs is not lost (g_main_loop_quit then would be).
void quit_loop(GMainLoop* loop);

}  // namespace wc::platform
