// The Avahi browser against a real avahi-daemon. The daemon runs only in a network and mount
// namespace of the test's own (loopback up, a private system bus, a tmpfs over its run
// folder): the test program runs itself once more inside `unshare -n -m`.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

#include "peer/discovery.hpp"
#include "testing/own_server.hpp"
#include "testing/temp_root.hpp"

extern char** environ;

namespace {

constexpr const char* kInsideVariable = "WAVECASK_PEER_NAMESPACE";

pid_t spawn_program(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Starts a server of the test's own and waits until `ready` holds; again while it dies of a
// signal first (testing/own_server.hpp). -1 when it does not come up.
pid_t start_server(const std::string& name, std::vector<std::string> argv, const std::function<bool()>& ready) {
  auto started = wc::testing::ServerStarts(name).start<pid_t>([&]() -> std::expected<pid_t, wc::testing::FailedStart> {
    pid_t pid = spawn_program(argv);
    if (pid <= 0) return std::unexpected(wc::testing::FailedStart{.text = name + " could not start"});
    // A guard against a hang, not a timed rule.
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return std::unexpected(wc::testing::FailedStart{.term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                                                        .text = name + " ended at start"});
      if (ready()) return pid;
      ::usleep(10'000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(wc::testing::FailedStart{.text = name + " did not answer"});
  });
  if (!started) ADD_FAILURE() << started.error();
  return started.value_or(-1);
}

void end_program(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

bool on_path(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Each "peer-devices" list as it comes, and a wait for one of them.
struct DeviceEvents {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> lists;
  // A guard against a hang, not a timed rule.
  bool wait_for(const std::string& list) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(20),
                            [&] { return std::find(lists.begin(), lists.end(), list) != lists.end(); });
  }
};

void run_inside_namespace() {
  wc::testing::TempRoot root;
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && mkdir -p /run/avahi-daemon && "
                        "mount -t tmpfs tmpfs /run/avahi-daemon"),
            0);
  const auto socket = root.path() / "system_bus";
  const auto config = root.path() / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\"><busconfig><type>system</type>"
                           "<listen>unix:path=" << socket.string() << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                           "</policy></busconfig>";
  pid_t bus = start_server("dbus-daemon", {"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()},
                           [&] { return std::filesystem::exists(socket); });
  ASSERT_GT(bus, 0);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);

  DeviceEvents events;
  wc::peer::Discovery discovery(wc::peer::make_avahi_browser, [&](const std::string& list) {
    std::lock_guard lock(events.mutex);
    events.lists.push_back(list);
    events.arrived.notify_all();
  });
  auto without_daemon = discovery.start();
  ASSERT_FALSE(without_daemon);
  EXPECT_EQ(without_daemon.error().text(), "PEER_BROWSE_FAILED: DISCOVERY_SERVICE_NOT_RUNNING");

  // Up once it has its name on the bus.
  pid_t daemon = start_server("avahi-daemon", {"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-s"}, [] {
    return std::system("gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                       "org.freedesktop.DBus.NameHasOwner org.freedesktop.Avahi 2>/dev/null | grep -q true") == 0;
  });
  pid_t publisher = -1;
  auto started = discovery.start();
  EXPECT_TRUE(started) << started.error().text();
  if (started) {
    publisher = spawn_program({"avahi-publish-service", "Living Room", "_wavecask._tcp", "53317"});
    EXPECT_TRUE(events.wait_for(R"([{"name":"Living Room","host":"127.0.0.1","port":53317}])"));
    end_program(publisher);
    EXPECT_TRUE(events.wait_for("[]"));
    discovery.stop();
  }
  end_program(daemon);
  end_program(bus);
}

}  // namespace

TEST(PeerAvahi, ReceiverAppearsAndLeavesInANamespace) {
  if (std::getenv(kInsideVariable)) {
    run_inside_namespace();
    return;
  }
  for (const char* program : {"unshare", "avahi-daemon", "avahi-publish-service", "dbus-daemon", "gdbus", "ip"})
    if (!on_path(program)) GTEST_SKIP() << program << " is not installed";
  if (std::system("unshare -n -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no namespaces for this user";
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string command = std::string(kInsideVariable) + "=1 unshare -n -m '" + self +
                        "' --gtest_filter=PeerAvahi.ReceiverAppearsAndLeavesInANamespace";
  EXPECT_EQ(std::system(command.c_str()), 0);
}
