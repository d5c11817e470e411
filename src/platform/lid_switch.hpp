#pragma once
// The laptop lid: whether there is one, the power supply, and logind's lock that keeps a
// closed lid from suspending the machine.
#include <memory>
#include <optional>
#include <string>

namespace wc::platform {

struct LidPower {
  bool on_battery = false;
  std::optional<int> percent;  // charge left; none when unknown
};

class LidSwitch {
 public:
  virtual ~LidSwitch() = default;
  virtual bool present() = 0;
  // True when the system refuses us the lid lock without asking the user (an administrator
  // policy); the user cannot switch lid handling on then.
  virtual bool managed() = 0;
  virtual LidPower power() = 0;
  // Takes the lock (true also when already held); closing the lid then does nothing.
  virtual bool hold(const std::string& why) = 0;
  // Gives the lid back to the system; nothing happens when nothing is held.
  virtual void release() = 0;
};

// UPower for the lid and the supply (else /proc/acpi/button/lid and /sys/class/power_supply),
// logind's Inhibit("handle-lid-switch", ..., "block") for the lock and polkit for "managed".
// Under WAVECASK_TEST_ROOT only the bus WAVECASK_TEST_SYSTEM_BUS names is asked and the
// files of the machine are not read.
std::unique_ptr<LidSwitch> system_lid_switch();

}  // namespace wc::platform
