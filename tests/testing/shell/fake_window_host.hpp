#pragma once
// The windowless host as the tests' double: every operation is logged, named operations can
// be made to fail, dialogs without a scripted answer wait until the test answers them, and
// the test plays the desktop (close requests, focus changes, the monitor and the pointer).
#include <set>

#include "shell/headless_window_host.hpp"

namespace wc::shell {

class FakeWindowHost final : public HeadlessWindowHost {
 public:
  std::optional<Point> pointer_position() override;
  void message_dialog(MessageDialog dialog, MessageAnswer answer) override;
  void open_file_dialog(FileDialog dialog, FilesAnswer answer) override;
  void save_file_dialog(FileDialog dialog, FilesAnswer answer) override;
  Status notify(const DesktopNotification& notification) override;

  // --- driving it ---
  using HeadlessWindowHost::run_pending;
  using HeadlessWindowHost::set_monitor;
  // The user tries to close the window: runs the close handler; true when the window went.
  bool request_close(const std::string& label);
  // The window gains or loses the focus as the desktop would report it.
  void change_focus(const std::string& label, bool focused);
  // Where the pointer is; none (the default): the display does not tell.
  void set_pointer(std::optional<Point> position);
  // Makes every later call of the named operation ("show", "center", "inner_size", ...) fail.
  void fail_operation(const std::string& name);
  // A dialog without a scripted answer stays pending until one of these answers it (oldest first).
  bool answer_message_dialog(std::optional<std::size_t> answer);
  bool answer_file_dialog(std::vector<std::filesystem::path> paths);
  // Dialogs no one answers: dismissed at once, as in a windowless run.
  void dismiss_dialogs_without_script();

  // --- looking at it ---
  using HeadlessWindowHost::exit_code;
  using HeadlessWindowHost::window;
  // Every call so far, one line each: "<operation> <label>[ <values>]", e.g. "show main",
  // "set_inner_size main 1300x658", "message_dialog main".
  std::vector<std::string> calls() const;
  void clear_calls();
  std::vector<MessageDialog> message_dialogs() const;  // every one shown, in order
  std::vector<FileDialog> file_dialogs() const;
  std::size_t pending_dialogs() const;
  std::vector<DesktopNotification> notifications() const;

 protected:
  void note(std::string line) override;
  Status refuse(const char* operation) override;
  void unscripted_message_dialog(MessageAnswer answer) override;
  void unscripted_file_dialog(FilesAnswer answer) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::set<std::string, std::less<>> failing_;
  std::optional<Point> pointer_;
  std::vector<MessageDialog> message_dialogs_;
  std::vector<FileDialog> file_dialogs_;
  std::deque<MessageAnswer> pending_messages_;
  std::deque<FilesAnswer> pending_files_;
  bool dismiss_unscripted_ = false;
  std::vector<DesktopNotification> notifications_;
};

}  // namespace wc::shell
