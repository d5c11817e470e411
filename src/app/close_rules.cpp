/*
 * Turns a close request into one of four actions: a snapshot of the settings and the running work
 * is gathered first, a function without side effects picks the action from it, and the window host
 * or the exit callback carries it out. Only the asking path outlives the request: it raises an
 * atomic flag, opens a dialog and lowers the flag when the dialog's answer arrives. The window
 * handler routes requests by window label and returns whether that window may really close.
 */
#include "app/close_rules.hpp"

#include <algorithm>

#include "core/settings.hpp"
#include "core/texts.hpp"
#include "desktop/tray.hpp"
#include "platform/status_notifier.hpp"

namespace wc::app {
namespace {

constexpr const char* kMain = "main";
constexpr const char* kDialogTitle = "Wavecask Studio";

// Tests the function before the call, since calling an empty std::function throws.
bool ask(const std::function<bool()>& source) { return source && source(); }

}  // namespace

CloseAction decide_main_window_close(const CloseFacts& facts) {
  // Tested first, so running work never leads to a question while this is set. With tray_shown
  // true but tray_icon_present false the result is minimise.
  if (facts.keep_running)
    return facts.tray_shown && facts.tray_icon_present ? CloseAction::hide : CloseAction::minimise;
  if (facts.recordings_running || facts.device_recorder_running || facts.schedule_pending) return CloseAction::ask;
  return CloseAction::quit;
}

bool schedule_pending(std::span<const std::int64_t> end_times, std::int64_t now) {
  // The comparison is strict: with now at 100, an end of 100 is over and an end of 101 is pending.
  // An empty list gives false.
  return std::ranges::any_of(end_times, [now](std::int64_t end) { return end > now; });
}

std::string quit_confirmation_text(bool recordings_running, bool schedule_pending) {
  const std::vector<std::string> names{text_lookup("menubar.keepRunning"), text_lookup("settingsTabAppearance")};
  if (recordings_running) {
    std::string text = text_lookup("update.recordingsTitle") + "\n\n" + text_format("win.quit.recordingsText", names);
    if (schedule_pending) text += "\n\n" + text_lookup("win.quit.scheduledText");
    return text;
  }
  // Any call without running recordings ends here, even with both flags false; close_requested
  // asks only when at least one is true.
  return text_lookup("win.quit.scheduledTitle") + "\n\n" + text_lookup("win.quit.scheduledText") + " " +
         text_format("win.quit.keepRunningTip", names);
}

shell::MessageDialog quit_confirmation_dialog(bool recordings_running, bool schedule_pending) {
  shell::MessageDialog dialog;
  dialog.parent = kMain;
  dialog.level = shell::DialogLevel::warning;
  dialog.title = kDialogTitle;
  dialog.text = quit_confirmation_text(recordings_running, schedule_pending);
  dialog.buttons = {text_lookup("menubar.quit"), text_lookup("cancel")};
  return dialog;
}

MainWindowClose::MainWindowClose(shell::WindowHost& host, CloseSources sources)
    : host_(host), sources_(std::move(sources)) {}

CloseFacts MainWindowClose::facts() {
  const Settings settings = settings_read();
  CloseFacts facts;
  facts.keep_running = settings.keepRunning;
  facts.tray_shown = settings.trayShow;
  // Each source is asked only when the decision depends on it (the tray check asks the bus).
  if (facts.keep_running) {
    facts.tray_icon_present = facts.tray_shown && ask(sources_.tray_icon_present);
    // The fields not read here keep their false default, which decide_main_window_close does not
    // look at on this path.
    return facts;
  }
  facts.recordings_running = ask(sources_.recordings_running);
  // The decision and the dialog need only know whether either recorder runs, so the second is not
  // asked once the first says yes.
  facts.device_recorder_running = !facts.recordings_running && ask(sources_.device_recorder_running);
  // The clock is dereferenced only when a schedule source is set, and must not be null then.
  if (sources_.schedule_end_times)
    facts.schedule_pending = schedule_pending(sources_.schedule_end_times(), sources_.clock->unix_seconds());
  return facts;
}

void MainWindowClose::close_requested() {
  // One snapshot serves both the decision and the dialog's text, so the question names the work
  // that caused it.
  const CloseFacts now = facts();
  switch (decide_main_window_close(now)) {
    case CloseAction::hide:
      (void)host_.hide(kMain);
      return;
    case CloseAction::minimise:
      (void)host_.minimise(kMain);
      return;
    case CloseAction::quit:
      if (sources_.app_exit) sources_.app_exit();
      return;
    case CloseAction::ask:
      break;
  }
  // The exchange sets the flag and reads its old value in one step, so of two requests only one
  // opens a dialog.
  if (question_open_.exchange(true)) return;  // the question is already showing
  (void)host_.unminimise(kMain);
  (void)host_.show(kMain);
  (void)host_.focus(kMain);
  // The callback holds a weak pointer, so an open question does not keep this object alive, and an
  // answer after its end does nothing.
  std::weak_ptr<MainWindowClose> weak = weak_from_this();
  host_.message_dialog(quit_confirmation_dialog(now.recordings_running || now.device_recorder_running,
                                                now.schedule_pending),
                       [weak](std::optional<std::size_t> button) {
                         if (auto self = weak.lock()) self->answer(button);
                       });
}

void MainWindowClose::answer(std::optional<std::size_t> button) {
  // Lowered whatever the answer was, so that the next close request can ask again.
  question_open_.store(false);
  // Anything but the confirm button (cancel, the dialog closed, no dialog) keeps running.
  if (button == std::size_t{0} && sources_.app_exit) sources_.app_exit();
}

std::function<bool()> tray_icon_present(std::shared_ptr<desktop::Tray> tray) {
  return [tray = std::move(tray)] { return tray && tray->has_icon() && platform::tray_host_present(); };
}

shell::CloseHandler window_close_handler(std::shared_ptr<MainWindowClose> main, std::shared_ptr<desktop::Tray> tray) {
  return [main = std::move(main), tray = std::move(tray)](const std::string& label) {
    if (label == kMain) {
      // The answer is false even without a main object, so the window stays then too.
      if (main) main->close_requested();
      return false;
    }
    if (label == desktop::kPanelLabel) return tray ? tray->allow_close(label) : true;
    return true;
  };
}

}  // namespace wc::app
