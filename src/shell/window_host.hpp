#pragma once
// The windows of the application and the UI thread that owns them. The GTK host shows
// WebKit views of the back end's own server; the fake host (tests, and windowless runs)
// keeps the same state in memory.
//
// Threads: every method may be called from any thread. Window operations run on the UI
// thread: called elsewhere, they are handed to it and the caller waits for the answer
// (so never call them while the UI thread waits for you). Once the loop has ended they
// fail with "WINDOW_HOST_STOPPED" and dialogs answer "dismissed" at once. Handlers and
// dialog answers otherwise run on the UI thread.
//
// Units: sizes and positions named "physical" are device pixels; "logical" ones are
// physical divided by the monitor's scale factor.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace wc::shell {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowSpec {
  std::string label;
  std::string url;  // first address the view loads (the one-time boot address)
  std::string title;
  int width = 800;  // logical
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = true;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;
  bool dark_theme = false;
  std::optional<Rgba> background;  // painted before the page's first frame
  // Size, position, maximised, full-screen and decorations are restored at creation and
  // saved when the loop ends (the main window only).
  bool remember_state = false;
};

// The background of the main page in its first (dark) theme and in its light one: the
// pages' "--bg".
inline constexpr Rgba kMainPageBackground{0x16, 0x18, 0x1d, 255};
inline constexpr Rgba kMainPageLightBackground{0xf6, 0xf6, 0xf8, 255};

// The main page's background for a theme the page stored: "light", else the dark one.
Rgba main_page_background(std::string_view theme);

// The main window as the application is configured: "Wavecask Studio", 1060 x 700,
// never smaller than 780 x 520, centred, dark with the page's background, its state remembered.
WindowSpec main_window_spec(std::string url);

struct MonitorInfo {
  Point position;        // whole monitor, physical
  Size size;
  Point work_position;   // the part not taken by panels, physical
  Size work_size;
  double scale = 1.0;    // positive and finite
};

// A window's image: `width` x `height` pixels, 4 bytes each (R, G, B, A), rows top down.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class DialogLevel { info, warning, error };

struct MessageDialog {
  std::string parent;  // window label that owns the dialog; "" or unknown: none
  DialogLevel level = DialogLevel::info;
  std::string title;
  std::string text;
  std::vector<std::string> buttons;  // labels, left to right; empty: one "OK"
  std::optional<std::size_t> default_button;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dot; "*" matches all
};

struct FileDialog {
  std::string parent;
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> default_path;  // folder, or file for a save
  bool directory = false;  // open: choose folders instead of files
  bool multiple = false;   // open: allow several
};

struct DesktopNotification {
  std::string title;
  std::string body;
  std::string icon;  // themed icon name or file path; may be empty
};

// Origin of the closing attempt is the user (title bar, window manager, Alt+F4).
// Answer true to let the window be destroyed; false keeps it as it is.
using CloseHandler = std::function<bool(const std::string& label)>;
using FocusHandler = std::function<void(const std::string& label, bool focused)>;
// Index of the chosen button, or none when the dialog was dismissed or could not be shown.
using MessageAnswer = std::move_only_function<void(std::optional<std::size_t>)>;
// Chosen paths; empty when cancelled.
using FilesAnswer = std::move_only_function<void(std::vector<std::filesystem::path>)>;

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // The loop. `run` blocks the UI thread until `quit`; it answers the exit code. `quit`
  // may come from any thread; it saves the remembered window states and ends the loop.
  // Work posted but not run by then is dropped.
  virtual int run() = 0;
  virtual void quit(int exit_code) = 0;
  virtual void post(std::move_only_function<void()> fn) = 0;
  virtual bool on_ui_thread() const = 0;

  // Handlers are set before `run`; a window without a close handler simply closes.
  virtual void set_close_handler(CloseHandler handler) = 0;
  virtual void set_focus_handler(FocusHandler handler) = 0;

  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual Status destroy_window(const std::string& label) = 0;
  virtual bool has_window(const std::string& label) = 0;

  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status minimise(const std::string& label) = 0;
  virtual Status unminimise(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
  virtual Result<bool> is_visible(const std::string& label) = 0;
  virtual Result<bool> is_minimised(const std::string& label) = 0;
  virtual Status set_title(const std::string& label, const std::string& title) = 0;
  virtual Status set_icon(const std::string& label, const WindowIcon& icon) = 0;
  // The page's zoom (1 = 100 %), as the page asks through its facilities.
  virtual Status set_zoom(const std::string& label, double zoom) = 0;
  // The theme the main page last published ("light" or "dark"): a window with a background
  // paints that theme's page background (main_page_background) where its page has not
  // painted, and a remembered window starts in it next time. Hosts that paint nothing ignore it.
  virtual Status set_page_theme(const std::string& label, const std::string& theme) {
    (void)label;
    (void)theme;
    return {};
  }
  // Full screen of the window, as the page asks when one of its elements enters or leaves it.
  virtual Status set_fullscreen(const std::string& label, bool on) = 0;
  virtual Result<bool> is_fullscreen(const std::string& label) = 0;

  virtual Result<Size> inner_size(const std::string& label) = 0;       // physical
  virtual Result<Point> outer_position(const std::string& label) = 0;  // physical, frame
  virtual Result<Size> outer_size(const std::string& label) = 0;       // physical, frame
  virtual Status set_inner_size(const std::string& label, LogicalSize size) = 0;
  virtual Status set_outer_position(const std::string& label, Point position) = 0;
  // Centres the window on the work area of its monitor.
  virtual Status center(const std::string& label) = 0;
  // The monitor holding most of the window; none when the window is on no monitor.
  virtual Result<std::optional<MonitorInfo>> current_monitor(const std::string& label) = 0;
  // The monitor holding `point` (physical), else the primary one; none without monitors.
  virtual Result<std::optional<MonitorInfo>> monitor_at(Point point) = 0;
  // Where the mouse pointer is on the screen (physical); none when the display does not
  // tell (Wayland) or the host has stopped.
  virtual std::optional<Point> pointer_position() = 0;

  // Dialogs do not block the UI thread; the answer comes later on the UI thread.
  virtual void message_dialog(MessageDialog dialog, MessageAnswer answer) = 0;
  virtual void open_file_dialog(FileDialog dialog, FilesAnswer answer) = 0;
  virtual void save_file_dialog(FileDialog dialog, FilesAnswer answer) = 0;

  // Shows a desktop notification. May wait briefly on the session bus: call it off the
  // UI thread.
  virtual Status notify(const DesktopNotification& notification) = 0;

  // The clipboard's text; none when it holds no text. Waits for the UI thread: call it from
  // another thread.
  virtual std::optional<std::string> clipboard_text() { return std::nullopt; }
};

}  // namespace wc::shell
