#pragma once
// Error codes of the desktop facilities; none of them reaches the front end unchanged.
namespace wc::platform::codes {

inline constexpr const char* kDesktopUnavailable = "DESKTOP_UNAVAILABLE";
inline constexpr const char* kLaunchFailed = "LAUNCH_FAILED";

}  // namespace wc::platform::codes
