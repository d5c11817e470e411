/*
 * Stands in for a display by keeping windows as plain records in a map, so shell code can run and
 * be observed without a screen. Window calls go through two shared paths: operate notes the call,
 * may refuse it, then changes the record, while query may refuse and then reads it. Dialog answers
 * are taken from scripted queues and delivered through post, so they arrive only once run or
 * run_pending works through the queue. The shared state is guarded by mutex_, which is released
 * before posted functions and the clipboard source are called, so those may call back into the
 * host.
 */
#include "shell/headless_window_host.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "shell/codes.hpp"

namespace wc::shell {
namespace {

// The work area equals the full screen, so no room is set aside for panels; the remaining fields
// keep the defaults of MonitorInfo.
MonitorInfo default_monitor() {
  MonitorInfo m;
  m.size = {1920, 1080};
  m.work_size = {1920, 1080};
  return m;
}

// Rounds to the nearest pixel and turns negative results into 0 before the unsigned cast: 801 at
// scale 1.25 is 1001.25 and gives 1001.
std::uint32_t to_physical(double logical, double scale) {
  return static_cast<std::uint32_t>(std::max(0.0, std::round(logical * scale)));
}

// Centres within the work area, not the whole screen. A 1280x800 window in a 1920x1080 area
// starting at 0,0 lands at 320,140.
Point centred(const MonitorInfo& m, Size size) {
  auto mid = [](std::int32_t start, std::uint32_t room, std::uint32_t extent) {
    // Both extents become signed before subtracting, so a window larger than the area gets a
    // negative offset instead of a wrapped one: 2000 in 1920 gives -40.
    return start + (static_cast<std::int32_t>(room) - static_cast<std::int32_t>(extent)) / 2;
  };
  return {mid(m.work_position.x, m.work_size.width, size.width),
          mid(m.work_position.y, m.work_size.height, size.height)};
}

}  // namespace

// The constructing thread counts as the UI thread until run claims that role for its own caller.
HeadlessWindowHost::HeadlessWindowHost() : ui_thread_(std::this_thread::get_id()), monitor_(default_monitor()) {}

// Blocks until quit has set an exit code. The code is never cleared, so calling run after quit
// returns at once.
int HeadlessWindowHost::run() {
  std::unique_lock lock(mutex_);
  ui_thread_ = std::this_thread::get_id();
  while (true) {
    wake_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
    // Tested before taking work, so functions still queued at quit are dropped rather than run.
    if (exit_code_) break;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // The function runs unlocked because it may call post, quit or window methods, which take the
    // same mutex.
    lock.unlock();
    fn();
    lock.lock();
  }
  queue_.clear();
  return *exit_code_;
}

// The first exit code wins; later calls are noted but do not change it.
void HeadlessWindowHost::quit(int exit_code) {
  note(fmt::format("quit {}", exit_code));
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = exit_code;
  wake_.notify_all();
}

// Once an exit code is set the function is discarded silently, so a caller must not rely on it
// ever running.
void HeadlessWindowHost::post(std::move_only_function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (exit_code_) return;
  queue_.push_back(std::move(fn));
  wake_.notify_all();
}

bool HeadlessWindowHost::on_ui_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == ui_thread_;
}

// Drains the queue on the calling thread without blocking and returns how many functions ran.
// Functions posted by those functions run in the same call, so one that keeps reposting itself
// would never let it return. Unlike run, it neither looks at the exit code nor changes the UI
// thread.
std::size_t HeadlessWindowHost::run_pending() {
  std::size_t ran = 0;
  while (true) {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) return ran;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    ++ran;
  }
}

void HeadlessWindowHost::set_close_handler(CloseHandler handler) {
  std::lock_guard lock(mutex_);
  close_handler_ = std::move(handler);
}

void HeadlessWindowHost::set_focus_handler(FocusHandler handler) {
  std::lock_guard lock(mutex_);
  focus_handler_ = std::move(handler);
}

