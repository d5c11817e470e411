/*
 * Holds a streaming connection to one station, records the titles found in it, and reconnects
 * after a pause until the monitor drops the entry. A second thread guards each attempt and cancels
 * the transfer once a deadline passes; the header and data handlers push that deadline on. A
 * station that answers without usable in-band titles is probed once per attempt instead, followed
 * by a longer pause. How the attempt ended decides whether the failure count restarts and whether
 * the station is recorded as offline.
 */
#include "broadcast/watcher.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "broadcast/monitor.hpp"
#include "broadcast/probe.hpp"
#include "core/clock.hpp"
#include "core/white_space.hpp"
#include "radio/containers.hpp"

namespace wc::broadcast {
namespace {

constexpr std::string_view kWatcherAgent = "Mozilla/5.0 Wavecask/1.0";

Clock::Duration seconds(double value) {
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(std::max(value, 0.0)));
}

// Ends a transfer when its deadline on the clock passes; the deadline moves with each piece.
class Watchdog {
 public:
  // The deadline is read again after each sleep, so moving it later needs no wake-up; moving it
  // earlier is noticed only when the current sleep ends.
  Watchdog(Monitor& monitor, Clock& clock, std::stop_source& cancel, double deadline)
      : deadline_(deadline), thread_([this, &monitor, &clock, &cancel](std::stop_token done) {
          while (!done.stop_requested()) {
            const double left = deadline_.load() - monitor.now();
            if (left <= 0) {
              cancel.request_stop();
              return;
            }
            // False means the watchdog is being destroyed: the jthread's stop request cuts the
            // sleep short, so its join need not wait for the deadline.
            if (!clock.sleep_for(seconds(left), done)) return;
          }
        }) {}

  void move_to(double deadline) { deadline_.store(deadline); }

 private:
  // Declared before the thread, which reads it from its first step on and is joined before it
  // goes.
  std::atomic<double> deadline_;
  std::jthread thread_;
};

// `failed`: no successful answer, or a probe that found the station offline. `ended`: a watched
// stream stopped, or the entry is no longer current. `probed`: the probe gave another state than
// offline.
enum class Attempt { failed, ended, probed };

class Watcher {
 public:
  Watcher(Monitor& monitor, const MonitoredStation& station, std::stop_token wake)
      : monitor_(monitor),
        station_(station),
        timings_(monitor.context().timings),
        clock_(monitor.context().clock ? *monitor.context().clock : system_clock()),
        wake_(std::move(wake)) {}

  void run() {
    unsigned failures = 0;
    while (current()) {
      const Attempt attempt = connect();
      // Removing the entry also cancels the transfer; without this test that would be recorded as
      // the station going offline.
      if (!current()) return;
      if (attempt != Attempt::failed) failures = 0;
      // A probe that found the stream keeps its outcome: an offline record here would put a
      // healthy station without in-band titles offline for most of every pause.
      if (attempt != Attempt::probed) record({StreamState::offline, ""});
      // The count is passed before it grows, so the first pause after a success is 2 s. After a
      // successful probe it comes on top of the probe's own pause.
      const double delay = watcher_reconnect_delay(failures++);
      clock_.sleep_for(seconds(delay), wake());
    }
  }

 private:
  // The entry this watcher was started for: a later entry of the same station and address
  // belongs to a watcher of its own.
  bool current() const {
    return monitor_.running() && !wake_.stop_requested() && monitor_.watching(station_.id, station_.stream_url);
  }
  std::stop_token wake() const { return wake_; }

  void record(const ProbeOutcome& outcome) {
    if (monitor_.record_check(outcome, station_, monitor_.now())) monitor_.emit_update();
  }

  Attempt connect() {
    HttpClientSettings settings;
    settings.connect_timeout = std::chrono::seconds(10);
    HttpClient client(settings);
    // Separate from `wake`, so that the watchdog can end this transfer without ending the watcher.
    // It must outlive the callback and the watchdog below, which both refer to it.
    std::stop_source cancel;
    std::stop_callback forward(wake(), [&cancel] { cancel.request_stop(); });
    Watchdog watchdog(monitor_, clock_, cancel, monitor_.now() + timings_.watcher_answer_limit);

    bool answered = false, watched = false;
    radio::IcyDemuxState icy(0);
    std::string last_title;
    double last_refresh = 0;
    HttpStreamHandlers handlers;
    handlers.on_headers = [&](const HttpResponseHead& head) {
      if (head.status < 200 || head.status > 299) return false;
      answered = true;
      const std::uint64_t interval = icy_metadata_interval(head.headers);
      // The server has answered but `watched` stays false, which sends the attempt to the probe
      // below.
      if (interval < 1 || interval > kLargestMetadataInterval) return false;
      watched = true;
      icy = radio::IcyDemuxState(interval);
      watchdog.move_to(monitor_.now() + timings_.watcher_silence_limit);
      record({StreamState::online, ""});
      return true;
    };
    handlers.on_data = [&](std::string_view piece) {
      if (!current()) return false;
      const double now = monitor_.now();
      // Each piece restarts the limit, so it bounds the silence between pieces, not the length of
      // the connection.
      watchdog.move_to(now + timings_.watcher_silence_limit);
      for (auto& chunk : radio::parse_icy_metadata(icy, piece)) {
        auto* title = std::get_if<radio::IcyTitle>(&chunk);
        if (!title) continue;
        const std::string text(trim_white_space(title->text));
        // Servers repeat the current title, so only a change is recorded. `last_title` starts
        // empty with each connection: after a reconnect the same title is recorded once more.
        if (text.empty() || text == last_title) continue;
        last_title = text;
        record({StreamState::online, text});
      }
      // Renews the record while the title stays the same, without emitting an update.
      if (now - last_refresh >= timings_.watcher_refresh) {
        last_refresh = now;
        (void)monitor_.record_check({StreamState::online, last_title}, station_, now);
      }
      return true;
    };
    (void)client.perform_streaming(monitor_stream_request(station_.stream_url, kWatcherAgent), handlers,
                                   cancel.get_token());
    // The transfer's own result is ignored; the flags set by the handlers decide. A watched stream
    // cut off by the watchdog thus counts as ended, not failed.
    if (!answered) return Attempt::failed;
    if (watched) return Attempt::ended;
    return fall_back();
  }

  Attempt fall_back() {
    if (!current()) return Attempt::ended;
    const auto& probe = monitor_.context().probe;
    // A missing probe and a probe without a result both count as a default outcome.
    const ProbeOutcome outcome = probe ? probe(station_).value_or(ProbeOutcome{}) : ProbeOutcome{};
    // The probe may take a while, and the entry can go in the meantime; its result must then not
    // be recorded.
    if (!current()) return Attempt::ended;
    record(outcome);
    clock_.sleep_for(seconds(timings_.watcher_probe_pause), wake());
    return outcome.state == StreamState::offline ? Attempt::failed : Attempt::probed;
  }

  Monitor& monitor_;
  // A copy, while the timings and the clock are references that need the monitor to outlive the
  // watcher.
  const MonitoredStation station_;
  const MonitorTimings& timings_;
  Clock& clock_;
  const std::stop_token wake_;
};

}  // namespace

double watcher_reconnect_delay(unsigned failures) {
  // `failures` leaves out the attempt that just ended, so 13 means the 14th in a row.
  if (failures + 1 >= 14) return 30;
  return std::min(2.0 * failures + 2, 5.0);
}

void run_precise_watcher(Monitor& monitor, const MonitoredStation& station, std::stop_token wake) {
  Watcher(monitor, station, std::move(wake)).run();
}

}  // namespace wc::broadcast
