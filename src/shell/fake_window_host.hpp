#pragma once
// A window host without a display: windows are records, the loop is a queue. Tests drive
// it by hand (close requests, focus changes, dialog answers); a run without a display
// uses it as its host, where dialogs answer "dismissed" and notifications are only kept.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "shell/window_host.hpp"

namespace wc::shell {

class FakeWindowHost final : public WindowHost {
 public:
  struct Window {
    WindowSpec spec;
    std::string title;
    bool visible = false;
    bool minimised = false;
    bool focused = false;
    Point position;  // physical, frame origin
    Size size;       // physical, client area (the fake has no frame)
    std::optional<WindowIcon> icon;
    double zoom = 1.0;
    bool fullscreen = false;
  };

  FakeWindowHost();

  int run() override;
  void quit(int exit_code) override;
  void post(std::move_only_function<void()> fn) override;
  bool on_ui_thread() const override;
  void set_close_handler(CloseHandler handler) override;
  void set_focus_handler(FocusHandler handler) override;

  Status create_window(const WindowSpec& spec) override;
  Status destroy_window(const std::string& label) override;
  bool has_window(const std::string& label) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status minimise(const std::string& label) override;
  Status unminimise(const std::string& label) override;
  Status focus(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<bool> is_minimised(const std::string& label) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Status set_icon(const std::string& label, const WindowIcon& icon) override;
  Status set_zoom(const std::string& label, double zoom) override;
  Status set_fullscreen(const std::string& label, bool on) override;
  Result<bool> is_fullscreen(const std::string& label) override;
  Result<Size> inner_size(const std::string& label) override;
  Result<Point> outer_position(const std::string& label) override;
  Result<Size> outer_size(const std::string& label) override;
  Status set_inner_size(const std::string& label, LogicalSize size) override;
  Status set_outer_position(const std::string& label, Point position) override;
  Status center(const std::string& label) override;
  Result<std::optional<MonitorInfo>> current_monitor(const std::string& label) override;
  Result<std::optional<MonitorInfo>> monitor_at(Point point) override;
  std::optional<Point> pointer_position() override;
  void message_dialog(MessageDialog dialog, MessageAnswer answer) override;
  void open_file_dialog(FileDialog dialog, FilesAnswer answer) override;
  void save_file_dialog(FileDialog dialog, FilesAnswer answer) override;
  Status notify(const DesktopNotification& notification) override;
  std::optional<std::string> clipboard_text() override;

  // --- driving it ---
  // Runs posted work (dialog answers included) on the calling thread; answers how many ran.
  std::size_t run_pending();
  // The user tries to close the window: runs the close handler; true when the window went.
  bool request_close(const std::string& label);
  // The window gains or loses the focus as the desktop would report it.
  void change_focus(const std::string& label, bool focused);
  // The monitor every window is on; none: windows are on no monitor.
  void set_monitor(std::optional<MonitorInfo> monitor);
  // Where the pointer is; none (the default): the display does not tell.
  void set_pointer(std::optional<Point> position);
  // Makes every later call of the named operation ("show", "center", "inner_size", ...) fail.
  void fail_operation(const std::string& name);
  // Answers for the next dialogs, in order. Without one, a dialog stays pending until
  // `answer_message_dialog` / `answer_file_dialog` (a windowless run: dismissed).
  void script_message_answer(std::optional<std::size_t> answer);
  void script_file_answer(std::vector<std::filesystem::path> paths);
  bool answer_message_dialog(std::optional<std::size_t> answer);  // oldest pending
  bool answer_file_dialog(std::vector<std::filesystem::path> paths);
  // Dialogs no one answers: dismissed at once (what a windowless run wants).
  void dismiss_dialogs_without_script();
  // What `clipboard_text` answers: asked at every call (a windowless run reads a file).
  void set_clipboard(std::function<std::optional<std::string>()> source);

  // --- looking at it ---
  std::optional<Window> window(const std::string& label) const;
  // Every call so far, one line each: "<operation> <label>[ <values>]", e.g. "show main",
  // "set_inner_size main 1300x658", "message_dialog main".
  std::vector<std::string> calls() const;
  void clear_calls();
  std::vector<MessageDialog> message_dialogs() const;  // every one shown, in order
  std::vector<FileDialog> file_dialogs() const;
  std::size_t pending_dialogs() const;
  std::vector<DesktopNotification> notifications() const;
  std::optional<int> exit_code() const;  // set once `quit` was called

 private:
  Status operate(const std::string& name, const std::string& label, std::string values,
                 const std::function<Status(Window&)>& change);
  // A read of one window's state, failing like a real query would.
  template <class T>
  Result<T> query(const char* name, const std::string& label, const std::function<T(const Window&)>& read);
  Window* find_locked(const std::string& label);
  MonitorInfo monitor_locked() const;
  void file_dialog(const char* kind, FileDialog dialog, FilesAnswer answer);

  mutable std::mutex mutex_;
  std::function<std::optional<std::string>()> clipboard_;
  std::condition_variable wake_;
  std::thread::id ui_thread_;
  std::deque<std::move_only_function<void()>> queue_;
  std::optional<int> exit_code_;
  CloseHandler close_handler_;
  FocusHandler focus_handler_;
  std::map<std::string, Window> windows_;
  std::optional<MonitorInfo> monitor_;
  std::optional<Point> pointer_;
  std::set<std::string> failing_;
  std::vector<std::string> calls_;
  std::vector<MessageDialog> message_dialogs_;
  std::vector<FileDialog> file_dialogs_;
  std::deque<std::optional<std::size_t>> scripted_messages_;
  std::deque<std::vector<std::filesystem::path>> scripted_files_;
  std::deque<MessageAnswer> pending_messages_;
  std::deque<FilesAnswer> pending_files_;
  bool dismiss_unscripted_ = false;
  std::vector<DesktopNotification> notifications_;
};

}  // namespace wc::shell
