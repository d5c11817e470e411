/*
 * Stands in for a desktop by keeping windows as records in a map and posted work in a queue, all
 * under one mutex. Window commands go through operate, which logs the call, applies a forced
 * failure and then changes the record; reads go through query in the same way but without a log
 * line. Dialog answers are queued like posted work, so they arrive when run or run_pending takes
 * them. Callbacks run with the mutex released, because they may call back into the host.
 */
#include "shell/fake_window_host.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "shell/codes.hpp"

namespace wc::shell {
namespace {

MonitorInfo default_monitor() {
  MonitorInfo m;
  m.size = {1920, 1080};
  m.work_size = {1920, 1080};
  return m;
}

// Halves round away from zero: 101 at scale 1.5 is 151.5 and gives 152. Negative results become 0
// first, since converting a negative double to an unsigned type is undefined.
std::uint32_t to_physical(double logical, double scale) {
  return static_cast<std::uint32_t>(std::max(0.0, std::round(logical * scale)));
}

Point centred(const MonitorInfo& m, Size size) {
  auto mid = [](std::int32_t start, std::uint32_t room, std::uint32_t extent) {
    // Signed arithmetic lets a window larger than the room start before it: room 1000 and extent
    // 1200 give -100. With room 1920 and extent 1300 the offset is 310.
    return start + (static_cast<std::int32_t>(room) - static_cast<std::int32_t>(extent)) / 2;
  };
  return {mid(m.work_position.x, m.work_size.width, size.width),
          mid(m.work_position.y, m.work_size.height, size.height)};
}

}  // namespace

// The constructing thread counts as the UI thread until run is called, so a test that drives the
// queue by hand passes on_ui_thread checks.
FakeWindowHost::FakeWindowHost() : ui_thread_(std::this_thread::get_id()), monitor_(default_monitor()) {}

// Takes over the UI thread role for the caller and works through the queue until quit sets an exit
// code. It returns that code.
int FakeWindowHost::run() {
  std::unique_lock lock(mutex_);
  ui_thread_ = std::this_thread::get_id();
  while (true) {
    wake_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
    // The exit code is looked at before the queue, so work still waiting when quit was called does
    // not run here.
    if (exit_code_) break;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // The mutex is not recursive: work that calls any locking method of the host would deadlock if
    // it ran with the lock held.
    lock.unlock();
    fn();
    lock.lock();
  }
  queue_.clear();
  return *exit_code_;
}

void FakeWindowHost::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  // The first exit code stays; a later quit still adds its line to the log.
  if (!exit_code_) exit_code_ = exit_code;
  calls_.push_back(fmt::format("quit {}", exit_code));
  wake_.notify_all();
}

void FakeWindowHost::post(std::move_only_function<void()> fn) {
  std::lock_guard lock(mutex_);
  // Work posted after quit is dropped without notice.
  if (exit_code_) return;
  queue_.push_back(std::move(fn));
  wake_.notify_all();
}

// Takes the lock because run may be changing the UI thread id on another thread.
bool FakeWindowHost::on_ui_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == ui_thread_;
}

// Goes on until the queue is empty, so work posted by the work it runs is included and counted. It
// does not look at the exit code: what was queued before quit still runs here.
std::size_t FakeWindowHost::run_pending() {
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

void FakeWindowHost::set_close_handler(CloseHandler handler) {
  std::lock_guard lock(mutex_);
  close_handler_ = std::move(handler);
}

void FakeWindowHost::set_focus_handler(FocusHandler handler) {
  std::lock_guard lock(mutex_);
  focus_handler_ = std::move(handler);
}

FakeWindowHost::Window* FakeWindowHost::find_locked(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// With no monitor set, sizes and centring fall back to the default one at 1920 by 1080, while
// current_monitor and monitor_at report none.
MonitorInfo FakeWindowHost::monitor_locked() const { return monitor_.value_or(default_monitor()); }

// The log line is written first, so failed calls are logged too. A forced failure comes before the
// label lookup and therefore also hits unknown labels. The change runs with the mutex held: it may
// use the methods ending in _locked but not the public ones.
Status FakeWindowHost::operate(const std::string& name, const std::string& label, std::string values,
                               const std::function<Status(Window&)>& change) {
  std::lock_guard lock(mutex_);
  calls_.push_back(values.empty() ? name + " " + label : name + " " + label + " " + values);
  if (failing_.contains(name)) return fail(codes::kWindowOperationFailed, name);
  Window* w = find_locked(label);
  if (!w) return fail(codes::kWindowNotFound, label);
  return change(*w);
}

Status FakeWindowHost::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  calls_.push_back("create " + spec.label);
  if (failing_.contains("create")) return fail(codes::kWindowOperationFailed, "create");
  if (windows_.contains(spec.label)) return fail(codes::kWindowExists, spec.label);
  MonitorInfo m = monitor_locked();
  Window w;
  w.spec = spec;
  w.title = spec.title;
  w.visible = spec.visible;
  // A window created hidden does not get the focus, whatever its spec asks.
  w.focused = spec.visible && spec.focus;
  // The minimum is applied to the logical size before scaling: width 800 with minimum 940 at scale
  // 1.5 gives 1410 physical pixels.
  w.size = {to_physical(std::max(spec.width, spec.min_width), m.scale),
            to_physical(std::max(spec.height, spec.min_height), m.scale)};
  if (spec.center) w.position = centred(m, w.size);
  windows_.emplace(spec.label, std::move(w));
  return {};
}

// Removes the record without asking the close handler; request_close is the path that asks.
Status FakeWindowHost::destroy_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  calls_.push_back("destroy " + label);
  return windows_.erase(label) ? Status{} : fail(codes::kWindowNotFound, label);
}

