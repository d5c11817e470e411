#pragma once
// Usage pings: while the user allows them and a statistics host is configured, one random
// session per run reports "start" shortly after start-up, "ping" every ten minutes and after
// each wake from sleep, and "stop" at exit. One HTTPS POST each; nothing is retried and no
// answer is read. Without a host nothing ever leaves the machine.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/http_client.hpp"


namespace wc::desktop {

struct PingEnvironment {
  std::string version;
  std::string build;
  std::string os;    // "<ID> <VERSION_ID>" of /etc/os-release, else "linux"
  std::string arch;  // the machine, e.g. "x86_64"
};

// "<ID> <VERSION_ID>" of an os-release text ("debian 12"); "linux" when it names no ID.
std::string os_release_name(std::string_view os_release);
// The supported UI language of a locale (LC_ALL, LC_MESSAGES, LANG): codeset and modifier cut
// off, "_" read as "-"; none for an unsupported or absent one ("C", "POSIX").
std::optional<std::string> locale_language(std::string_view locale);
// The UI language when one was chosen, else the locale's (the first of LC_ALL, LC_MESSAGES,
// LANG that is set), else "en".
std::string ping_language();
// The environment of this machine.
PingEnvironment machine_ping_environment();

struct PingContext {
  std::string host;  // base address; empty: no pings
  Clock* clock = nullptr;
  PingEnvironment environment;
  // The language the pings report: the UI language when chosen, else the locale's, else "en".
  std::function<std::string()> language;
  // One POST of `body`; runs on a thread of its own and may take long.
  std::function<void(const std::string& body)> post;
};

// The POST of the application: "/api/app-sessions/ping" at the host, JSON, 10 s to connect
// and between pieces; `client` settings replace the production ones (tests use plain http).
std::function<void(const std::string&)> ping_poster(std::string host, std::optional<HttpClientSettings> client = {});

inline constexpr std::chrono::seconds kFirstPingDelay{5};
inline constexpr std::chrono::seconds kPingPeriod{600};
inline constexpr std::chrono::seconds kResumePingDelay{10};
inline constexpr std::chrono::seconds kStopWait{1};

class UsagePings {
 public:
  explicit UsagePings(PingContext context);
  ~UsagePings();  // ends the loop; sends nothing
  UsagePings(const UsagePings&) = delete;
  UsagePings& operator=(const UsagePings&) = delete;

  // A new session whose "start" goes out after `first_delay`; nothing without a host.
  void start_session(std::chrono::seconds first_delay);
  // After a wake from sleep: the next event 10 s later, then every 600 s.
  void resumed();
  // The user's switch: on starts a session when none runs (its "start" at once); off ends the
  // session and sends its "stop" (when its "start" went out) without waiting.
  void set_enabled(bool enabled);
  // Exit: the session ended, its "stop" sent, waited for at most 1 s.
  void stop();

  // The compact body of one event.
  std::string event_body(std::string_view event, const std::string& session) const;
  std::optional<std::string> session() const;

 private:
  // Each answers the loops it superseded, which the caller joins once the lock is released.
  [[nodiscard]] std::vector<std::jthread> spawn_locked(std::string event, std::chrono::seconds delay);
  [[nodiscard]] std::vector<std::jthread> take_loops_locked();
  [[nodiscard]] std::vector<std::jthread> begin_locked(std::chrono::seconds first_delay);
  void loop(std::stop_token stop, std::uint64_t generation, std::string event, Clock::SteadyTime due);
  std::optional<std::string> end_session_locked(std::vector<std::jthread>& old);
  // Starts the POST on a thread of its own; the token is stopped once it has ended.
  std::stop_token send(std::string_view event, const std::string& session);

  PingContext context_;
  mutable std::mutex mutex_;
  std::optional<std::string> session_;
  std::uint64_t generation_ = 0;
  bool started_ = false;
  std::vector<std::jthread> loops_;  // the running loop
};

}  // namespace wc::desktop
