#pragma once
// Error codes of desktop integration.
namespace wc::desktop::codes {

inline constexpr const char* kImageUnreadable = "IMAGE_UNREADABLE";
// No one-time boot address could be had for a window.
inline constexpr const char* kNoBootAddress = "NO_BOOT_ADDRESS";

}  // namespace wc::desktop::codes
