#pragma once
// The command server listens (and publishes its session file) before the windows exist, and
// the commands need the windows; a call that comes in between waits for the commands instead
// of failing, and one that comes after they are gone at exit is refused "NOT_READY".
#include <mutex>
#include <utility>
#include <vector>

#include "shell/router.hpp"

namespace wc::app {

class DeferredRouter final : public shell::CommandRouter {
 public:
  // Forwards to `target` from now on, first the calls that waited, in their order.
  void open(shell::CommandRouter& target);
  // Refuses every later call and every call still waiting.
  void close();
  bool invoke(shell::Invocation invocation, shell::Responder respond) override;

 private:
  enum class State { waiting, open, closed };
  std::mutex mutex_;
  State state_ = State::waiting;
  shell::CommandRouter* target_ = nullptr;
  std::vector<std::pair<shell::Invocation, shell::Responder>> waiting_;
};

}  // namespace wc::app
