#pragma once
// The broadcast monitor: the running flag, the live status of every station, the listener
// poll and watcher maps, check recording and the loop of check rounds. One object per
// process, made by the composition root; tests make their own on a manual clock with fake
// probes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "broadcast/records.hpp"
#include "broadcast/store.hpp"

namespace wc {
class Clock;
class Runtime;
class BlockingPool;
}  // namespace wc

namespace wc::shell {
class EventHub;
}

namespace wc::broadcast {

// The loop's rules, in one place so tests can reason about them.
struct MonitorTimings {
  double round_pause = 2;
  double economy_interval = 20;
  std::size_t checks_per_round = 6;
  std::size_t polls_per_round = 3;
  double poll_interval = 300;
  double retention_interval = 21600;
  double retention_month = 30.44 * 86400;
  double continuation_window = 180;
  double outage_delay = 90;
  double poll_back_off = 3600;
  // The precise watcher's: request sent to response head, longest silence of a watched
  // stream, re-record of a steady state, pause after a fallback probe.
  double watcher_answer_limit = 20;
  double watcher_silence_limit = 30;
  double watcher_refresh = 15;
  double watcher_probe_pause = 20;
};

constexpr std::size_t kStationLimit = 25;

struct MonitorContext {
  std::filesystem::path data_folder;               // broadcast.sqlite and broadcast.json
  Clock* clock = nullptr;                          // none: the system clock
  std::shared_ptr<shell::EventHub> events;         // none: nothing is announced
  Runtime* runtime = nullptr;                      // the loop's home; none: the process runtime
  BlockingPool* blocking = nullptr;                // probes and rounds; none: the runtime's pool
  // One check of an economy station; blocks for at most the probe's own limit.
  std::function<std::optional<ProbeOutcome>(const MonitoredStation&)> probe;
  // A listener-count poll, started and not waited for; none: no polls.
  std::function<void(const MonitoredStation&, double at)> poll_listeners;
  // Starts the precise watcher of a station, which runs until `wake` is stopped (its entry
  // removed or changed, the monitor stopped); none: no watchers.
  std::function<void(const MonitoredStation&, std::stop_token wake)> start_watcher;
  // Shows a desktop notification; none: nothing is shown.
  std::function<void(const std::string& title, const std::string& body)> notify;
  // The text of a UI text key; none: the process text table.
  std::function<std::string(std::string_view key)> text;
  MonitorTimings timings;
};

class Monitor : public std::enable_shared_from_this<Monitor> {
 public:
  explicit Monitor(MonitorContext context);
  ~Monitor();

  BroadcastStore& store() { return store_; }
  const MonitorContext& context() const { return context_; }
  double now() const;

  BroadcastSettings settings() const;
  void save_settings(const BroadcastSettings& settings) const;

  // The state the commands answer and "broadcast-update" carries.
  nlohmann::ordered_json state();
  void emit_update();

  // Turns one observation into history and live state; true when a play was inserted or
  // the live state or title changed.
  bool record_check(const ProbeOutcome& outcome, const MonitoredStation& station, double now);

  // Starts the loop unless one runs (or the store is unavailable); clearing the flag stops it
  // at its next wake-up, and every watcher at once.
  void start();
  void stop();
  bool running() const { return running_.load(); }

  // Restores the monitor after a launch: started when it was left running and stations exist.
  void restore_after_launch();

  // One round of the loop (without its pause); blocks on the probes. `loop`: the generation
  // of the loop running it; a round whose loop was stopped meanwhile starts no watcher (tests
  // run rounds without a loop).
  void run_round(std::optional<std::uint64_t> loop = std::nullopt);

  // The loop's own bookkeeping: whether loop `generation` is still the one to run, and its
  // end (every watcher told to stop, the state announced).
  bool loop_current(std::uint64_t generation) const { return running() && generation_.load() == generation; }
  void finish_loop(std::uint64_t generation);

  // True while the monitor holds a watcher entry of `id` on `url`.
  bool watching(const std::string& id, const std::string& url) const;

  // Command effects.
  void add_station(MonitoredStation station);
  void update_station(const MonitoredStation& station);
  void remove_station(const std::string& id, bool keep_history);

  std::optional<StationLiveStatus> live_status(const std::string& id) const;
  // The outcome of a listener poll started at `round_time`: a count is stored and shown;
  // none clears the shown count and waits an hour before the next poll.
  void record_listeners(const MonitoredStation& station, double round_time, std::optional<std::int64_t> count);
  std::optional<double> next_poll(const std::string& id) const;

 private:
  void choose_and_probe(double t);
  void start_polls();
  void reconcile_watchers(std::optional<std::uint64_t> loop);
  void retention_pass();
  void end_watchers();

  MonitorContext context_;
  BroadcastStore store_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> generation_{0};
  double last_retention_ = 0;

  mutable std::mutex live_mutex_;
  std::map<std::string, StationLiveStatus> live_;
  mutable std::mutex poll_mutex_;
  std::map<std::string, double> next_poll_;
  struct WatcherEntry {
    std::string url;
    std::stop_source wake;
  };
  mutable std::mutex watcher_mutex_;
  std::map<std::string, WatcherEntry> watchers_;
};

}  // namespace wc::broadcast