// The caller must hold mutex_, and the pointer is good only while the lock is kept, since another
// thread could erase the window.
HeadlessWindowHost::Window* HeadlessWindowHost::find_locked(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// Gives geometry code something to work with even when the monitor was set to none;
// current_monitor and monitor_at report that absence instead. The caller holds mutex_.
MonitorInfo HeadlessWindowHost::monitor_locked() const { return monitor_.value_or(default_monitor()); }

// The call is noted first, so refused calls and calls for unknown labels are recorded too. A
// refusal comes before the lookup and therefore hides a missing window. The change runs under
// mutex_ and must use only the _locked helpers, not methods that lock again.
Status HeadlessWindowHost::operate(const std::string& name, const std::string& label, std::string values,
                                   const std::function<Status(Window&)>& change) {
  note(values.empty() ? name + " " + label : name + " " + label + " " + values);
  if (auto refused = refuse(name.c_str()); !refused) return refused;
  std::lock_guard lock(mutex_);
  Window* w = find_locked(label);
  if (!w) return fail(codes::kWindowNotFound, label);
  return change(*w);
}

Status HeadlessWindowHost::create_window(const WindowSpec& spec) {
  note("create " + spec.label);
  if (auto refused = refuse("create"); !refused) return refused;
  std::lock_guard lock(mutex_);
  if (windows_.contains(spec.label)) return fail(codes::kWindowExists, spec.label);
  MonitorInfo m = monitor_locked();
  Window w;
  w.spec = spec;
  w.title = spec.title;
  w.visible = spec.visible;
  // A window created hidden never starts focused, whatever its spec asks.
  w.focused = spec.visible && spec.focus;
  // The minimum is applied in logical units, before scaling: width 800 with minimum 900 at scale 2
  // becomes 1800 physical pixels.
  w.size = {to_physical(std::max(spec.width, spec.min_width), m.scale),
            to_physical(std::max(spec.height, spec.min_height), m.scale)};
  if (spec.center) w.position = centred(m, w.size);
  windows_.emplace(spec.label, std::move(w));
  return {};
}

// Erases the record without asking refuse and without calling the close handler.
Status HeadlessWindowHost::destroy_window(const std::string& label) {
  note("destroy " + label);
  std::lock_guard lock(mutex_);
  return windows_.erase(label) ? Status{} : fail(codes::kWindowNotFound, label);
}

bool HeadlessWindowHost::has_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

Status HeadlessWindowHost::show(const std::string& label) {
  return operate("show", label, {}, [](Window& w) {
    w.visible = true;
    return Status{};
  });
}

Status HeadlessWindowHost::hide(const std::string& label) {
  return operate("hide", label, {}, [](Window& w) {
    w.visible = false;
    w.focused = false;
    return Status{};
  });
}

Status HeadlessWindowHost::minimise(const std::string& label) {
  return operate("minimise", label, {}, [](Window& w) {
    w.minimised = true;
    w.focused = false;
    return Status{};
  });
}

// Focus taken away by minimise is not given back; that needs a separate focus call.
Status HeadlessWindowHost::unminimise(const std::string& label) {
  return operate("unminimise", label, {}, [](Window& w) {
    w.minimised = false;
    return Status{};
  });
}

Status HeadlessWindowHost::focus(const std::string& label) {
  return operate("focus", label, {}, [](Window& w) {
    if (!w.visible) return Status(fail(codes::kWindowOperationFailed, "focus: window hidden"));
    w.focused = true;
    return Status{};
  });
}

// The reading counterpart of operate: it makes no note, and the result is returned by value, so it
// outlives the lock. Callers name T explicitly because it cannot be deduced from a lambda passed
// as a std::function.
template <class T>
Result<T> HeadlessWindowHost::query(const char* name, const std::string& label,
                                    const std::function<T(const Window&)>& read) {
  if (auto refused = refuse(name); !refused) return std::unexpected(refused.error());
  std::lock_guard lock(mutex_);
  Window* w = find_locked(label);
  if (!w) return fail(codes::kWindowNotFound, label);
  return read(*w);
}

Result<bool> HeadlessWindowHost::is_visible(const std::string& label) {
  return query<bool>("is_visible", label, [](const Window& w) { return w.visible; });
}

Result<bool> HeadlessWindowHost::is_minimised(const std::string& label) {
  return query<bool>("is_minimised", label, [](const Window& w) { return w.minimised; });
}

Status HeadlessWindowHost::set_zoom(const std::string& label, double zoom) {
  return operate("set_zoom", label, fmt::format("{}", zoom), [&](Window& w) {
    w.zoom = zoom;
    return Status{};
  });
}

Status HeadlessWindowHost::set_page_theme(const std::string& label, const std::string& theme) {
  return operate("set_page_theme", label, theme, [&](Window& w) {
    w.theme = theme;
    return Status{};
  });
}

Status HeadlessWindowHost::set_fullscreen(const std::string& label, bool on) {
  return operate("set_fullscreen", label, on ? "on" : "off", [&](Window& w) {
    w.fullscreen = on;
    return Status{};
  });
}

Result<bool> HeadlessWindowHost::is_fullscreen(const std::string& label) {
  return query<bool>("is_fullscreen", label, [](const Window& w) { return w.fullscreen; });
}

Status HeadlessWindowHost::set_title(const std::string& label, const std::string& title) {
  return operate("set_title", label, title, [&](Window& w) {
    w.title = title;
    return Status{};
  });
}

Status HeadlessWindowHost::set_icon(const std::string& label, const WindowIcon& icon) {
  return operate("set_icon", label, fmt::format("{}x{}", icon.width, icon.height), [&](Window& w) {
    // Four bytes per pixel are required, so a 16x16 icon needs exactly 1024. Widening first makes
    // the product a size_t; in 32 bits 32768x32768x4 would wrap to 0 and match an empty buffer. On
    // failure the old icon stays.
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
      return Status(fail(codes::kWindowOperationFailed, "icon size does not match its pixels"));
    w.icon = icon;
    return Status{};
  });
}

Result<Size> HeadlessWindowHost::inner_size(const std::string& label) {
  return query<Size>("inner_size", label, [](const Window& w) { return w.size; });
}

Result<Point> HeadlessWindowHost::outer_position(const std::string& label) {
  return query<Point>("outer_position", label, [](const Window& w) { return w.position; });
}

// Same value as inner_size, since no window frame is modelled.
Result<Size> HeadlessWindowHost::outer_size(const std::string& label) {
  return query<Size>("outer_size", label, [](const Window& w) { return w.size; });
}

// Takes logical units but stores physical pixels, using the monitor's scale at the time of the
// call.
Status HeadlessWindowHost::set_inner_size(const std::string& label, LogicalSize size) {
  return operate("set_inner_size", label, fmt::format("{}x{}", size.width, size.height), [&](Window& w) {
    double scale = monitor_locked().scale;
    // Like a real window, never smaller than its configured minimum.
    w.size = {to_physical(std::max<double>(size.width, w.spec.min_width), scale),
              to_physical(std::max<double>(size.height, w.spec.min_height), scale)};
    return Status{};
  });
}

Status HeadlessWindowHost::set_outer_position(const std::string& label, Point position) {
  return operate("set_outer_position", label, fmt::format("{},{}", position.x, position.y),
                 [&](Window& w) {
                   w.position = position;
                   return Status{};
                 });
}

Status HeadlessWindowHost::center(const std::string& label) {
  return operate("center", label, {}, [&](Window& w) {
    w.position = centred(monitor_locked(), w.size);
    return Status{};
  });
}

Result<std::optional<MonitorInfo>> HeadlessWindowHost::current_monitor(const std::string& label) {
  return query<std::optional<MonitorInfo>>("current_monitor", label, [this](const Window&) { return monitor_; });
}

Result<std::optional<MonitorInfo>> HeadlessWindowHost::monitor_at(Point point) {
  note(fmt::format("monitor_at {},{}", point.x, point.y));
  if (auto refused = refuse("monitor_at"); !refused) return std::unexpected(refused.error());
  std::lock_guard lock(mutex_);
  return monitor_;  // the one monitor there is, whether or not it holds the point
}

std::optional<Point> HeadlessWindowHost::pointer_position() { return std::nullopt; }

// Scripted answers are used in the order they were added, one per dialog. The answer is posted,
// never called from inside this method, so callers see the asynchronous order of a real dialog.
void HeadlessWindowHost::message_dialog(MessageDialog dialog, MessageAnswer answer) {
  note("message_dialog " + dialog.parent);
  std::unique_lock lock(mutex_);
  if (scripted_messages_.empty()) {
    lock.unlock();
    return unscripted_message_dialog(std::move(answer));
  }
  auto chosen = scripted_messages_.front();
  scripted_messages_.pop_front();
  // post locks mutex_ itself, so the lock has to be released first.
  lock.unlock();
  post([a = std::move(answer), chosen]() mutable { a(chosen); });
}

// Open and save dialogs draw from the same queue of scripted answers; kind only affects the note.
void HeadlessWindowHost::file_dialog(const char* kind, const FileDialog& dialog, FilesAnswer answer) {
  note(std::string(kind) + " " + dialog.parent);
  std::unique_lock lock(mutex_);
  if (scripted_files_.empty()) {
    lock.unlock();
    return unscripted_file_dialog(std::move(answer));
  }
  auto chosen = std::move(scripted_files_.front());
  scripted_files_.pop_front();
  lock.unlock();
  post([a = std::move(answer), c = std::move(chosen)]() mutable { a(std::move(c)); });
}

// With nothing scripted, the dialog is answered with no choice.
void HeadlessWindowHost::unscripted_message_dialog(MessageAnswer answer) {
  post([a = std::move(answer)]() mutable { a(std::nullopt); });
}

void HeadlessWindowHost::unscripted_file_dialog(FilesAnswer answer) {
  post([a = std::move(answer)]() mutable { a({}); });
}

void HeadlessWindowHost::open_file_dialog(FileDialog dialog, FilesAnswer answer) {
  file_dialog("open_file_dialog", dialog, std::move(answer));
}

void HeadlessWindowHost::save_file_dialog(FileDialog dialog, FilesAnswer answer) {
  file_dialog("save_file_dialog", dialog, std::move(answer));
}

Status HeadlessWindowHost::notify(const DesktopNotification&) { return {}; }

// Existing windows keep their physical size and position; a new scale counts only for later
// creation, sizing and centring.
void HeadlessWindowHost::set_monitor(std::optional<MonitorInfo> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = std::move(monitor);
}

// Edits the record directly, bypassing note and refuse. The callback runs under mutex_, so it must
// not call the host's locking methods.
bool HeadlessWindowHost::change_window(const std::string& label, const std::function<void(Window&)>& change) {
  std::lock_guard lock(mutex_);
  Window* w = find_locked(label);
  if (!w) return false;
  change(*w);
  return true;
}

bool HeadlessWindowHost::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.erase(label) > 0;
}

