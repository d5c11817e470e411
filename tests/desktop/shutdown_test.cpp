// The sleep timer's shutdown through the dispatcher: recordings stopped and waited for on the
// test's clock, then logind (a fake on a private bus) asked to power off in 60 s.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "testing/app/harness.hpp"
#include "platform/logind_shutdown.hpp"
#include "testing/private_bus.hpp"
#include "testing/temp_root.hpp"

using namespace std::chrono_literals;

namespace wc::desktop {
namespace {

constexpr const char* kLogindXml = R"xml(<node><interface name="org.freedesktop.login1.Manager">
  <method name="SetWallMessage"><arg type="s" direction="in"/><arg type="b" direction="in"/></method>
  <method name="ScheduleShutdown"><arg type="s" direction="in"/><arg type="t" direction="in"/></method>
</interface></node>)xml";

// One request as the fake logind saw it: the method name directly followed by its printed
// arguments, and the test clock's time on arrival.
struct Call {
  std::string text;
  Clock::WallTime when;
};

TEST(SystemShutdown, WaitsForTheRecordingsThenSchedulesThePoweroff) {
  struct Case {
    std::optional<std::chrono::milliseconds> recording_ends;  // none: never
    std::chrono::milliseconds expected;
  };
  // The power-off is requested 3 s after the recordings have ended: 0 + 3 and 2 + 3. A recording
  // that does not end is waited for no longer than 30 s, which gives 33.
  const Case cases[] = {{0ms, 3s}, {2s, 5s}, {std::nullopt, 33s}};
  for (const auto& c : cases) {
    wc::testing::TempRoot root;
    wc::testing::PrivateBus bus(root.path());
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    ManualClock clock;
    // Guards calls, which the bus handler fills while the test's loop reads its size.
    std::mutex mutex;
    std::vector<Call> calls;
    wc::testing::FakeBusService logind(
        bus.address(), "org.freedesktop.login1",
        {wc::testing::FakeBusObject{"/org/freedesktop/login1", kLogindXml,
                                    [&](const std::string& method, GVariant* parameters) -> GVariant* {
                                      // FALSE leaves out type annotations, so the time prints as a
                                      // bare number. The text is newly allocated and has to be
                                      // released with g_free.
                                      gchar* printed = g_variant_print(parameters, FALSE);
                                      std::lock_guard lock(mutex);
                                      calls.push_back({method + printed, clock.now()});
                                      g_free(printed);
                                      return nullptr;
                                    },
                                    {}}});
    ASSERT_TRUE(logind.owns_name());
    ::setenv("WAVECASK_TEST_SYSTEM_BUS", bus.address().c_str(), 1);

    auto start = clock.steady_now();
    std::atomic<bool> stopped{false};
    auto services = app::testing::fake_services();
    services.desktop.clock = &clock;
    services.desktop.stop_recordings = [&] { stopped = true; };
    services.desktop.recordings_running = [&] {
      return !c.recording_ends || clock.steady_now() - start < *c.recording_ends;
    };
    services.desktop.power_off = [](Clock::WallTime at) {
      return platform::schedule_poweroff(at, "Wavecask Studio: Sleep timer");
    };
    app::testing::Harness harness(std::move(services));
    // Sent without waiting: the command sleeps on the manual clock, and this thread is the one
    // that must move it.
    auto answer = harness.send("system_shutdown", nlohmann::json::object());
    auto called = [&] {
      std::lock_guard lock(mutex);
      return calls.size() >= 2;
    };
    // Time moves only while someone waits on the clock; otherwise it would run ahead of the
    // command and spoil the measured delay. The 40 s cap lies above the longest case, and the spin
    // limit turns a hang into a failed check.
    for (int spins = 0; !called() && spins < 200000; ++spins) {
      if (clock.waiters() > 0 && clock.steady_now() - start < 40s)
        clock.advance(100ms);
      else
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(app::testing::Harness::wait(answer), "ok:null");
    EXPECT_TRUE(stopped);
    std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "SetWallMessage('Wavecask Studio: Sleep timer', true)");
    auto elapsed = calls[0].when - Clock::WallTime(std::chrono::seconds(1'700'000'000));
    // The clock moves in steps of 0.1 s, so the tolerance allows for being one step late.
    EXPECT_NEAR(std::chrono::duration<double>(elapsed).count(),
                std::chrono::duration<double>(c.expected).count(), 0.15);
    // logind takes the moment in microseconds since 1970. A wall message at 1,700,000,003 s gives
    // 1700000063000000, so the message and the schedule must go by the same clock.
    auto usec = std::chrono::duration_cast<std::chrono::microseconds>((calls[0].when + 60s).time_since_epoch()).count();
    EXPECT_EQ(calls[1].text, "ScheduleShutdown('poweroff', " + std::to_string(usec) + ")");
  }
  ::unsetenv("WAVECASK_TEST_SYSTEM_BUS");
}

// With the variable unset the call must fail rather than turn to the machine's own logind, where
// success would switch off the computer running the tests.
TEST(SystemShutdown, WithoutATestBusNothingIsAsked) {
  wc::testing::TempRoot root;  // what every test program runs under
  ::unsetenv("WAVECASK_TEST_SYSTEM_BUS");
  auto refused = platform::schedule_poweroff(std::chrono::system_clock::now(), "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "DESKTOP_UNAVAILABLE");
}

}  // namespace
}  // namespace wc::desktop
