#pragma once
// What closing the main window does. It never destroys the window: with keepRunning the
// application goes on without it (hidden when a tray icon can bring it back, otherwise
// minimised); without, the application ends, after asking first while recordings run or
// a scheduled recording is still ahead. At most one such question is open at a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "shell/window_host.hpp"

namespace wc::desktop {
class Tray;
}

namespace wc::app {

enum class CloseAction { hide, minimise, quit, ask };

struct CloseFacts {
  bool keep_running = false;       // setting keepRunning
  bool tray_shown = false;         // setting trayShow
  bool tray_icon_present = false;  // the icon exists and a panel of the desktop shows it
  bool recordings_running = false;
  bool device_recorder_running = false;
  bool schedule_pending = false;
};

CloseAction decide_main_window_close(const CloseFacts& facts);

// True when some entry ends after `now` (both Unix seconds); start times and repeat rules
// do not matter.
bool schedule_pending(std::span<const std::int64_t> end_times, std::int64_t now);

// The question's text in the current UI texts: with recordings running the recordings
// title and text (and the scheduled text when a schedule is ahead too); with only a
// schedule ahead its title, then its text and the keep-running tip joined by one blank.
// Paragraphs are separated by an empty line.
std::string quit_confirmation_text(bool recordings_running, bool schedule_pending);

// The warning owned by "main", titled "Wavecask Studio", with the buttons "menubar.quit"
// (index 0, confirms) and "cancel".
shell::MessageDialog quit_confirmation_dialog(bool recordings_running, bool schedule_pending);

// Where the close rules read what is running. An empty member counts as "no".
struct CloseSources {
  std::function<bool()> tray_icon_present;
  std::function<bool()> recordings_running;       // the registry of running recordings (radio)
  std::function<bool()> device_recorder_running;  // system, application or microphone recording (radio)
  std::function<std::vector<std::int64_t>()> schedule_end_times;  // the schedule list (schedule)
  std::function<void()> app_exit;
  Clock* clock = &system_clock();
};

// The main window's close request, on the UI thread. Owned by a shared_ptr, so that a
// question answered late finds it.
class MainWindowClose : public std::enable_shared_from_this<MainWindowClose> {
 public:
  MainWindowClose(shell::WindowHost& host, CloseSources sources);

  // Acts on a close request of "main"; the window itself is never destroyed.
  void close_requested();
  bool question_open() const { return question_open_.load(); }

 private:
  CloseFacts facts();
  void answer(std::optional<std::size_t> button);

  shell::WindowHost& host_;
  CloseSources sources_;
  std::atomic<bool> question_open_{false};
};

// "The tray icon exists": the tray has its icon and a panel on the session bus shows icons;
// without such a panel a hidden window could not be brought back.
std::function<bool()> tray_icon_present(std::shared_ptr<desktop::Tray> tray);

// The window host's close handler: "main" by the rules above (never closed), the tray
// panel hidden instead of closed, any other window closes.
shell::CloseHandler window_close_handler(std::shared_ptr<MainWindowClose> main, std::shared_ptr<desktop::Tray> tray);

}  // namespace wc::app
