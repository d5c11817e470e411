/*
 * Runs the tray icon and its panel window, and passes commands and state between them and the main
 * window. Clicks go through tray_click, which picks an action from the shared state_; the action
 * then shows or hides a window. The panel is built on a panel thread or in set_options, and a show
 * asked for before it exists is remembered in show_when_created. mutex_ guards state_, icon_mutex_
 * the icon, and where both are needed icon_mutex_ is taken first. start needs a Tray already owned
 * by a shared_ptr, since its callbacks hold weak pointers.
 */
#include "desktop/tray.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <cmath>

#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "core/texts.hpp"
#include "core/thread_names.hpp"
#include "desktop/codes.hpp"

namespace wc::desktop {
namespace {

const std::string kPanel(kPanelLabel);
const std::string kMain(kMainLabel);

// The desktop's item behind the tray's icon interface.
class StatusNotifierIcon final : public TrayIcon {
 public:
  explicit StatusNotifierIcon(std::unique_ptr<platform::StatusNotifierItem> item) : item_(std::move(item)) {}
  void set_image(const Image& image) override { item_->set_icon({image.width, image.height, image.rgba}); }
  void set_menu(std::optional<std::vector<platform::TrayMenuItem>> menu) override {
    item_->set_menu(std::move(menu));
  }