// Returns a copy, so the caller can invoke the handler without holding mutex_.
CloseHandler HeadlessWindowHost::close_handler() const {
  std::lock_guard lock(mutex_);
  return close_handler_;
}

FocusHandler HeadlessWindowHost::focus_handler() const {
  std::lock_guard lock(mutex_);
  return focus_handler_;
}

void HeadlessWindowHost::script_message_answer(std::optional<std::size_t> answer) {
  std::lock_guard lock(mutex_);
  scripted_messages_.push_back(answer);
}

void HeadlessWindowHost::script_file_answer(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(mutex_);
  scripted_files_.push_back(std::move(paths));
}

// A snapshot: later changes to the window do not show in it.
std::optional<HeadlessWindowHost::Window> HeadlessWindowHost::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<int> HeadlessWindowHost::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::optional<std::string> HeadlessWindowHost::clipboard_text() {
  // The source is copied out under the lock and called after it, so it may use the host or be
  // replaced meanwhile.
  std::function<std::optional<std::string>()> source;
  {
    std::lock_guard lock(mutex_);
    source = clipboard_;
  }
  return source ? source() : std::nullopt;
}

void HeadlessWindowHost::set_clipboard(std::function<std::optional<std::string>()> source) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(source);
}

}  // namespace wc::shell
