#pragma once
// Receivers on the local network: one process-wide list of devices found by browsing
// "_wavecask._tcp", announced as "peer-devices" after each change.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "peer/service_browser.hpp"

namespace wc::peer {

inline constexpr const char* kServiceType = "_wavecask._tcp";

struct PeerDevice {
  std::string name;
  std::string host;  // dotted IPv4
  std::uint16_t port = 0;
  bool operator==(const PeerDevice&) const = default;
};

// The compact JSON array [{"name","host","port"}, ...] in list order.
std::string devices_json(const std::vector<PeerDevice>& devices);

// The name shown for a full instance name: the text before "._wavecask", "\032" read as a
// space, white space trimmed at both ends.
std::string peer_display_name(std::string_view full_name);

class Discovery {
 public:
  // `emit` gets each changed list as its JSON text; it runs on the discovery thread.
  Discovery(BrowserFactory factory, std::function<void(const std::string& devices_json)> emit);
  ~Discovery();

  // Shuts down a running browser, empties the list (without an event) and browses afresh
  // on a new thread. Fails with PEER_BROWSE_FAILED and the browser's text.
  Status start();
  // Shuts the browser down without waiting; the list stays.
  void stop();
  std::vector<PeerDevice> devices() const;

  // The list rules, as the discovery thread applies each event.
  void apply(const BrowserEvent& event);

 private:
  std::shared_ptr<ServiceBrowser> take_browser();

  BrowserFactory factory_;
  std::function<void(const std::string&)> emit_;
  mutable std::mutex list_mutex_;
  std::vector<PeerDevice> list_;
  std::mutex slot_mutex_;
  std::shared_ptr<ServiceBrowser> slot_;
  // Browsing threads are never joined; only the list's own end waits for them.
  std::mutex threads_mutex_;
  std::condition_variable threads_idle_;
  int threads_running_ = 0;
};

}  // namespace wc::peer