bool FakeWindowHost::has_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

Status FakeWindowHost::show(const std::string& label) {
  return operate("show", label, {}, [](Window& w) {
    w.visible = true;
    return Status{};
  });
}

// Hiding takes the focus away as well, and show does not give it back.
Status FakeWindowHost::hide(const std::string& label) {
  return operate("hide", label, {}, [](Window& w) {
    w.visible = false;
    w.focused = false;
    return Status{};
  });
}

Status FakeWindowHost::minimise(const std::string& label) {
  return operate("minimise", label, {}, [](Window& w) {
    w.minimised = true;
    w.focused = false;
    return Status{};
  });
}

Status FakeWindowHost::unminimise(const std::string& label) {
  return operate("unminimise", label, {}, [](Window& w) {
    w.minimised = false;
    return Status{};
  });
}

// Sets the flag on this record alone: other windows keep theirs, and the focus handler is not
// called. change_focus is the method that reports to the handler.
Status FakeWindowHost::focus(const std::string& label) {
  return operate("focus", label, {}, [](Window& w) {
    if (!w.visible) return Status(fail(codes::kWindowOperationFailed, "focus: window hidden"));
    w.focused = true;
    return Status{};
  });
}

// Read counterpart of operate, with the same order of failure before lookup. It adds nothing to
// the log, so a test that compares calls is not disturbed by its own reads.
template <class T>
Result<T> FakeWindowHost::query(const char* name, const std::string& label,
                                const std::function<T(const Window&)>& read) {
  std::lock_guard lock(mutex_);
  if (failing_.contains(name)) return fail(codes::kWindowOperationFailed, name);
  Window* w = find_locked(label);
  if (!w) return fail(codes::kWindowNotFound, label);
  return read(*w);
}

Result<bool> FakeWindowHost::is_visible(const std::string& label) {
  return query<bool>("is_visible", label, [](const Window& w) { return w.visible; });
}

Result<bool> FakeWindowHost::is_minimised(const std::string& label) {
  return query<bool>("is_minimised", label, [](const Window& w) { return w.minimised; });
}

Status FakeWindowHost::set_zoom(const std::string& label, double zoom) {
  return operate("set_zoom", label, fmt::format("{}", zoom), [&](Window& w) {
    w.zoom = zoom;
    return Status{};
  });
}

Status FakeWindowHost::set_fullscreen(const std::string& label, bool on) {
  return operate("set_fullscreen", label, on ? "on" : "off", [&](Window& w) {
    w.fullscreen = on;
    return Status{};
  });
}

Result<bool> FakeWindowHost::is_fullscreen(const std::string& label) {
  return query<bool>("is_fullscreen", label, [](const Window& w) { return w.fullscreen; });
}

Status FakeWindowHost::set_title(const std::string& label, const std::string& title) {
  return operate("set_title", label, title, [&](Window& w) {
    w.title = title;
    return Status{};
  });
}

Status FakeWindowHost::set_icon(const std::string& label, const WindowIcon& icon) {
  return operate("set_icon", label, fmt::format("{}x{}", icon.width, icon.height), [&](Window& w) {
    // Four bytes per pixel are expected, so a 16x16 icon needs exactly 1024. Widening the first
    // factor to size_t makes the whole product use that type instead of wrapping at 32 bits.
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
      return Status(fail(codes::kWindowOperationFailed, "icon size does not match its pixels"));
    w.icon = icon;
    return Status{};
  });
}

