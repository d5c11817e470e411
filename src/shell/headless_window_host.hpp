#pragma once
// The window host of a run without a display (WAVECASK_HEADLESS=1, or no display to open):
// windows are records, the loop is a queue, dialogs answer "dismissed" unless an answer was
// queued for them (a run under a test root takes those from the command client), and
// notifications go nowhere. The tests' double derives from it.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "shell/window_host.hpp"

namespace wc::shell {

class HeadlessWindowHost : public WindowHost {
 public:
  struct Window {
    WindowSpec spec;
    std::string title;
    bool visible = false;
    bool minimised = false;
    bool focused = false;
    Point position;  // physical, frame origin
    Size size;       // physical, client area (no frame here)
    std::optional<WindowIcon> icon;
    double zoom = 1.0;
    bool fullscreen = false;
    std::string theme;  // as the page last published it
  };

  HeadlessWindowHost();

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
  Status set_page_theme(const std::string& label, const std::string& theme) override;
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

  // Answers for the next dialogs, in order; a dialog without one is dismissed.
  void script_message_answer(std::optional<std::size_t> answer);
  void script_file_answer(std::vector<std::filesystem::path> paths);
  // What `clipboard_text` answers: asked at every call (a run under a test root reads a file).
  void set_clipboard(std::function<std::optional<std::string>()> source);

 protected:
  // Runs posted work (dialog answers included) on the calling thread; answers how many ran.
  std::size_t run_pending();
  // The monitor every window is on; none: windows are on no monitor.
  void set_monitor(std::optional<MonitorInfo> monitor);
  std::optional<Window> window(const std::string& label) const;
  // Runs `change` on the window under the host's lock; false when there is no such window.
  bool change_window(const std::string& label, const std::function<void(Window&)>& change);
  // The window is gone as the desktop takes it away (no destroy call noted); false when there was none.
  bool remove_window(const std::string& label);
  CloseHandler close_handler() const;
  FocusHandler focus_handler() const;
  std::optional<int> exit_code() const;  // set once `quit` was called
  // What a test double adds, asked under no lock: `note` hears every operation as one line
  // "<operation> <label>[ <values>]"; `refuse` may fail a named operation in its place.
  // A windowless run notes nothing and refuses nothing.
  virtual void note(std::string) {}
  virtual Status refuse(const char*) { return {}; }
  // A dialog no queued answer was there for: dismissed on the loop.
  virtual void unscripted_message_dialog(MessageAnswer answer);
  virtual void unscripted_file_dialog(FilesAnswer answer);

 private:
  Status operate(const std::string& name, const std::string& label, std::string values,
                 const std::function<Status(Window&)>& change);
  // A read of one window's state, failing like a real query would.
  template <class T>
  Result<T> query(const char* name, const std::string& label, const std::function<T(const Window&)>& read);
  Window* find_locked(const std::string& label);
  MonitorInfo monitor_locked() const;
  void file_dialog(const char* kind, const FileDialog& dialog, FilesAnswer answer);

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
  std::deque<std::optional<std::size_t>> scripted_messages_;
  std::deque<std::vector<std::filesystem::path>> scripted_files_;
};

}  // namespace wc::shell
