#pragma once
// Events from the back end to the pages (to every window or to one label) and to the back
// end's own listeners. The transport subscribes one sink per connected page.
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace wc::shell {

struct EventMessage {
  std::string name;
  nlohmann::ordered_json payload;     // members in the order the producer built them
  std::uint64_t id = 0;                // increasing per hub
  std::optional<std::string> target;   // none: every window
};

class EventHub {
 public:
  using Listener = std::function<void(const EventMessage&)>;
  using ListenerId = std::uint64_t;

  void emit(const std::string& name, nlohmann::ordered_json payload);
  void emit_to(const std::string& label, const std::string& name, nlohmann::ordered_json payload);

  // Back-end listeners for one event name; called on the emitting thread, outside the lock.
  ListenerId listen(const std::string& name, Listener listener);
  void unlisten(ListenerId id);

  // A page's connection: receives every event whose target is none or `label`.
  ListenerId subscribe_window(const std::string& label, Listener sink);
  // An observer of every window (the command client): receives every event sent to any
  // window, whatever its target.
  ListenerId subscribe_all_windows(Listener sink);

 private:
  void deliver(EventMessage message);

  struct Entry {
    ListenerId id;
    std::string name;   // event name for back-end listeners
    std::string label;  // window label for page sinks
    bool window;
    Listener fn;
    bool every_window = false;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  ListenerId next_id_ = 1;
  std::uint64_t next_event_id_ = 1;
};

}  // namespace wc::shell