 private:
  std::unique_ptr<platform::StatusNotifierItem> item_;
};

// Created hidden and without focus: panel_show places the window first and shows it afterwards.
// Sizes are rounded to whole numbers, so a width of 359.6 becomes 360.
shell::WindowSpec panel_spec(std::string url, double width, double height) {
  shell::WindowSpec spec;
  spec.label = kPanel;
  spec.url = std::move(url);
  spec.title = std::string(kTrayTooltip);
  spec.width = static_cast<int>(std::lround(width));
  spec.height = static_cast<int>(std::lround(height));
  spec.center = false;  // placed at the icon when shown
  spec.resizable = false;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.visible = false;
  spec.focus = false;
  // Dark before the page paints, so nothing light flashes.
  spec.background = shell::Rgba{38, 38, 38, 255};
  return spec;
}

}  // namespace

// The address is copied for each icon, not moved, because the factory is called again when the
// tray is switched off and on.
TrayIconFactory status_notifier_icons(std::string bus_address) {
  return [bus_address = std::move(bus_address)](TrayIconSpec spec) -> Result<std::unique_ptr<TrayIcon>> {
    platform::StatusNotifierSpec item;
    item.id = "wavecask-studio";
    item.title = std::move(spec.tooltip);
    item.icon = {spec.image.width, spec.image.height, std::move(spec.image.rgba)};
    item.menu = std::move(spec.menu);
    item.events = std::move(spec.events);
    item.bus_address = bus_address;
    auto created = platform::StatusNotifierItem::create(std::move(item));
    if (!created) return std::unexpected(created.error());
    return std::make_unique<StatusNotifierIcon>(std::move(*created));
  };
}

// An empty text table gives no menu rather than one without labels; refresh_menu sets it when the
// texts change. The ids here are the ones on_menu_item compares with.
std::optional<std::vector<platform::TrayMenuItem>> tray_build_menu() {
  if (text_table_empty()) return std::nullopt;
  return std::vector<platform::TrayMenuItem>{
      {"tray.open", text_lookup("menubar.openApp"), false},
      {"tray.settings", text_lookup("menubar.settings"), false},
      {"", "", true},
      {"tray.quit", text_lookup("menubar.quit"), false},
  };
}

// host, events and clock must be set, as they are dereferenced right here. The references are
// taken from context_ because the parameter has been moved from by then.
Tray::Tray(TrayContext context)
    : context_(std::move(context)), host_(*context_.host), events_(*context_.events), clock_(*context_.clock) {}

Tray::~Tray() {
  if (recording_listener_) events_.unlisten(*recording_listener_);
  // The icon first: once it is gone no click can start another panel thread.
  remove_icon();
  // A panel thread may start another (a show while no window exists): repeat until none is left.
  while (true) {
    // Swapped out so that the join runs without threads_mutex_, which a panel thread needs when it
    // starts another.
    std::vector<PanelThread> threads;
    {
      std::lock_guard lock(threads_mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.thread.request_stop();
    threads.clear();  // joins
  }
}

void Tray::start() {
  std::weak_ptr<Tray> weak = weak_from_this();
  recording_listener_ = events_.listen("recording-update", [weak](const shell::EventMessage& message) {
    if (auto tray = weak.lock()) tray->update_icon(recordings_running(message.payload));
  });
  add_text_change_hook([weak] {
    if (auto tray = weak.lock()) tray->refresh_menu();
  });
  // The listener and the hook are in place even with the tray switched off, so set_options can
  // bring the icon up later with nothing more to register.
  if (!settings_read().trayShow) return;
  create_icon();
  start_panel_thread(true);
}

// --- the icon ---

const TrayIconImages& Tray::images() {
  std::call_once(images_once_,
                 [this] { images_ = build_tray_icon_images(app_icon_png(), tray_icon_size(context_.icon_size)); });
  return images_;
}

platform::StatusNotifierEvents Tray::icon_events() {
  // The icon lives inside the tray and is gone before it, so `this` outlives every event.
  platform::StatusNotifierEvents events;
  events.activate = [this](std::int32_t x, std::int32_t y) {
    // (0, 0) is what desktops send when they do not know where the icon is.
    std::optional<IconRect> where;
    if (x != 0 || y != 0) where = IconRect{x, y, 1, 1};
    // One activation stands for a whole click, while tray_click takes press and release apart, so
    // both are sent in order. The event carries a point and no size, hence the 1 by 1 rectangle.
    on_click(TrayClick::left_press, where);
    on_click(TrayClick::left_release, where);
  };
  // Desktop panels report no double click; the middle click opens the main window instead.
  events.secondary_activate = [this](std::int32_t, std::int32_t) { on_click(TrayClick::left_double); };
  events.context_menu = [this] { on_click(TrayClick::right_press); };
  events.menu_item = [this](const std::string& id) { on_menu_item(id); };
  return events;
}

void Tray::create_icon() {
  const bool recording = context_.recording_running && context_.recording_running();
  std::lock_guard icon_lock(icon_mutex_);
  if (icon_) return;
  const TrayIconImages& pictures = images();
  TrayIconSpec spec{recording ? pictures.recording : pictures.idle, std::string(kTrayTooltip), tray_build_menu(),
                    icon_events()};
  auto created = context_.create_icon(std::move(spec));
  // A missing icon is logged and not treated as an error; icon_ stays null, and the methods that
  // use it check for that.
  if (!created) {
    spdlog::info("tray: no notification-area icon: {}", created.error().text());
    return;
  }
  icon_ = std::move(*created);
  std::lock_guard lock(mutex_);
  // Records the picture the icon was made with, so update_icon skips a report that changes
  // nothing.
  state_.icon_recording = recording ? IconRecording::recording : IconRecording::idle;
}

void Tray::remove_icon() {
  std::unique_ptr<TrayIcon> gone;
  {
    std::lock_guard icon_lock(icon_mutex_);
    gone = std::move(icon_);
  }
  // Destroyed without our locks: it waits for an event that may be running.
}

bool Tray::has_icon() {
  std::lock_guard icon_lock(icon_mutex_);
  return icon_ != nullptr;
}

void Tray::update_icon(bool recording) {
  // Held from the comparison to set_image, so two reports at once cannot leave the picture and
  // state_.icon_recording disagreeing.
  std::lock_guard icon_lock(icon_mutex_);
  if (!icon_) return;
  const IconRecording wanted = recording ? IconRecording::recording : IconRecording::idle;
  {
    std::lock_guard lock(mutex_);
    if (state_.icon_recording == wanted) return;
    state_.icon_recording = wanted;
  }
  icon_->set_image(recording ? images().recording : images().idle);
}

void Tray::refresh_menu() {
  auto menu = tray_build_menu();
  if (!menu) return;
  std::lock_guard icon_lock(icon_mutex_);
  if (icon_) icon_->set_menu(std::move(menu));
}

void Tray::on_click(TrayClick click, std::optional<IconRect> where) {
  const bool visible = click == TrayClick::left_press && panel_visible();
  const auto now = clock_.steady_now();
  TrayClickAction action;
  {
    std::lock_guard lock(mutex_);
    action = tray_click(state_, click, visible, now, where);
  }
  // Carried out after mutex_ is released, because panel_show and panel_hide lock it themselves.
  switch (action) {
    case TrayClickAction::show_panel: panel_show(); break;
    case TrayClickAction::hide_panel: panel_hide(); break;
    case TrayClickAction::show_main: show_main_window(false); break;
    case TrayClickAction::none: break;
  }
}

void Tray::on_menu_item(std::string_view id) {
  if (id == "tray.open") show_main_window(false);
  else if (id == "tray.settings") show_main_window(true);
  else if (id == "tray.quit") quit();
}

void Tray::show_main_window(bool open_settings) {
  panel_hide();
  if (host_.has_window(kMain)) {
    (void)host_.show(kMain);
    (void)host_.unminimise(kMain);
    (void)host_.focus(kMain);
  }
  if (open_settings) events_.emit_to(kMain, "tray-command", {{"action", "openSettings"}});
}

void Tray::quit() {
  if (context_.app_exit) context_.app_exit();
}

Status Tray::set_options(std::optional<bool> show, std::optional<bool> keep_running) {
  // The settings change before any window work: panel_window reads trayShow again after building
  // and would destroy the new panel if it still read false.
  settings_update([&](Settings& settings) {
    if (show) settings.trayShow = *show;
    if (keep_running) settings.keepRunning = *keep_running;
  });
  // The result is kept for the end, so the icon and the windows follow the choice in memory even
  // when the save fails.
  Status saved = save_settings();
  if (show == true) {
    create_icon();
    panel_window();
  } else if (show == false) {
    panel_hide();
    remove_icon();
    if (host_.has_window(kPanel)) (void)host_.destroy_window(kPanel);
    std::lock_guard lock(mutex_);
    state_.icon_recording = IconRecording::unknown;  // a new icon compares afresh
  }
  return saved;
}

// --- the panel ---

bool Tray::panel_visible() { return host_.has_window(kPanel) && host_.is_visible(kPanel).value_or(false); }

void Tray::panel_window() {
  // A click may have found no window just before another thread finished making one; its
  // show would otherwise wait for a creation that never comes.
  if (host_.has_window(kPanel)) {
    show_if_asked();
    return;
  }
  // One thread builds at a time. A second one leaves at once; its show request stays in
  // show_when_created, and the builder serves it at the end.
  if (creating_panel_.exchange(true)) return;
  double width, height;
  {
    std::lock_guard lock(mutex_);
    width = state_.panel_width;
    height = state_.panel_height;
  }
  std::string url = context_.boot_url ? context_.boot_url(kPanel) : std::string();
  Status built = url.empty() ? Status(fail(codes::kNoBootAddress, kPanel))
                             : host_.create_window(panel_spec(std::move(url), width, height));
  // Cleared before the early returns, so a failed build can be tried again.
  creating_panel_ = false;
  if (!built) {
    spdlog::info("tray: no panel window: {}", built.error().text());
    return;
  }
  // trayShow may have been switched off while the window was being built.
  if (!settings_read().trayShow) {
    (void)host_.destroy_window(kPanel);
    return;
  }
  show_if_asked();
}

void Tray::show_if_asked() {
  bool show = false;
  {
    std::lock_guard lock(mutex_);
    // Read and cleared in one step under the lock, so of several callers just one takes up the
    // request.
    show = std::exchange(state_.show_when_created, false);
  }
  if (show) panel_show();
}

void Tray::panel_show() {
  if (!host_.has_window(kPanel)) {
    {
      std::lock_guard lock(mutex_);
      // Set before the thread starts, so that thread finds the request once the window is there.
      state_.show_when_created = true;
    }
    start_panel_thread(false);
    return;
  }
  position_panel();
  // Shown without taking the focus, then focused on purpose.
  (void)host_.show(kPanel);
  (void)host_.focus(kPanel);
  events_.emit_to(kPanel, "tray-shown", nullptr);
}

void Tray::panel_hide() {
  if (!host_.has_window(kPanel)) return;
  // Returning early for a hidden panel keeps last_hide at the time it was really hidden;
  // tray_click receives that time in state_ together with the current one.
  if (!host_.is_visible(kPanel).value_or(false)) return;
  (void)host_.hide(kPanel);
  std::lock_guard lock(mutex_);
  state_.last_hide = clock_.steady_now();
}

void Tray::panel_resize(double width, double height) {
  auto size = clamp_panel_size(width, height);
  if (!size) return;
  {
    std::lock_guard lock(mutex_);
    if (state_.panel_width == size->first && state_.panel_height == size->second) return;
    state_.panel_width = size->first;
    state_.panel_height = size->second;
  }
  // A hidden panel takes its new size when it is shown next.
  if (panel_visible()) position_panel();
}

void Tray::position_panel() {
  // Takes the known icon rectangle, else a 1 by 1 one at the pointer. If that yields no monitor,
  // or the lookup fails, the panel is centred instead.
  std::optional<IconRect> icon;
  double width, height;
  {
    std::lock_guard lock(mutex_);
    icon = state_.icon_rect;
    width = state_.panel_width;
    height = state_.panel_height;
  }
  if (!icon) {
    if (auto pointer = host_.pointer_position()) icon = IconRect{pointer->x, pointer->y, 1, 1};
  }
  std::optional<shell::MonitorInfo> monitor;
  if (icon) monitor = host_.monitor_at(anchor_point(*icon)).value_or(std::nullopt);
  if (!monitor) {
    (void)host_.center(kPanel);
    return;
  }
  // A monitor is looked up just for a set icon, so *icon holds a value here. The size goes out
  // divided by the scale: a width of 720 at scale 2 is sent as 360.
  const PanelPlacement place = place_tray_panel(*icon, *monitor, width, height);
  (void)host_.set_outer_position(kPanel, place.position);
  (void)host_.set_inner_size(kPanel, {place.size.width / monitor->scale, place.size.height / monitor->scale});
  (void)host_.set_outer_position(kPanel, place.position);
}

nlohmann::ordered_json Tray::state_payload() {
  std::lock_guard lock(mutex_);
  // Numbered under the lock, so that a higher number always carries a later state.
  return tray_state_payload(state_.published, ++sequence_);
}

void Tray::publish(nlohmann::json state) {
  std::optional<std::string> new_theme;
  {
    std::lock_guard lock(mutex_);
    // The theme is read before state is moved away below, because the iterator points into it. A
    // theme equal to the last one is not sent to the host again.
    if (auto theme = state.find("theme"); state.is_object() && theme != state.end() && theme->is_string()) {
      if (*theme != pageTheme_) new_theme = pageTheme_ = theme->get<std::string>();
    }
    state_.published = std::move(state);
  }
  // The main window paints the page's theme where the page has not painted, next launch too.
  if (new_theme) (void)host_.set_page_theme(kMain, *new_theme);
  emit_state();
}

void Tray::emit_state() {
  events_.emit_to(kPanel, "tray-state", state_payload());
}

void Tray::forward_command(nlohmann::json command) { events_.emit_to(kMain, "tray-command", std::move(command)); }

void Tray::window_focus_changed(const std::string& label, bool focused) {
  if (label == kPanel && !focused) panel_hide();
}

// Closing the panel is refused and turned into hiding, so the window is kept and the next show
// needs no new one.
bool Tray::allow_close(const std::string& label) {
  if (label != kPanel) return true;
  panel_hide();
  return false;
}

void Tray::start_panel_thread(bool after_delay) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(threads_mutex_);
  // This may run on a panel thread itself, through panel_window and panel_show. That thread has
  // not set its done flag yet, so it is not erased here and does not try to join itself.
  std::erase_if(threads_, [](const PanelThread& t) { return t.done->load(); });  // joins the finished ones
  threads_.push_back({std::jthread([this, after_delay, done](std::stop_token stop) {
                        set_thread_name(thread_names::kTrayPanel);
                        bool go = true;
                        // The setting is read after the delay, as the tray may have been switched
                        // off meanwhile.
                        if (after_delay) go = clock_.sleep_for(kPanelStartDelay, stop) && settings_read().trayShow;
                        if (go && !stop.stop_requested()) panel_window();
                        *done = true;
                      }),
                      done});
}

// Waits for the threads listed at the call; one that they start meanwhile stays in threads_ and is
// not waited for.
void Tray::wait_for_panel_threads() {
  std::vector<PanelThread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  // join, not the jthread's destructor: that would ask them to stop first.
  for (auto& t : threads) t.thread.join();
}

}  // namespace wc::desktop
