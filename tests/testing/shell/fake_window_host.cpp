/*
 * Records what the host is asked to do and lets a test decide the outcome: failures come from a
 * set of names, while the pointer, focus and close requests come from test calls. A dialog is
 * recorded, passed to the base class and, if it reaches an unscripted override, queued until an
 * answer call posts its reply. One mutex guards this state, and it is released before base-class
 * calls, handlers and answers, since those may re-enter methods that lock it and std::mutex is not
 * recursive.
 */
#include "testing/shell/fake_window_host.hpp"

#include "shell/codes.hpp"

namespace wc::shell {

void FakeWindowHost::note(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

// Matches the whole name; a name put in by fail_operation() is never taken out, so the failure
// lasts as long as the object.
Status FakeWindowHost::refuse(const char* operation) {
  std::lock_guard lock(mutex_);
  if (failing_.contains(std::string_view(operation))) return fail(codes::kWindowOperationFailed, operation);
  return {};
}

std::optional<Point> FakeWindowHost::pointer_position() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

void FakeWindowHost::message_dialog(MessageDialog dialog, MessageAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    // Stores a copy, because the original is moved into the base call below.
    message_dialogs_.push_back(dialog);
  }
  HeadlessWindowHost::message_dialog(std::move(dialog), std::move(answer));
}

void FakeWindowHost::open_file_dialog(FileDialog dialog, FilesAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    file_dialogs_.push_back(dialog);
  }
  HeadlessWindowHost::open_file_dialog(std::move(dialog), std::move(answer));
}

void FakeWindowHost::save_file_dialog(FileDialog dialog, FilesAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    file_dialogs_.push_back(dialog);
  }
  HeadlessWindowHost::save_file_dialog(std::move(dialog), std::move(answer));
}

void FakeWindowHost::unscripted_message_dialog(MessageAnswer answer) {
  std::unique_lock lock(mutex_);
  if (!dismiss_unscripted_) return pending_messages_.push_back(std::move(answer));
  lock.unlock();
  HeadlessWindowHost::unscripted_message_dialog(std::move(answer));
}

void FakeWindowHost::unscripted_file_dialog(FilesAnswer answer) {
  std::unique_lock lock(mutex_);
  if (!dismiss_unscripted_) return pending_files_.push_back(std::move(answer));
  lock.unlock();
  HeadlessWindowHost::unscripted_file_dialog(std::move(answer));
}

// Logged before the failure check, so a failed attempt shows in calls() but not in
// notifications(). It reads failing_ directly because refuse() would lock the mutex a second time.
Status FakeWindowHost::notify(const DesktopNotification& notification) {
  std::lock_guard lock(mutex_);
  calls_.push_back("notify " + notification.title);
  if (failing_.contains("notify")) return fail(codes::kNotificationFailed, "no notification service");
  notifications_.push_back(notification);
  return {};
}

// The attempt is logged even for an unknown label. A handler returning false keeps the window;
// without a handler it is removed.
bool FakeWindowHost::request_close(const std::string& label) {
  note("close_requested " + label);
  if (!has_window(label)) return false;
  auto handler = close_handler();
  if (handler && !handler(label)) return false;
  return remove_window(label);
}

void FakeWindowHost::change_focus(const std::string& label, bool focused) {
  // The state changes first, so a handler that looks at the window sees the new focus.
  if (!change_window(label, [focused](Window& w) { w.focused = focused; })) return;
  if (auto handler = focus_handler()) handler(label, focused);
}

void FakeWindowHost::set_pointer(std::optional<Point> position) {
  std::lock_guard lock(mutex_);
  pointer_ = position;
}

void FakeWindowHost::fail_operation(const std::string& name) {
  std::lock_guard lock(mutex_);
  failing_.insert(name);
}

// With two dialogs waiting, the first call answers the older, the second the newer, and a third
// returns false.
bool FakeWindowHost::answer_message_dialog(std::optional<std::size_t> answer) {
  std::unique_lock lock(mutex_);
  if (pending_messages_.empty()) return false;
  auto a = std::move(pending_messages_.front());
  pending_messages_.pop_front();
  lock.unlock();
  post([a = std::move(a), answer]() mutable { a(answer); });
  return true;
}

bool FakeWindowHost::answer_file_dialog(std::vector<std::filesystem::path> paths) {
  std::unique_lock lock(mutex_);
  if (pending_files_.empty()) return false;
  auto a = std::move(pending_files_.front());
  pending_files_.pop_front();
  lock.unlock();
  post([a = std::move(a), p = std::move(paths)]() mutable { a(std::move(p)); });
  return true;
}

// Affects only later dialogs; those already queued still need an answer.
void FakeWindowHost::dismiss_dialogs_without_script() {
  std::lock_guard lock(mutex_);
  dismiss_unscripted_ = true;
}

std::vector<std::string> FakeWindowHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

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

}  // namespace wc::shell
