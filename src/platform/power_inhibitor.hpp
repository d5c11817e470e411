#pragma once
// Keeping the system from sleeping while recordings run or are due: the desktop
// portal's inhibitor on the session bus, or logind's sleep lock on the system bus.
#include <memory>
#include <string_view>
#include <vector>

#include "core/keep_awake.hpp"

namespace wc::platform {

inline constexpr std::string_view kInhibitWho = "Wavecask Studio";
inline constexpr std::string_view kInhibitReason =
    "Wavecask Studio: radio recording in progress or scheduled";

class PowerInhibitor {
 public:
  virtual ~PowerInhibitor() = default;
  // True when sleep is blocked from now on (also when it already was).
  virtual bool acquire() = 0;
  // Lets the system sleep again; nothing happens when nothing is held.
  virtual void release() = 0;
};

// org.freedesktop.portal.Inhibit on the session bus, blocking suspend.
std::unique_ptr<PowerInhibitor> portal_inhibitor();

// logind's Inhibit("sleep", ..., "block") on the system bus; the lock is the returned
// file descriptor, held until release.
std::unique_ptr<PowerInhibitor> logind_inhibitor();

// Tries each inhibitor in order at every acquire and holds with the first that succeeds.
std::unique_ptr<PowerInhibitor> first_available_inhibitor(
    std::vector<std::unique_ptr<PowerInhibitor>> choices);

// The portal, else logind; acquire answers false when neither is reachable.
std::unique_ptr<PowerInhibitor> system_power_inhibitor();

// The keep-awake thread's backend over an inhibitor: on acquires, off releases.
std::unique_ptr<wc::KeepAwakeBackend> keep_awake_backend(std::unique_ptr<PowerInhibitor> inhibitor);

// keep_awake_backend(system_power_inhibitor()); the factory for wc::set_keep_awake_backend.
std::unique_ptr<wc::KeepAwakeBackend> system_keep_awake_backend();

}  // namespace wc::platform
