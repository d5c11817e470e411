// Discovery through Avahi over the system bus: one simple poll per browser, iterated by
// the discovery thread; a shutdown flags the loop and wakes it.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <atomic>
#include <map>
#include <set>
#include <tuple>

#include "peer/codes.hpp"
#include "peer/service_browser.hpp"

namespace wc::peer {
namespace {

// Wraps Avahi's C callbacks as a ServiceBrowser, with every callback reaching the object through
// the `self` pointer handed to Avahi. The calls must come in order: open() makes the poll and
// client, browse() hangs a service browser on that client, and run() then turns the poll, which is
// what drives the callbacks during browsing. A new sighting starts a resolver, whose answer
// becomes a `resolved` event; the loss of an instance's last sighting becomes a `removed` event.
// Both callbacks share `sightings_`, and shutdown() ends the loop from another thread through the
// atomic flag and a wakeup.
class AvahiBrowser final : public ServiceBrowser {
 public:
  ~AvahiBrowser() override {
    // The order matters: the browser belongs to the client, and the client works through the poll,
    // so the poll has to go last. The null checks let an object whose open() or browse() failed
    // halfway be destroyed too.
    if (browser_) avahi_service_browser_free(browser_);
    if (client_) avahi_client_free(client_);  // frees the resolvers still running
    if (poll_) avahi_simple_poll_free(poll_);
  }

  Status open() {
    poll_ = avahi_simple_poll_new();
    if (!poll_) return fail(codes::kBrowseFailed, avahi_strerror(AVAHI_ERR_NO_MEMORY));
    int error = 0;
    client_ = avahi_client_new(avahi_simple_poll_get(poll_), AvahiClientFlags{},
                               &AvahiBrowser::on_client, this, &error);
    if (!client_)
      return fail(codes::kBrowseFailed, error == AVAHI_ERR_NO_DAEMON ? codes::kDiscoveryServiceOff : avahi_strerror(error));
    return {};
  }

  Status browse(const std::string& service_type) override {
    browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, service_type.c_str(), "local",
                                         AvahiLookupFlags{}, &AvahiBrowser::on_browse, this);
    if (!browser_) return fail(codes::kBrowseFailed, avahi_strerror(avahi_client_errno(client_)));
    return {};
  }

  void run(const std::function<void(const BrowserEvent&)>& deliver) override {
    deliver_ = &deliver;
    // The timeout of -1 blocks until something happens, so the flags are looked at again after
    // each round of callbacks. A nonzero result from the iteration, meaning quit or error, ends
    // the loop as well.
    while (!stopping_.load() && !failed_ && avahi_simple_poll_iterate(poll_, -1) == 0) {
    }
    deliver_ = nullptr;
  }

  void shutdown() override {
    // The flag is set before the wakeup so that the loop finds it set when the blocked poll
    // returns; the other way round it could go back to sleep.
    stopping_.store(true);
    avahi_simple_poll_wakeup(poll_);
  }

 private:
  // One instance as Avahi reports it: per interface and protocol.
  using Sighting = std::tuple<AvahiIfIndex, AvahiProtocol>;

  static void on_client(AvahiClient*, AvahiClientState state, void* self) {
    if (state == AVAHI_CLIENT_FAILURE) static_cast<AvahiBrowser*>(self)->failed_ = true;
  }

  static void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<AvahiBrowser*>(data);
    if (event == AVAHI_BROWSER_FAILURE) {
      self->failed_ = true;
      return;
    }
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    char full[AVAHI_DOMAIN_NAME_MAX];
    if (avahi_service_name_join(full, sizeof full, name, type, domain) < 0) return;
    // Keyed by the full name, because one receiver seen over two interfaces arrives as two NEW
    // events. With two sightings stored, the first REMOVE leaves one and reports nothing; the
    // second empties the set and sends `removed`.
    auto& seen = self->sightings_[full];
    if (event == AVAHI_BROWSER_NEW) {
      seen.insert(Sighting{interface, protocol});
      // Addresses as IPv4 only: a receiver without one is never listed.
      avahi_service_resolver_new(self->client_, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                 AvahiLookupFlags{}, &AvahiBrowser::on_resolve, self);
      return;
    }
    seen.erase(Sighting{interface, protocol});
    if (!seen.empty()) return;
    self->sightings_.erase(full);
    self->send(BrowserEvent{BrowserEvent::Kind::removed, full, {}, 0});
  }

  static void on_resolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char* name, const char* type, const char* domain, const char*,
                         const AvahiAddress* address, uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                         void* data) {
    auto* self = static_cast<AvahiBrowser*>(data);
    if (event == AVAHI_RESOLVER_FOUND && address) {
      char full[AVAHI_DOMAIN_NAME_MAX];
      char text[AVAHI_ADDRESS_STR_MAX];
      // An answer can arrive after the instance has been withdrawn; without this lookup it would
      // put a departed receiver back on the list.
      if (avahi_service_name_join(full, sizeof full, name, type, domain) == 0 && self->sightings_.contains(full)) {
        avahi_address_snprint(text, sizeof text, address);
        self->send(BrowserEvent{BrowserEvent::Kind::resolved, full, {text}, port});
      }
    }
    // Reached on success and failure alike, so a resolver gives one answer at most and is then
    // released here.
    avahi_service_resolver_free(resolver);
  }

  void send(const BrowserEvent& event) {
    if (deliver_ && !stopping_.load()) (*deliver_)(event);
  }

  AvahiSimplePoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  std::atomic<bool> stopping_{false};
  bool failed_ = false;
  const std::function<void(const BrowserEvent&)>* deliver_ = nullptr;
  std::map<std::string, std::set<Sighting>> sightings_;
};

}  // namespace

Result<std::shared_ptr<ServiceBrowser>> make_avahi_browser() {
  auto browser = std::make_shared<AvahiBrowser>();
  if (auto opened = browser->open(); !opened) return std::unexpected(opened.error());
  return browser;
}

}  // namespace wc::peer
