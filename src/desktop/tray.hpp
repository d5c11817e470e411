#pragma once
// The notification-area icon with its menu and recording dot, and the tray panel: a small
// frameless window (label "tray") that opens next to the icon and shows what the main
// window publishes. One `Tray` per process, built by the composition root.
//
// Threads: every operation may be called from any thread but the window host's UI thread
// while that waits for something else (window operations are carried to it and waited
// for). Icon events arrive on the icon's own thread. Destroy the tray after the window
// loop has ended, or off the UI thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "desktop/tray_icon_image.hpp"
#include "desktop/tray_state.hpp"
#include "platform/status_notifier.hpp"
#include "shell/events.hpp"
#include "shell/window_host.hpp"

namespace wc::desktop {

inline constexpr std::string_view kTrayTooltip = "Wavecask Studio";
inline constexpr std::string_view kPanelLabel = "tray";
inline constexpr std::string_view kMainLabel = "main";
// The panel window comes this long after start-up, so that it does not slow the start.
inline constexpr std::chrono::milliseconds kPanelStartDelay{1500};

// The icon as the tray drives it: the desktop's item, or a test's stand-in.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_image(const Image& image) = 0;
  virtual void set_menu(std::optional<std::vector<platform::TrayMenuItem>> menu) = 0;
};

struct TrayIconSpec {
  Image image;
  std::string tooltip;
  std::optional<std::vector<platform::TrayMenuItem>> menu;  // none: no entries
  platform::StatusNotifierEvents events;
};

using TrayIconFactory = std::function<Result<std::unique_ptr<TrayIcon>>(TrayIconSpec)>;

// Icons as StatusNotifierItems on the session bus, or on the bus at `bus_address`.
TrayIconFactory status_notifier_icons(std::string bus_address = {});

// The icon's menu in the current UI texts: open, settings, a separator, quit. None while
// no texts have been handed over.
std::optional<std::vector<platform::TrayMenuItem>> tray_build_menu();

struct TrayContext {
  shell::WindowHost* host = nullptr;
  shell::EventHub* events = nullptr;
  Clock* clock = &system_clock();
  // The one-time boot address that a window with this label loads first ("" if none).
  std::function<std::string(std::string label)> boot_url;
  // Ends the application through its exit sequence (`app_exit`).
  std::function<void()> app_exit;
  // Whether a recording runs now; empty: none does.
  std::function<bool()> recording_running;
  TrayIconFactory create_icon = status_notifier_icons();
  // The desktop's small-icon size; kept within 16..64.
  std::uint32_t icon_size = 32;
};

class Tray : public std::enable_shared_from_this<Tray> {
 public:
  explicit Tray(TrayContext context);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Start-up: listens to "recording-update", rebuilds the menu whenever the UI texts
  // change, and while trayShow is on creates the icon and, 1.5 s later on the thread
  // "infobereich-pnl", the panel window. Call once, on a tray owned by a shared_ptr.
  void start();

  // --- the icon ---
  void create_icon();  // unless there is one; failures leave no icon
  void remove_icon();
  bool has_icon();
  // Switches the picture when the recording state changed since the last switch.
  void update_icon(bool recording);
  // Gives the icon the menu in the current texts; keeps its menu while there are none.
  void refresh_menu();
  void on_click(TrayClick click, std::optional<IconRect> where = std::nullopt);
  // "tray.open", "tray.settings" and "tray.quit"; other ids are ignored.
  void on_menu_item(std::string_view id);

  // Hides the panel, brings the main window forward and, when asked, its settings page.
  void show_main_window(bool open_settings);
  void quit();
  bool can_quit() const { return static_cast<bool>(context_.app_exit); }
  // Stores trayShow and keepRunning when given and saves the settings (answering a failed
  // save), then creates or removes icon and panel as trayShow now says.
  Status set_options(std::optional<bool> show, std::optional<bool> keep_running);

  // --- the panel ---
  void panel_window();  // creates it unless it exists or is being created
  void panel_show();
  void panel_hide();
  void panel_resize(double width, double height);
  void position_panel();
  // The payload of "tray-state", with a fresh sequence number.
  nlohmann::ordered_json state_payload();
  void publish(nlohmann::json state);
  void emit_state();
  void forward_command(nlohmann::json command);  // to the main window as "tray-command"

  // The window host's handlers pass the panel's events here: losing the focus hides it,
  // and a close request hides it instead (answers false: veto). Other labels: true.
  void window_focus_changed(const std::string& label, bool focused);
  bool allow_close(const std::string& label);

  // Waits for the panel threads started so far (tests).
  void wait_for_panel_threads();

 private:
  const TrayIconImages& images();
  platform::StatusNotifierEvents icon_events();
  bool panel_visible();
  void show_if_asked();  // shows the panel when a click asked for it while there was none
  void start_panel_thread(bool after_delay);

  TrayContext context_;
  shell::WindowHost& host_;
  shell::EventHub& events_;
  Clock& clock_;

  std::mutex mutex_;  // guards state_; never held across a window operation or an event
  TrayState state_;
  std::string pageTheme_;  // the main page's theme last told to the window host
  std::atomic<std::uint64_t> sequence_{0};  // increased under mutex_
  std::atomic<bool> creating_panel_{false};

  std::once_flag images_once_;
  TrayIconImages images_;

  std::mutex icon_mutex_;  // guards icon_; also orders picture and menu changes
  std::unique_ptr<TrayIcon> icon_;

  struct PanelThread {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mutex_;
  std::vector<PanelThread> threads_;

  std::optional<shell::EventHub::ListenerId> recording_listener_;
};

}  // namespace wc::desktop
