#pragma once
// Names of the application's long-lived threads, as tools like top and gdb show them.
// Linux keeps 15 characters of a thread's name, so each is made to fit rather than cut.
#include <string_view>

namespace wc::thread_names {

inline constexpr std::string_view kLidWatcher = "deckel-waechter";
inline constexpr std::string_view kTrayPanel = "infobereich-pnl";  // waits, opens the panel, ends
inline constexpr std::string_view kKeepAwake = "standby-sperre";
inline constexpr std::string_view kSleepWatch = "sleep-watch";
inline constexpr std::string_view kRecordingScheduler = "sniper-planer";
inline constexpr std::string_view kLibraryWatcher = "library-watch";
inline constexpr std::string_view kMediathekCleanup = "mediathek-clean";
inline constexpr std::string_view kAutomixLoad = "automix-load";
inline constexpr std::string_view kAutomixSave = "automix-save";
inline constexpr std::string_view kAutomixWarm = "automix-warm";

inline constexpr std::size_t kMaxLength = 15;
static_assert(kLidWatcher.size() <= kMaxLength && kTrayPanel.size() <= kMaxLength &&
              kKeepAwake.size() <= kMaxLength && kSleepWatch.size() <= kMaxLength &&
              kRecordingScheduler.size() <= kMaxLength && kLibraryWatcher.size() <= kMaxLength &&
              kMediathekCleanup.size() <= kMaxLength && kAutomixLoad.size() <= kMaxLength &&
              kAutomixSave.size() <= kMaxLength && kAutomixWarm.size() <= kMaxLength);

}  // namespace wc::thread_names
