#pragma once
// What the desktop integration's commands reach; the composition root fills it. A member
// left empty makes its commands answer "NOT_IMPLEMENTED: <name>".
#include <chrono>
#include <functional>
#include <memory>

#include "core/error.hpp"

#include "desktop/backup.hpp"
#include "desktop/lid.hpp"
#include "desktop/tray.hpp"
#include "desktop/update_check.hpp"
#include "desktop/update_install.hpp"
#include "desktop/usage_pings.hpp"

namespace wc {
class Clock;
}

namespace wc::platform {
class MediaControls;
}

namespace wc::desktop {

struct DesktopServices {
  std::shared_ptr<Tray> tray;
  // The desktop's media controls (MPRIS); none when the session bus cannot be reached, and
  // then `smtc_update` and `smtc_clear` change nothing.
  std::shared_ptr<platform::MediaControls> media;
  // The sleep timer's shutdown: the recordings stopped and waited for on `clock` (the system
  // clock when none), then the machine powered off at the given time. None answers
  // "NOT_IMPLEMENTED: system_shutdown".
  std::function<void()> stop_recordings;
  std::function<bool()> recordings_running;
  std::function<Status(std::chrono::system_clock::time_point at)> power_off;
  Clock* clock = nullptr;
  // The stores a configuration backup reads and changes; without the favourites the backup
  // commands answer "NOT_IMPLEMENTED: <name>".
  BackupStores backup;
  // Where updates come from (no host: none is ever offered) and where this program lies.
  UpdateCheckContext update;
  std::filesystem::path program_folder;
  // The in-place update; none: `update_install` answers "NOT_IMPLEMENTED: update_install".
  std::shared_ptr<UpdateInstaller> installer;
  // The usage pings; none: switching them only stores the choice.
  std::shared_ptr<UsagePings> pings;
  // Lid handling; none: the status tells of no lid and the switch only stores the choice.
  std::shared_ptr<Lid> lid;
};

}  // namespace wc::desktop
