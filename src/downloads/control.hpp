#pragma once
// The control record of one running item (inside the subsystem only): the stop reason and
// the run in progress, behind one small lock that is never taken with the queue lock.
#include <mutex>
#include <optional>

#include "core/process.hpp"
#include "downloads/queue.hpp"

namespace wc::downloads {

struct DownloadQueue::Control {
  std::mutex mutex;
  std::optional<DlStopReason> reason;
  CancelToken cancel;
  ChildProcess* child = nullptr;  // the run in progress, owned by the worker

  void stop(DlStopReason why) {
    std::lock_guard lock(mutex);
    reason = why;
    cancel.cancel();
    if (child) child->terminate_tree();
  }
  std::optional<DlStopReason> stop_reason() {
    std::lock_guard lock(mutex);
    return reason;
  }
  void set_child(ChildProcess* running) {
    std::lock_guard lock(mutex);
    child = running;
    if (child && reason) child->terminate_tree();
  }
};

}  // namespace wc::downloads
