#pragma once
// Powering the machine off at a set time through logind, with a wall message naming why.
// Under WAVECASK_TEST_ROOT only the bus that WAVECASK_TEST_SYSTEM_BUS names is used (without
// it the call is refused), so no test can power off the machine it runs on.
#include <chrono>
#include <string>

#include "core/error.hpp"

namespace wc::platform {

// SetWallMessage(message, true), then ScheduleShutdown("poweroff", at). A refusal (for
// example of the authorisation) is returned with logind's words.
Status schedule_poweroff(std::chrono::system_clock::time_point at, const std::string& wall_message);

}  // namespace wc::platform
