/*
 * Turns inotify events on the library's folders into scan passes, with two threads that share one
 * State. The constructor watches the folder trees and then starts both: the reader drains inotify,
 * keeps the watch table in step with folders that come and go, and calls notify; the settler waits
 * for that signal, sits out the quiet period and runs the pass. They meet in the fields guarded by
 * the mutex. Closing that channel ends the settler, while a write to the eventfd ends the reader's
 * poll.
 */
#include "library/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <unordered_map>

#include "core/folders.hpp"
#include "core/unique_fd.hpp"
#include "library/path_text.hpp"
#include "library/scan.hpp"
#include "shell/events.hpp"

namespace fs = std::filesystem;

namespace wc::library {
namespace {

// What changes a folder's audio files. Reads (IN_ACCESS, IN_OPEN, IN_CLOSE_NOWRITE) stay out,
// so the scan's own probing never wakes the watcher.
constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                                   IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

struct LibraryWatcher::State {
  State(shell::EventHub& e, Clock& c)
      : events(e), clock(c), inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  shell::EventHub& events;
  Clock& clock;
  UniqueFd inotify;
  UniqueFd wake;  // written to stop the reader
  std::vector<fs::path> roots;
  fs::path radio_tmp;
  std::unordered_map<int, fs::path> watches;  // the reader's own after construction
  bool warned_limit = false;

  // The channel from the reader to the settler.
  std::mutex mutex;
  std::condition_variable_any changed;
  std::uint64_t pending = 0;
  bool closed = false;
  std::stop_source settle;  // interrupts the settler's quiet period

  bool ignored(const fs::path& path) const {
    return path.filename().native().starts_with('.') || path_inside(path, radio_tmp);
  }

  // A root is watched even when its name starts with a dot or it is a symbolic link; below it
  // links are not followed, so a link cannot lead the walk into a loop. Watching a folder twice is
  // harmless: the kernel returns the same descriptor and the path is stored anew.
  void watch_tree(const fs::path& dir, bool root = false) {
    if (!root && ignored(dir)) return;
    std::uint32_t mask = kChanges | IN_ONLYDIR | (root ? 0 : IN_DONT_FOLLOW);
    int wd = ::inotify_add_watch(inotify.get(), dir.c_str(), mask);
    if (wd < 0) {
      if (errno == ENOSPC && !warned_limit) {
        warned_limit = true;
        spdlog::warn("library watcher: the inotify watch limit is reached; some folders are not watched");
      }
      return;
    }
    // The watch is set before the listing, so a subfolder made meanwhile shows up in the listing,
    // as an event, or both. Listing first would let one slip through.
    watches[wd] = dir;
    std::error_code ec;
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->symlink_status(ec).type() == fs::file_type::directory) watch_tree(it->path());
    }
  }

