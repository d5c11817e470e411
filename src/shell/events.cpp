/*
 * Hands events to window sinks and back-end listeners held in one list. Each emit builds a message
 * and passes it to deliver, which numbers it, picks the receivers under the mutex and calls them
 * on the emitting thread. Ids start at 1.
 */
#include "shell/events.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace wc::shell {

void EventHub::emit(const std::string& name, nlohmann::ordered_json payload) {
  deliver(EventMessage{name, std::move(payload), 0, std::nullopt});
}

void EventHub::emit_to(const std::string& label, const std::string& name, nlohmann::ordered_json payload) {
  deliver(EventMessage{name, std::move(payload), 0, label});
}

EventHub::ListenerId EventHub::listen(const std::string& name, Listener listener) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{next_id_, name, {}, false, std::move(listener)});
  return next_id_++;
}

EventHub::ListenerId EventHub::subscribe_window(const std::string& label, Listener sink) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{next_id_, {}, label, true, std::move(sink)});
  return next_id_++;
}

EventHub::ListenerId EventHub::subscribe_all_windows(Listener sink) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{next_id_, {}, {}, true, std::move(sink), true});
  return next_id_++;
}

void EventHub::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

// Receivers are copied under the lock and called after it, so one may listen, unlisten or emit
// itself; one removed meanwhile can still get this event.
void EventHub::deliver(EventMessage message) {
  std::vector<Listener> targets;
  {
    std::lock_guard lock(mutex_);
    message.id = next_event_id_++;
    for (const auto& e : entries_) {
      // An event with a target skips the back-end listeners.
      bool hit = e.window ? (e.every_window || !message.target || *message.target == e.label)
                          : (e.name == message.name && !message.target);
      if (hit) targets.push_back(e.fn);
    }
  }
  for (const auto& fn : targets) fn(message);
}

}  // namespace wc::shell