Result<Size> FakeWindowHost::inner_size(const std::string& label) {
  return query<Size>("inner_size", label, [](const Window& w) { return w.size; });
}

Result<Point> FakeWindowHost::outer_position(const std::string& label) {
  return query<Point>("outer_position", label, [](const Window& w) { return w.position; });
}

Result<Size> FakeWindowHost::outer_size(const std::string& label) {
  return query<Size>("outer_size", label, [](const Window& w) { return w.size; });
}

Status FakeWindowHost::set_inner_size(const std::string& label, LogicalSize size) {
  return operate("set_inner_size", label, fmt::format("{}x{}", size.width, size.height), [&](Window& w) {
    double scale = monitor_locked().scale;
    // Like a real window, never smaller than its configured minimum.
    w.size = {to_physical(std::max<double>(size.width, w.spec.min_width), scale),
              to_physical(std::max<double>(size.height, w.spec.min_height), scale)};
    return Status{};
  });
}

Status FakeWindowHost::set_outer_position(const std::string& label, Point position) {
  return operate("set_outer_position", label, fmt::format("{},{}", position.x, position.y),
                 [&](Window& w) {
                   w.position = position;
                   return Status{};
                 });
}

Status FakeWindowHost::center(const std::string& label) {
  return operate("center", label, {}, [&](Window& w) {
    w.position = centred(monitor_locked(), w.size);
    return Status{};
  });
}

Result<std::optional<MonitorInfo>> FakeWindowHost::current_monitor(const std::string& label) {
  // Hands out the monitor as set, none included, rather than the fallback used for geometry.
  return query<std::optional<MonitorInfo>>("current_monitor", label, [this](const Window&) { return monitor_; });
}

Result<std::optional<MonitorInfo>> FakeWindowHost::monitor_at(Point point) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("monitor_at {},{}", point.x, point.y));
  if (failing_.contains("monitor_at")) return fail(codes::kWindowOperationFailed, "monitor_at");
  return monitor_;  // the one monitor there is, whether or not it holds the point
}

std::optional<Point> FakeWindowHost::pointer_position() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

// A scripted answer is used first; without one the dialog counts as dismissed if that mode is on,
// and otherwise the callback waits for answer_message_dialog. The dialog is recorded in each case.
void FakeWindowHost::message_dialog(MessageDialog dialog, MessageAnswer answer) {
  std::lock_guard lock(mutex_);
  calls_.push_back("message_dialog " + dialog.parent);
  message_dialogs_.push_back(std::move(dialog));
  if (!scripted_messages_.empty() || dismiss_unscripted_) {
    std::optional<std::size_t> chosen;
    if (!scripted_messages_.empty()) {
      chosen = scripted_messages_.front();
      scripted_messages_.pop_front();
    }
    if (!exit_code_)
      queue_.push_back([a = std::move(answer), chosen]() mutable { a(chosen); });
    wake_.notify_all();
  } else {
    pending_messages_.push_back(std::move(answer));
  }
}

// Shared by the open and save dialogs; the kind is only the name in the log. Both take answers
// from the same script and wait in the same list, so order matters when a test mixes them. An
// empty list of paths means dismissed.
void FakeWindowHost::file_dialog(const char* kind, FileDialog dialog, FilesAnswer answer) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::string(kind) + " " + dialog.parent);
  file_dialogs_.push_back(std::move(dialog));
  if (!scripted_files_.empty() || dismiss_unscripted_) {
    std::vector<std::filesystem::path> chosen;
    if (!scripted_files_.empty()) {
      chosen = std::move(scripted_files_.front());
      scripted_files_.pop_front();
    }
    if (!exit_code_)
      queue_.push_back([a = std::move(answer), c = std::move(chosen)]() mutable { a(std::move(c)); });
    wake_.notify_all();
  } else {
    pending_files_.push_back(std::move(answer));
  }
}

void FakeWindowHost::open_file_dialog(FileDialog dialog, FilesAnswer answer) {
  file_dialog("open_file_dialog", std::move(dialog), std::move(answer));
}

void FakeWindowHost::save_file_dialog(FileDialog dialog, FilesAnswer answer) {
  file_dialog("save_file_dialog", std::move(dialog), std::move(answer));
}