  // A watch follows the folder itself, not its path. Without this, a folder moved out of the
  // library would go on reporting changes under its old path.
  void unwatch_tree(const fs::path& dir) {
    for (auto it = watches.begin(); it != watches.end();) {
      if (path_inside(it->second, dir)) {
        ::inotify_rm_watch(inotify.get(), it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  void notify() {
    std::lock_guard lock(mutex);
    // During a quiet period the stop request cuts the sleep short; during a pass there is no sleep
    // to end, and pending makes the settler's next wait return at once.
    ++pending;
    settle.request_stop();
    changed.notify_all();
  }

  void close_channel() {
    std::lock_guard lock(mutex);
    closed = true;
    settle.request_stop();
    changed.notify_all();
  }

  // Reads one batch of events; true when one of them is a change of the library's folders.
  bool read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    bool counted = false;
    // The descriptor is non-blocking, so reading goes on until the queue is empty, and a burst of
    // many events becomes one notification.
    while (true) {
      auto n = ::read(inotify.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) {
          // Events were lost, folder creations among them perhaps: watch everything again.
          counted = true;
          for (const auto& r : roots) watch_tree(r, true);
          continue;
        }
        // The kernel sends this once a watch is gone. After unwatch_tree the entry is erased
        // already; after a folder's deletion this is what erases it.
        if (event->mask & IN_IGNORED) {
          watches.erase(event->wd);
          continue;
        }
        auto dir = watches.find(event->wd);
        if (dir == watches.end()) continue;
        fs::path path = event->len > 0 ? dir->second / event->name : dir->second;
        if (event->len > 0 && ignored(path)) continue;
        if (event->mask & IN_ISDIR) {
          // For a move within the library the leaving event is queued first, so the subtree is
          // dropped under its old path and then watched under the new one.
          if (event->mask & IN_MOVED_FROM) unwatch_tree(path);
          if (event->mask & (IN_CREATE | IN_MOVED_TO)) watch_tree(path);
        }
        counted = true;
      }
    }
    return counted;
  }

  void reader_loop(std::stop_token stop) {
    pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    while (!stop.stop_requested()) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
      if ((fds[0].revents & POLLIN) && read_events()) notify();
    }
    close_channel();
  }

  void run_pass() {
    auto& guard = library_scan_guard();
    if (guard.exchange(true)) return;  // another pass runs; its result stands for this burst too
    LibraryScanResult result;
    try {
      result = library_scan_folders();
    } catch (const std::exception& e) {
      spdlog::error("library watcher: scan failed: {}", e.what());
    }
    guard.store(false);
    if (result.added != 0 || result.removed != 0) emit_library_changed_counts(events, result);
  }

  void settler_loop(std::stop_token stop) {
    std::stop_callback on_stop(stop, [this] { close_channel(); });
    while (true) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return pending > 0 || closed; });
        if (closed) return;
      }
      // Settle: every notification that arrives within the quiet period starts it again.
      while (true) {
        // A stop source fires once, so each round needs a fresh one. It is stored under the lock
        // that clears pending, so a change is either covered by the sleep about to start or
        // interrupts it.
        std::stop_source interrupt;
        {
          std::lock_guard lock(mutex);
          if (closed) return;
          pending = 0;
          settle = interrupt;
        }
        if (clock.sleep_for(kWatcherSettlePeriod, interrupt.get_token())) break;
      }
      run_pass();
    }
  }
};

LibraryWatcher::LibraryWatcher(shell::EventHub& events, Clock& clock)
    : state_(std::make_shared<State>(events, clock)) {
  auto& s = *state_;
  if (s.inotify.get() < 0 || s.wake.get() < 0) {
    spdlog::warn("library watcher: inotify is not available; folder changes are picked up by the next scan");
    return;
  }
  // Fixed for the run; the pass itself resolves the folders afresh.
  auto music = music_output_dir();
  auto radio = default_radio_dir();
  s.radio_tmp = radio_tmp_dir();
  s.roots.push_back(music);
  if (!path_inside(radio, music)) s.roots.push_back(radio);
  for (const auto& root : s.roots) s.watch_tree(root, true);

  reader_ = std::jthread([state = state_](std::stop_token stop) { state->reader_loop(stop); });
  settler_ = std::jthread([state = state_](std::stop_token stop) { state->settler_loop(stop); });
}

LibraryWatcher::~LibraryWatcher() {
  // poll does not react to a stop token; this write wakes it. The threads are joined when the
  // members are destroyed after this body.
  if (state_->wake.get() >= 0) {
    std::uint64_t one = 1;
    (void)!::write(state_->wake.get(), &one, sizeof one);
  }
  reader_.request_stop();
  settler_.request_stop();
}

bool LibraryWatcher::watching() const { return reader_.joinable(); }

bool start_library_watcher(shell::EventHub& events) {
  static std::atomic<bool> running{false};
  // A failed start clears the flag again below, so a later call may try once more.
  if (running.exchange(true)) return false;
  // Runs for the rest of the process and is never destroyed, like the folders it watches.
  auto* watcher = new LibraryWatcher(events);
  if (!watcher->watching()) {
    delete watcher;
    running.store(false);
    return false;
  }
  return true;
}

}  // namespace wc::library
