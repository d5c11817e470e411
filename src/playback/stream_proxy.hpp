#pragma once
// The loopback stream proxy: the player's web engine cannot play an HTTPS stream whose
// certificate is broken, so for stations that accept invalid certificates it plays
// "http://127.0.0.1:<port>/<id>" instead, and the proxy relays the station's stream from an
// HTTP client that skips the checks for this request alone. Relays are bounded: a head must
// arrive within 10 s, at most 16 run at once, an upstream quiet for 60 s ends its relay, a
// player that leaves ends it at once, and redirects go only to http(s) elsewhere than the
// proxy itself.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace wc {
class Runtime;
struct Station;
}  // namespace wc

namespace wc::playback {

struct StreamProxyOptions {
  std::size_t max_relays = 16;
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds upstream_quiet_limit = std::chrono::seconds(60);
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
};

class StreamProxy {
 public:
  explicit StreamProxy(Runtime& runtime, StreamProxyOptions options = {});
  ~StreamProxy();  // closes the listener; running relays end with their connections
  StreamProxy(const StreamProxy&) = delete;
  StreamProxy& operator=(const StreamProxy&) = delete;

  // The loopback URL for `upstream` (the same for the same URL all run long); none when the
  // listener cannot be started (a later call tries again).
  std::optional<std::string> proxied_url(const std::string& upstream);
  std::optional<std::uint16_t> port() const;
  std::size_t running_relays() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// What the player opens for a station: its stream URL, or the proxy's URL for an HTTPS
// stream ("https://" in any letter case) of a station that accepts invalid certificates.
std::string station_playback_url(StreamProxy& proxy, const Station& station, bool allow_invalid_certs);

}  // namespace wc::playback
