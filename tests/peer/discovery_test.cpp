// The device list's rules, driven by a fake browser.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

#include "peer/codes.hpp"
#include "peer/discovery.hpp"

using wc::peer::BrowserEvent;
using wc::peer::Discovery;
using wc::peer::PeerDevice;

namespace {

// Hands the test's events to the discovery thread one at a time.
class FakeBrowser final : public wc::peer::ServiceBrowser {
 public:
  // Records the type before it decides to fail, so a test can check it either way. `browse_error`
  // has to be set before this is called.
  wc::Status browse(const std::string& type) override {
    browsed = type;
    if (!browse_error.empty()) return wc::fail(wc::peer::codes::kBrowseFailed, browse_error);
    return {};
  }
  // Keeps the mutex while `deliver` runs and gives it up only inside `wait`. The callback must
  // therefore not call `send` or `shutdown` on this browser, since the mutex is not recursive.
  void run(const std::function<void(const BrowserEvent&)>& deliver) override {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopped || !queue.empty(); });
      // Checked before the queue, so events still waiting at shutdown are dropped.
      if (stopped) return;
      auto event = queue.front();
      queue.pop_front();
      deliver(event);
      // Counted only after `deliver` returns; `send` relies on this to know that the list has
      // already changed.
      ++delivered;
      // One condition variable serves both directions, the queue's reader and the waiting `send`,
      // so each change wakes everyone.
      changed.notify_all();
    }
  }
  void shutdown() override {
    std::lock_guard lock(mutex);
    stopped = true;
    changed.notify_all();
  }
  // Queues an event and waits until the list has taken it.
  void send(BrowserEvent event) {
    // Needs `run` to be active on another thread, because the wait ends on delivery alone and does
    // not look at `stopped`.
    std::unique_lock lock(mutex);
    queue.push_back(std::move(event));
    // No event can be half delivered here, as `run` holds the mutex from the pop to the count.
    // With 2 delivered and an empty queue, the new event makes the target 3.
    int target = delivered + static_cast<int>(queue.size());
    changed.notify_all();
    changed.wait(lock, [&] { return delivered >= target; });
  }

  std::string browsed;
  std::string browse_error;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<BrowserEvent> queue;
  int delivered = 0;
  bool stopped = false;
};

BrowserEvent resolved(std::string name, std::vector<std::string> addresses, std::uint16_t port) {
  return {BrowserEvent::Kind::resolved, std::move(name), std::move(addresses), port};
}
// A removal carries just the name, with no address and port 0, so the list has to find its entry
// by name.
BrowserEvent removed(std::string name) { return {BrowserEvent::Kind::removed, std::move(name), {}, 0}; }

struct DiscoveryFixture {
  // Filled from the thread that runs the browser, with no lock of its own. `send` returns only
  // after delivery and under the browser's mutex, so a test may read this after each `send`.
  std::vector<std::string> events;
  std::shared_ptr<FakeBrowser> browser;
  std::string create_error;
  std::string next_browse_error;
  // Declared last so that it is destroyed first, while the strings, the events and the browser its
  // callbacks use still exist. The factory reads the error strings at each start, so a test can
  // let one start succeed and make the next one fail.
  Discovery discovery{[this]() -> wc::Result<std::shared_ptr<wc::peer::ServiceBrowser>> {
                        if (!create_error.empty()) return wc::fail(wc::peer::codes::kBrowseFailed, create_error);
                        browser = std::make_shared<FakeBrowser>();
                        browser->browse_error = next_browse_error;
                        return browser;
                      },
                      [this](const std::string& list) { events.push_back(list); }};
};

}  // namespace

TEST(PeerDiscovery, DisplayNames) {
  // The name ends at the first `._wavecask`, as the last case shows, and text without that marker
  // stays as it is. `\032` is a DNS escape with a decimal code, 32, which is a space. Trimming
  // comes after unescaping, so escaped spaces go too, and it covers the ideographic space U+3000
  // (bytes E3 80 80); a name of white space only becomes empty.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Living\\032Room._wavecask._tcp.local.", "Living Room"},
      {"Kitchen._wavecask._tcp.local.", "Kitchen"},
      {"No marker here", "No marker here"},
      {"\\032\\032Pad\\032._wavecask._tcp.local", "Pad"},
      {" \t\xE3\x80\x80._wavecask._tcp.local", ""},
      {"A._wavecask.B._wavecask._tcp", "A"},
  };
  for (const auto& [full, shown] : cases) EXPECT_EQ(wc::peer::peer_display_name(full), shown) << full;
}

