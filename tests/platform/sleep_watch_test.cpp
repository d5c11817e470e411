// The wake-up watch on a private bus with a fake logind announcing sleep and resume.
#include <gtest/gtest.h>

#include "platform/glib_handles.hpp"
#include "platform/sleep_watch.hpp"
#include "testing/inbox.hpp"
#include "testing/private_bus.hpp"
#include "testing/temp_root.hpp"

namespace wc::platform {
namespace {

// Introspection data the fake service exports. The one boolean tells the two halves of a sleep
// apart: true before going to sleep, false after waking up.
constexpr const char* kManagerXml = R"xml(<node><interface name="org.freedesktop.login1.Manager">
  <signal name="PrepareForSleep"><arg type="b"/></signal>
</interface></node>)xml";

// A null destination makes the signal a broadcast. The synchronous flush puts the message on the
// wire before the helper returns. ASSERT_TRUE needs a function returning void, and on failure it
// leaves this helper but not the calling test.
void announce(GDBusConnection* from, bool going_to_sleep) {
  ASSERT_TRUE(g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                            "PrepareForSleep", g_variant_new("(b)", going_to_sleep), nullptr));
  g_dbus_connection_flush_sync(from, nullptr, nullptr);
}

class SleepWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  }

  // Declared before the bus, which takes its path in the initializer below. Destruction runs in
  // reverse, so the bus goes before its folder does.
  wc::testing::TempRoot root_;
  wc::testing::PrivateBus bus_{root_.path()};
  wc::testing::Inbox resumes_;
};

TEST_F(SleepWatchTest, CallsBackOnEveryWakeUpFromLogindOnly) {
  wc::testing::FakeBusService logind(bus_.address(), "org.freedesktop.login1",
                                     {{.path = "/org/freedesktop/login1", .xml = kManagerXml}});
  ASSERT_TRUE(logind.owns_name());
  int count = 0;
  auto watch = SleepWatch::start([&] { resumes_.put("resume " + std::to_string(++count)); }, bus_.address());
  ASSERT_TRUE(watch) << watch.error().text();

  announce(logind.connection(), true);  // going to sleep: nothing
  announce(logind.connection(), false);
  EXPECT_EQ(resumes_.take(), "resume 1");

  // Another client of the bus sending the same signal is not logind.
  auto impostor = connect_bus(G_BUS_TYPE_SYSTEM, bus_.address());
  ASSERT_TRUE(impostor);
  announce(impostor->get(), false);

  // This also checks the impostor: had its signal counted, the genuine wake-up here would be
  // number 3 and leave one entry more than the single take removes.
  announce(logind.connection(), true);
  announce(logind.connection(), false);
  EXPECT_EQ(resumes_.take(), "resume 2");
  watch->reset();  // stops listening; later announcements reach no one
  announce(logind.connection(), false);
  EXPECT_EQ(resumes_.size(), 0u);
}

// Nobody owns the logind name on this bus, yet starting the watch must succeed.
TEST_F(SleepWatchTest, ABusWithoutLogindIsNoFailure) {
  auto watch = SleepWatch::start([&] { resumes_.put("resume"); }, bus_.address());
  EXPECT_TRUE(watch);
}

TEST(SleepWatch, AnUnreachableBusFails) {
  wc::testing::TempRoot root;
  auto watch = SleepWatch::start([] {}, "unix:path=" + (root.path() / "no-bus").string());
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error().code, "DESKTOP_UNAVAILABLE");
}

}  // namespace
}  // namespace wc::platform
