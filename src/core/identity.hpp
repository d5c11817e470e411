#pragma once
// Who the application is: names and version shown to users and sent to services.
#include <string_view>

namespace wc {

inline constexpr std::string_view kProductName = "Wavecask Studio";
inline constexpr std::string_view kProductFolder = "Wavecask";
inline constexpr std::string_view kVersion = "1.5.3";
inline constexpr std::string_view kAppIdentifier = "studio.wavecask.app";

// The running executable's own path; empty when it cannot be read.
std::string_view executable_path();

}  // namespace wc
