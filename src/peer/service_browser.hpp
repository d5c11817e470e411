#pragma once
// The mDNS service browser discovery needs: create, browse one service type, then deliver
// resolved and removed instances until shut down. Avahi is the real one; tests use a fake.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace wc::peer {

struct BrowserEvent {
  enum class Kind { resolved, removed };
  Kind kind = Kind::resolved;
  // The instance label, a dot and the service type ("Living\032Room._wavecask._tcp.local").
  std::string full_name;
  // Address literals, IPv4 and IPv6 mixed (resolved only).
  std::vector<std::string> addresses;
  std::uint16_t port = 0;
};

class ServiceBrowser {
 public:
  virtual ~ServiceBrowser() = default;
  // Fails with the browser's own error text as detail.
  virtual Status browse(const std::string& service_type) = 0;
  // Runs on the discovery thread: delivers events until the browser is shut down or fails.
  virtual void run(const std::function<void(const BrowserEvent&)>& deliver) = 0;
  // Asks `run` to end; returns at once, from any thread.
  virtual void shutdown() = 0;
};

using BrowserFactory = std::function<Result<std::shared_ptr<ServiceBrowser>>()>;

// Avahi over the system bus; an instance counts as gone once it has left every interface
// and protocol it was seen on. Addresses are resolved as IPv4 only.
Result<std::shared_ptr<ServiceBrowser>> make_avahi_browser();

}  // namespace wc::peer
