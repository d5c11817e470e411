#pragma once
// One running instance per user. The first start listens on a user-private unix socket;
// a later start connects, asks the first to show itself ("show"), waits for its "ok" and
// ends. Both sides check that the peer runs as the same user.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "core/error.hpp"

namespace wc::shell {

// $XDG_RUNTIME_DIR/wavecask/instance.sock; `fallback_dir`/instance.sock when the session
// has no runtime folder. The socket's folder is made private (0700) when it is claimed.
std::filesystem::path instance_socket_path(const std::filesystem::path& fallback_dir);

class InstanceListener;

struct InstanceClaim {
  // Set in the first instance; empty when another instance was told to show itself and
  // acknowledged it (this process then ends with code 0).
  std::unique_ptr<InstanceListener> listener;
  bool first() const { return listener != nullptr; }
};

// Becomes the first instance or tells the running one. A socket file nobody listens on is
// replaced. `on_second_instance` runs on the listener's thread before the acknowledgement
// is sent: hand it to the UI thread there (WindowHost::post). Fails when the running
// instance belongs to another user or does not answer within a few seconds.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& socket_path,
                                            std::function<void()> on_second_instance);

// The first instance's listener; stops and removes its socket when destroyed.
class InstanceListener {
 public:
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  friend Result<InstanceClaim> claim_single_instance(const std::filesystem::path&,
                                                     std::function<void()>);
  InstanceListener(int listen_fd, std::filesystem::path path, std::function<void()> on_second);
  void serve();
  void answer(int client_fd);

  int listen_fd_;
  int stop_fd_;
  dev_t device_ = 0;  // identity of our socket file, so that we never unlink a successor's
  ino_t inode_ = 0;
  std::filesystem::path path_;
  std::function<void()> on_second_;
  std::thread thread_;
};

}  // namespace wc::shell
