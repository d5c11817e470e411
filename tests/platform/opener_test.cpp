// Handing paths to the desktop: the reveal rule with fake actions, detached starts, and the
// file manager call on a private message bus with a fake file manager.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/opener.hpp"
#include "testing/temp_root.hpp"

namespace wc::platform {
namespace {

namespace fs = std::filesystem;

struct Recorded {
  std::vector<std::string> actions;
  bool file_manager_answers = true;

  Desktop desktop() {
    return Desktop{
        .show_item =
            [this](const fs::path& p) -> Status {
          actions.push_back("show " + p.string());
          if (!file_manager_answers) return fail("DESKTOP_UNAVAILABLE");
          return {};
        },
        .open_folder =
            [this](const fs::path& p) -> Status {
          actions.push_back("open " + p.string());
          return {};
        },
    };
  }
};

TEST(RevealPath, SelectsFilesAndOpensTheParentOfEverythingElse) {
  wc::testing::TempRoot root;
  const fs::path dir = root.path() / "Music";
  const fs::path file = dir / "a b.mp3";
  wc::testing::write_file(file, "x");
  const std::string r = root.path().string();

  struct Case {
    fs::path path;
    bool file_manager_answers;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {file, true, {"show " + file.string()}},
      {file, false, {"show " + file.string(), "open " + dir.string()}},
      {dir, true, {"open " + r}},
      {dir.string() + "/", true, {"open " + r}},
      {dir / "gone.mp3", true, {"open " + dir.string()}},
      {"/", true, {}},
  };
  for (const auto& c : cases) {
    Recorded recorded;
    recorded.file_manager_answers = c.file_manager_answers;
    EXPECT_TRUE(reveal_path(c.path, recorded.desktop())) << c.path;
    EXPECT_EQ(recorded.actions, c.expected) << c.path;
  }

  Recorded recorded;
  auto relative = reveal_path("Music/a b.mp3", recorded.desktop());
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().code, "INVALID_PATH");
  EXPECT_TRUE(recorded.actions.empty());
}

TEST(StartDetached, StartsTheFirstProgramThatExists) {
  const std::vector<std::vector<std::string>> candidates = {
      {"/nonexistent/wavecask-no-such-program"}, {}, {"true", "ignored"}, {"false"}};
  auto started = start_detached(candidates);
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, 2u);

  const std::vector<std::vector<std::string>> none = {{"/nonexistent/wavecask-no-such-program"}};
  auto failed = start_detached(none);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "LAUNCH_FAILED");
}

// A message bus of the test's own.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& folder) {
    fs::path config = folder / "bus.conf";
    wc::testing::write_file(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig><type>session</type><listen>unix:tmpdir=" +
                                        folder.string() +
                                        "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                        "<allow own=\"*\"/></policy></busconfig>\n");
    std::string config_arg = "--config-file=" + config.string();
    const gchar* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr};
    daemon_ = g_subprocess_newv(
        argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), nullptr);
    if (!daemon_) return;
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    if (line) address_ = line;
    g_free(line);
    g_object_unref(lines);
  }
  ~PrivateBus() {
    if (!daemon_) return;
    g_subprocess_force_exit(daemon_);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
  }
  const std::string& address() const { return address_; }

 private:
  GSubprocess* daemon_ = nullptr;
  std::string address_;
};

// Owns org.freedesktop.FileManager1 on the bus and records the ShowItems calls it gets.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owns_name() const { return owns_name_; }

  // A guard against a lost call, not a timed rule.
  std::vector<std::string> wait_for_uris() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !uris_.empty(); });
    return uris_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (std::string_view(method) == "ShowItems") {
      gchar** uris = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(parameters, "(^as&s)", &uris, &startup);
      std::lock_guard lock(self->mutex_);
      for (gchar** u = uris; *u; ++u) self->uris_.push_back(*u);
      self->uris_.push_back(std::string("startup=") + startup);
      g_strfreev(uris);
      self->changed_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startupId' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    if (bus) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owns_name_ = result == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
      changed_.notify_all();
    }
    g_main_loop_run(loop_);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool owns_name_ = false;
  std::vector<std::string> uris_;
};

TEST(ShowItem, AsksTheFileManagerOnTheBusToSelectTheFile) {
  wc::testing::TempRoot root;
  PrivateBus bus(root.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";

  const fs::path file = root.path() / "Radio" / "a b#1.mp3";
  wc::testing::write_file(file, "x");
  auto nobody = show_item(file, bus.address());
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().code, "DESKTOP_UNAVAILABLE");

  FakeFileManager file_manager(bus.address());
  ASSERT_TRUE(file_manager.owns_name());
  ASSERT_TRUE(show_item(file, bus.address()));
  const std::string expected = "file://" + root.path().string() + "/Radio/a%20b%231.mp3";
  EXPECT_EQ(file_manager.wait_for_uris(), (std::vector<std::string>{expected, "startup="}));
}

}  // namespace
}  // namespace wc::platform
