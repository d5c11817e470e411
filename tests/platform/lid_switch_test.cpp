// The lid over a fake logind and UPower on a private bus: the lock's call, its descriptor
// closed on release, the lid and the supply read from UPower.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/lid_switch.hpp"
#include "testing/fake_system_bus_xml.hpp"
#include "testing/private_bus.hpp"
#include "testing/temp_root.hpp"

namespace wc::platform {
namespace {

constexpr const char* kUpowerDeviceXml = R"xml(<node><interface name="org.freedesktop.UPower.Device">
  <property name="Percentage" type="d" access="read"/>
</interface></node>)xml";

// True when the other end of the pipe has been closed everywhere.
bool lid_lock_closed(int read_end) {
  // `POLLHUP` comes only when no write end is left in any process. The wait of up to 5 seconds
  // leaves time for copies still held elsewhere to close.
  pollfd p{read_end, POLLIN, 0};
  return ::poll(&p, 1, 5000) == 1 && (p.revents & POLLHUP);
}

TEST(LidSwitchBus, LockHeldUntilReleasedAndUpowerRead) {
  wc::testing::TempRoot root;
  wc::testing::PrivateBus bus(root.path());
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  std::mutex mutex;
  std::vector<std::string> calls;
  int read_end = -1;
  wc::testing::FakeBusObject manager{"/org/freedesktop/login1", wc::testing::kFakeLogindXml, {}, {}};
  // Stands in for logind's answer to the lock request: it hands out the write end of a pipe as the
  // lock and keeps the read end, on which the test can see whether the lock is still held.
  manager.call_with_fds = [&](const std::string& method, GVariant* parameters, GUnixFDList* fds) -> GVariant* {
    // FALSE leaves out type annotations, so the text is the method name followed by the plain
    // argument tuple that the test compares. The string belongs to the caller and is freed below.
    gchar* printed = g_variant_print(parameters, FALSE);
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    std::lock_guard lock(mutex);
    calls.push_back(method + printed);
    g_free(printed);
    read_end = ends[0];
    // The list stores a duplicate, so the original write end has to be closed right after;
    // otherwise the pipe would never report a hang-up.
    gint index = g_unix_fd_list_append(fds, ends[1], nullptr);
    ::close(ends[1]);
    // An `h` value is an index into the descriptor list, not a descriptor number.
    return g_variant_new("(h)", index);
  };
  wc::testing::FakeBusService logind(bus.address(), "org.freedesktop.login1", {manager});
  // Answers true for these two properties and false for any other name.
  wc::testing::FakeBusObject upower{"/org/freedesktop/UPower", wc::testing::kFakeUpowerXml, {}, [](const std::string& name) {
                                      return g_variant_new_boolean(name == "LidIsPresent" || name == "OnBattery");
                                    }};
  wc::testing::FakeBusObject display{"/org/freedesktop/UPower/devices/DisplayDevice", kUpowerDeviceXml, {},
                                     [](const std::string&) { return g_variant_new_double(14.6); }};
  wc::testing::FakeBusService power(bus.address(), "org.freedesktop.UPower", {upower, display});
  // Both names must be taken before the lid is created, or its first calls would find no service.
  ASSERT_TRUE(logind.owns_name());
  ASSERT_TRUE(power.owns_name());
  ::setenv("WAVECASK_TEST_SYSTEM_BUS", bus.address().c_str(), 1);

  auto lid = system_lid_switch();
  EXPECT_TRUE(lid->present());
  EXPECT_FALSE(lid->managed()) << "no polkit on the bus: logind alone decides";
  LidPower supply = lid->power();
  EXPECT_TRUE(supply.on_battery);
  // 14.6 becomes 14: the fraction is cut off, not rounded up to 15.
  EXPECT_EQ(supply.percent, 14);

  ASSERT_TRUE(lid->hold("why"));
  EXPECT_TRUE(lid->hold("why")) << "a second hold keeps the one lock";
  {
    std::lock_guard lock(mutex);
    // Two holds, one call: the second hold succeeds without asking logind again.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], R"(Inhibit('handle-lid-switch', 'Wavecask Studio', 'why', 'block'))");
  }
  // With no wait, a result of 0 means neither data nor a hang-up, so a write end is still open
  // somewhere.
  pollfd p{read_end, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "held: the descriptor stays open";
  // There is no unlock call to logind; closing the descriptor is what ends the lock, and the pipe
  // shows it.
  lid->release();
  EXPECT_TRUE(lid_lock_closed(read_end));
  ::close(read_end);
  ::unsetenv("WAVECASK_TEST_SYSTEM_BUS");
}

// The argument types have to match the call the lid makes and the format strings used in the
// handler below.
constexpr const char* kPolkitXml = R"xml(<node><interface name="org.freedesktop.PolicyKit1.Authority">
  <method name="CheckAuthorization">
    <arg type="(sa{sv})" name="subject" direction="in"/>
    <arg type="s" name="action_id" direction="in"/>
    <arg type="a{ss}" name="details" direction="in"/>
    <arg type="u" name="flags" direction="in"/>
    <arg type="s" name="cancellation_id" direction="in"/>
    <arg type="(bba{ss})" name="result" direction="out"/>
  </method>
</interface></node>)xml";

// "managed": polkit, asked without a chance to ask the user, refuses the lid lock.
TEST(LidSwitchBus, ManagedWhenPolkitRefusesWithoutAsking) {
  wc::testing::TempRoot root;
  wc::testing::PrivateBus bus(root.path());
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  struct Case {
    bool authorized;
    bool challenge;
    bool managed;
  };
  // The fields are authorized, challenge and expected managed. A challenge means that polkit could
  // allow the action after asking the user; since nobody is asked, it counts as a refusal, so
  // managed is simply the opposite of authorized.
  for (const Case c : {Case{true, false, false}, Case{false, false, true}, Case{false, true, true}}) {
    std::mutex mutex;
    std::string action;
    // Starts at a value other than the expected 0, so the check below passes only if the call
    // really wrote it.
    guint32 flags = 99;
    wc::testing::FakeBusObject authority{
        "/org/freedesktop/PolicyKit1/Authority", kPolkitXml,
        [&](const std::string&, GVariant* parameters) -> GVariant* {
          std::lock_guard lock(mutex);
          const gchar* id = nullptr;
          // The null pointers skip the subject, the details and the cancellation id. `&s` lends a
          // pointer into `parameters`, so the id is copied into `action` while they are still
          // alive.
          g_variant_get(parameters, "(@(sa{sv})&s@a{ss}u&s)", nullptr, &id, nullptr, &flags, nullptr);
          action = id;
          GVariantBuilder details;
          g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
          // The outer parentheses are the reply's argument tuple and the inner ones the single
          // result struct. The builder adds an empty dictionary and is used up by this call.
          return g_variant_new("((bba{ss}))", c.authorized, c.challenge, &details);
        },
        {}};
    wc::testing::FakeBusService polkit(bus.address(), "org.freedesktop.PolicyKit1", {authority});
    ASSERT_TRUE(polkit.owns_name());
    ::setenv("WAVECASK_TEST_SYSTEM_BUS", bus.address().c_str(), 1);
    // A new lid for each case, so no answer can carry over from the one before.
    EXPECT_EQ(system_lid_switch()->managed(), c.managed) << c.authorized << c.challenge;
    std::lock_guard lock(mutex);
    EXPECT_EQ(action, "org.freedesktop.login1.inhibit-handle-lid-switch");
    EXPECT_EQ(flags, 0u) << "never asks the user";
  }
  ::unsetenv("WAVECASK_TEST_SYSTEM_BUS");
}

TEST(LidSwitchBus, NoBusUnderATestRootMeansNoLid) {
  wc::testing::TempRoot root;
  ::unsetenv("WAVECASK_TEST_SYSTEM_BUS");
  // Even with no bus to talk to, an object comes back; it reports no lid and refuses the hold, so
  // the caller uses it like any other.
  auto lid = system_lid_switch();
  EXPECT_FALSE(lid->present());
  EXPECT_FALSE(lid->hold("why"));
}

}  // namespace
}  // namespace wc::platform
