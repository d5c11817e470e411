/*
 * Queues calls until a target is opened, then passes them straight on, and refuses them once
 * closed. The mutex guards the state, the target and the queue, but is released before a target or
 * responder is called, so one that calls back in does not deadlock on it.
 */
#include "app/deferred_router.hpp"

#include <memory>

#include "core/codes.hpp"

namespace wc::app {
namespace {

void forward(shell::CommandRouter& target, shell::Invocation invocation, shell::Responder respond) {
  auto name = invocation.command;
  // The transport answers an unknown name itself only for a call it handed over just now.
  auto shared = std::make_shared<shell::Responder>(std::move(respond));
  // The callback given away here cannot be taken back when invoke returns false; the shared
  // responder still lets this function answer.
  bool known = target.invoke(std::move(invocation), [shared](shell::Answer answer) { (*shared)(std::move(answer)); });
  if (!known) (*shared)(shell::CommandFailure{shell::command_not_found_text(name)});
}

}  // namespace

void DeferredRouter::open(shell::CommandRouter& target) {
  std::unique_lock lock(mutex_);
  // Calls that arrive while the waiting ones are handed over join the queue, so order holds.
  while (!waiting_.empty()) {
    auto batch = std::exchange(waiting_, {});
    lock.unlock();
    for (auto& [invocation, respond] : batch) forward(target, std::move(invocation), std::move(respond));
    lock.lock();
  }
  // Set under the same lock that found the queue empty, so no call can slip in between and stay
  // queued.
  target_ = &target;
  state_ = State::open;
}

void DeferredRouter::close() {
  std::vector<std::pair<shell::Invocation, shell::Responder>> refused;
  {
    std::lock_guard lock(mutex_);
    state_ = State::closed;
    target_ = nullptr;
    refused = std::exchange(waiting_, {});
  }
  for (auto& entry : refused) entry.second(shell::CommandFailure{codes::kNotReady});
}

bool DeferredRouter::invoke(shell::Invocation invocation, shell::Responder respond) {
  shell::CommandRouter* target = nullptr;
  {
    std::lock_guard lock(mutex_);
    switch (state_) {
      case State::waiting:
        waiting_.emplace_back(std::move(invocation), std::move(respond));
        return true;
      case State::open:
        target = target_;
        break;
      case State::closed:
        break;
    }
  }
  if (!target) {
    respond(shell::CommandFailure{codes::kNotReady});
    return true;
  }
  // Here the target's own result is returned, so an unknown name is left to the caller to answer.
  return target->invoke(std::move(invocation), std::move(respond));
}

}  // namespace wc::app