TEST(PeerDiscovery, ListRules) {
  DiscoveryFixture f;
  EXPECT_TRUE(f.discovery.devices().empty());
  ASSERT_TRUE(f.discovery.start());
  EXPECT_EQ(f.browser->browsed, "_wavecask._tcp");
  // The IPv6 address comes first on purpose: the host must be the first IPv4 address, not the
  // first address.
  f.browser->send(resolved("Living\\032Room._wavecask._tcp.local", {"fe80::1", "192.168.1.5"}, 53317));
  // The same display name again, by escape or white space: the first entry stays, silently.
  f.browser->send(resolved("Living Room ._wavecask._tcp.local", {"192.168.1.9"}, 1));
  // IPv6 only: never listed.
  f.browser->send(resolved("Phone._wavecask._tcp.local", {"fe80::2"}, 2));
  f.browser->send(resolved("Kitchen._wavecask._tcp.local", {"10.0.0.2"}, 3));
  // An unknown name changes nothing, yet the list is published again; this is why the third
  // expected event equals the second.
  f.browser->send(removed("Nobody._wavecask._tcp.local"));
  // Written with a plain space, while the entry arrived with `\032`: removal matches the display
  // name, not the raw service name.
  f.browser->send(removed("Living Room._wavecask._tcp.local"));
  // Seven steps give four events, each with the whole list in order of arrival. The duplicate and
  // the IPv6-only device give none.
  EXPECT_EQ(f.events, (std::vector<std::string>{
                          R"([{"name":"Living Room","host":"192.168.1.5","port":53317}])",
                          R"([{"name":"Living Room","host":"192.168.1.5","port":53317},{"name":"Kitchen","host":"10.0.0.2","port":3}])",
                          R"([{"name":"Living Room","host":"192.168.1.5","port":53317},{"name":"Kitchen","host":"10.0.0.2","port":3}])",
                          R"([{"name":"Kitchen","host":"10.0.0.2","port":3}])"}));
  // Stopping keeps the list; starting again empties it without an event.
  f.discovery.stop();
  EXPECT_TRUE(f.browser->stopped);
  EXPECT_EQ(f.discovery.devices(), (std::vector<PeerDevice>{{"Kitchen", "10.0.0.2", 3}}));
  // Keeps the old browser alive, so the new one cannot get the same address and make the
  // comparison below meaningless.
  auto first = f.browser;
  ASSERT_TRUE(f.discovery.start());
  EXPECT_NE(f.browser, first);
  EXPECT_TRUE(f.discovery.devices().empty());
  // Still the four events from before the stop.
  EXPECT_EQ(f.events.size(), 4u);
}

// A start can fail in two places, when the browser is created and when it begins to browse. In
// both the earlier browser must be stopped and its list emptied.
TEST(PeerDiscovery, FailedStartLeavesNothing) {
  for (bool at_create : {true, false}) {
    DiscoveryFixture f;
    ASSERT_TRUE(f.discovery.start());
    // A failed browse replaces `f.browser` with the second fake, so the first one needs its own
    // pointer. The device sent to it makes the later check for an empty list mean something.
    auto running = f.browser;
    running->send(resolved("Kitchen._wavecask._tcp.local", {"10.0.0.2"}, 3));
    (at_create ? f.create_error : f.next_browse_error) = "Daemon not running";
    auto started = f.discovery.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "PEER_BROWSE_FAILED: Daemon not running");
    EXPECT_TRUE(running->stopped);
    EXPECT_TRUE(f.discovery.devices().empty());
    // Nothing is left in the slot to stop.
    if (!at_create) {
      // Here `f.browser` is the one whose browse failed. After a failed creation it would still be
      // the first browser, which is stopped, hence the condition.
      EXPECT_FALSE(f.browser->stopped);
    }
    // Had the failed browser been kept, this call would shut it down and set its `stopped`.
    f.discovery.stop();
    if (!at_create) {
      EXPECT_FALSE(f.browser->stopped);
    }
  }
}