Status FakeWindowHost::notify(const DesktopNotification& notification) {
  std::lock_guard lock(mutex_);
  calls_.push_back("notify " + notification.title);
  if (failing_.contains("notify")) return fail(codes::kNotificationFailed, "no notification service");
  notifications_.push_back(notification);
  return {};
}

// False has three causes: the label is unknown, the handler refused, or the handler already
// destroyed the window itself so that nothing is left to erase.
bool FakeWindowHost::request_close(const std::string& label) {
  CloseHandler handler;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("close_requested " + label);
    if (!windows_.contains(label)) return false;
    handler = close_handler_;
  }
  // Called on a copy with the lock released, so the handler may hide or destroy windows through
  // this host.
  if (handler && !handler(label)) return false;
  std::lock_guard lock(mutex_);
  return windows_.erase(label) > 0;
}

// An unknown label changes nothing and does not reach the handler. The record is updated before
// the handler runs, so the handler sees the new state.
void FakeWindowHost::change_focus(const std::string& label, bool focused) {
  FocusHandler handler;
  {
    std::lock_guard lock(mutex_);
    Window* w = find_locked(label);
    if (!w) return;
    w->focused = focused;
    handler = focus_handler_;
  }
  if (handler) handler(label, focused);
}

void FakeWindowHost::set_monitor(std::optional<MonitorInfo> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = std::move(monitor);
}

void FakeWindowHost::set_pointer(std::optional<Point> position) {
  std::lock_guard lock(mutex_);
  pointer_ = position;
}

// Names are not taken out again: once set, the failure lasts as long as the host.
void FakeWindowHost::fail_operation(const std::string& name) {
  std::lock_guard lock(mutex_);
  failing_.insert(name);
}

// A scripted nullopt is an answer of its own, meaning dismissed; it differs from having no script,
// which may leave the dialog pending.
void FakeWindowHost::script_message_answer(std::optional<std::size_t> answer) {
  std::lock_guard lock(mutex_);
  scripted_messages_.push_back(answer);
}

void FakeWindowHost::script_file_answer(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(mutex_);
  scripted_files_.push_back(std::move(paths));
}

// False means that no dialog was waiting. True means that the answer is queued, so the callback
// has not run yet when this returns.
bool FakeWindowHost::answer_message_dialog(std::optional<std::size_t> answer) {
  std::lock_guard lock(mutex_);
  if (pending_messages_.empty()) return false;
  auto a = std::move(pending_messages_.front());
  pending_messages_.pop_front();
  if (!exit_code_) queue_.push_back([a = std::move(a), answer]() mutable { a(answer); });
  wake_.notify_all();
  return true;
}

bool FakeWindowHost::answer_file_dialog(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(mutex_);
  if (pending_files_.empty()) return false;
  auto a = std::move(pending_files_.front());
  pending_files_.pop_front();
  if (!exit_code_)
    queue_.push_back([a = std::move(a), p = std::move(paths)]() mutable { a(std::move(p)); });
  wake_.notify_all();
  return true;
}

// Affects dialogs opened from now on; those already pending keep waiting for an answer.
void FakeWindowHost::dismiss_dialogs_without_script() {
  std::lock_guard lock(mutex_);
  dismiss_unscripted_ = true;
}

// Returns a copy, so the caller can read it without the lock and does not see later changes.
std::optional<FakeWindowHost::Window> FakeWindowHost::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeWindowHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Empties the log lines alone; recorded dialogs and notifications stay.
void FakeWindowHost::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<MessageDialog> FakeWindowHost::message_dialogs() const {
  std::lock_guard lock(mutex_);
  return message_dialogs_;
}

std::vector<FileDialog> FakeWindowHost::file_dialogs() const {
  std::lock_guard lock(mutex_);
  return file_dialogs_;
}

std::size_t FakeWindowHost::pending_dialogs() const {
  std::lock_guard lock(mutex_);
  return pending_messages_.size() + pending_files_.size();
}

std::vector<DesktopNotification> FakeWindowHost::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::optional<int> FakeWindowHost::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// The source is copied and asked outside the lock, so it may take time or use the host. Without a
// source there is no text.
std::optional<std::string> FakeWindowHost::clipboard_text() {
  std::function<std::optional<std::string>()> source;
  {
    std::lock_guard lock(mutex_);
    source = clipboard_;
  }
  return source ? source() : std::nullopt;
}

void FakeWindowHost::set_clipboard(std::function<std::optional<std::string>()> source) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(source);
}

}  // namespace wc::shell
