// The device list and its browsing threads.
#include "peer/discovery.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/white_space.hpp"
#include "peer/codes.hpp"

namespace wc::peer {
namespace {

// Keeps the device list in step with browser events and runs each browser on a detached thread.
// start() replaces the running browser, and the new thread feeds its events to apply(), which
// edits the list and emits a copy of it. Three mutexes guard separate things: the list, the slot
// holding the current browser, and the count of running threads that the destructor waits on.
bool is_ipv4_literal(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

std::string devices_json(const std::vector<PeerDevice>& devices) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& device : devices)
    array.push_back({{"name", device.name}, {"host", device.host}, {"port", device.port}});
  return array.dump();
}

std::string peer_display_name(std::string_view full_name) {
  // "Living\032Room._wavecask._tcp.local" gives "Living Room". Without the marker, find returns
  // npos and the whole text is kept.
  std::string_view label = full_name.substr(0, full_name.find("._wavecask"));
  std::string name;
  for (std::size_t i = 0; i < label.size();) {
    if (label.substr(i, 4) == "\\032") {
      name += ' ';
      i += 4;
    } else {
      name += label[i++];
    }
  }
  return std::string(trim_white_space(name));
}

Discovery::Discovery(BrowserFactory factory, std::function<void(const std::string&)> emit)
    : factory_(std::move(factory)), emit_(std::move(emit)) {}

Discovery::~Discovery() {
  stop();
  std::unique_lock lock(threads_mutex_);
  // The threads use `this`, so the members must outlive them; the wait ends when the last one has
  // counted itself out.
  threads_idle_.wait(lock, [&] { return threads_running_ == 0; });
}

std::shared_ptr<ServiceBrowser> Discovery::take_browser() {
  std::lock_guard lock(slot_mutex_);
  // Emptying the slot under the lock hands a browser to a single caller, so two concurrent stops
  // cannot both shut it down.
  return std::exchange(slot_, nullptr);
}

void Discovery::stop() {
  if (auto browser = take_browser()) browser->shutdown();
}

Status Discovery::start() {
  stop();
  {
    std::lock_guard lock(list_mutex_);
    list_.clear();
  }
  auto browser = factory_ ? factory_() : fail(codes::kBrowseFailed, "no browser");
  if (!browser) return fail(codes::kBrowseFailed, browser.error().detail);
  if (auto browsing = (*browser)->browse(kServiceType); !browsing)
    return fail(codes::kBrowseFailed, browsing.error().detail);
  {
    std::lock_guard lock(slot_mutex_);
    slot_ = *browser;
  }
  {
    std::lock_guard lock(threads_mutex_);
    // Counted before the thread exists, so the destructor cannot see zero while one is about to
    // start.
    ++threads_running_;
  }
  // The thread holds its own reference, which keeps the browser alive while run() unwinds after
  // stop() has dropped the slot's.
  std::thread([this, events = std::move(*browser)] {
    events->run([this](const BrowserEvent& event) { apply(event); });
    std::lock_guard lock(threads_mutex_);
    // Notified with the lock still held: the destructor cannot get past its wait and destroy the
    // condition variable until this thread lets go.
    if (--threads_running_ == 0) threads_idle_.notify_all();
  }).detach();
  return {};
}

std::vector<PeerDevice> Discovery::devices() const {
  std::lock_guard lock(list_mutex_);
  return list_;
}

void Discovery::apply(const BrowserEvent& event) {
  std::vector<PeerDevice> copy;
  const std::string name = peer_display_name(event.full_name);
  if (event.kind == BrowserEvent::Kind::resolved) {
    auto ipv4 = std::find_if(event.addresses.begin(), event.addresses.end(), is_ipv4_literal);
    if (ipv4 == event.addresses.end()) return;
    std::lock_guard lock(list_mutex_);
    // The first announcement of a name wins: nothing pairs a receiver, so the dialog
    // shows each address under its name.
    if (std::any_of(list_.begin(), list_.end(), [&](const PeerDevice& d) { return d.name == name; })) return;
    list_.push_back(PeerDevice{name, *ipv4, event.port});
    copy = list_;
  } else {
    std::lock_guard lock(list_mutex_);
    std::erase_if(list_, [&](const PeerDevice& d) { return d.name == name; });
    copy = list_;
  }
  // Called after the list lock is released, so a receiver of the event may call devices() without
  // deadlock.
  if (emit_) emit_(devices_json(copy));
}

}  // namespace wc::peer
