/*
 * Asks logind over a private system bus connection to power the machine off at a given time. The
 * wall message is set first, and the shutdown is scheduled only if that worked, so no schedule is
 * made without its message.
 */
#include "platform/logind_shutdown.hpp"

#include <cstdlib>

#include "platform/codes.hpp"
#include "platform/glib_handles.hpp"
#include "platform/logind_names.hpp"

namespace wc::platform {
namespace {

using logind::kManager;
using logind::kPath;
constexpr const char* kLogind = logind::kName;
constexpr int kLogindShutdownCallTimeoutMs = 10000;

}  // namespace

Status schedule_poweroff(std::chrono::system_clock::time_point at, const std::string& wall_message) {
  std::string address;
  if (std::getenv("WAVECASK_TEST_ROOT")) {
    const char* test_bus = std::getenv("WAVECASK_TEST_SYSTEM_BUS");
    // Stops here because an empty address would lead connect_bus to the machine's own system bus.
    if (!test_bus || !*test_bus) return fail(codes::kDesktopUnavailable, "no test bus for logind");
    address = test_bus;
  }
  auto bus = connect_bus(G_BUS_TYPE_SYSTEM, address);
  if (!bus) return std::unexpected(bus.error());
  // One slot serves both calls: the second runs only when the first left it empty, as GLib
  // requires.
  ErrorSlot error;
  VariantPtr wall(g_dbus_connection_call_sync(bus->get(), kLogind, kPath, kManager, "SetWallMessage",
                                              g_variant_new("(sb)", wall_message.c_str(), TRUE), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, kLogindShutdownCallTimeoutMs, nullptr, error.out()));
  if (!wall) return fail(codes::kDesktopUnavailable, error.message());
  // logind wants microseconds since 1970: 1,700,000,000 seconds become 1,700,000,000,000,000. A
  // time before 1970 would turn into a huge number in the unsigned cast.
  auto usec = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  VariantPtr scheduled(g_dbus_connection_call_sync(bus->get(), kLogind, kPath, kManager, "ScheduleShutdown",
                                                   g_variant_new("(st)", "poweroff", static_cast<guint64>(usec)),
                                                   nullptr, G_DBUS_CALL_FLAGS_NONE, kLogindShutdownCallTimeoutMs, nullptr,
                                                   error.out()));
  if (!scheduled) return fail(codes::kDesktopUnavailable, error.message());
  return {};
}

}  // namespace wc::platform
