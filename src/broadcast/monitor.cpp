/*
 * Watches the stored radio stations and records their availability, the titles they play and their
 * listener counts. `start` spawns a loop that runs one round after another on the blocking pool:
 * it probes the economy stations that are due, starts listener polls, matches the watchers to the
 * precise stations and trims old history. Results come back through `record_check` and
 * `record_listeners`, which update the store and the live map. The live map, poll times and
 * watchers have a mutex each; where the live and poll locks are nested, the live lock is taken
 * first.
 */
#include "broadcast/monitor.hpp"

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "broadcast/title_key.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/texts.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "radio/classify.hpp"
#include "shell/events.hpp"

namespace wc::broadcast {
namespace {

const RE2& web_address_pattern() {
  // The word boundary keeps endings apart from longer words: "radio.fm now" matches, "Mr.Deep"
  // does not.
  static const RE2 pattern(R"((?i)(www\.|https?://|\.(de|com|net|org|fm|at|ch)\b))");
  return pattern;
}

// The song rules, first match wins.
bool counts_as_song(std::string_view raw, const TitleParts& parts, const MonitoredStation& station) {
  if (parts.artist.empty()) return false;
  const std::string artist_key = broadcast_title_key(parts.artist);
  // A text may hold characters and still leave an empty key, so the keys are tested as well as the
  // artist.
  if (artist_key.empty() || broadcast_title_key(parts.title).empty()) return false;
  if (radio::title_has_marker_prefix(raw)) return false;
  if (radio::title_is_not_song(raw, station.name) || radio::title_matches_station_name(parts.artist, station.name))
    return false;
  const std::string station_key = broadcast_title_key(station.name);
  // Without a space `find` gives npos, and `substr` then returns the whole key.
  const std::string first_word = station_key.substr(0, station_key.find(' '));
  // With the station key "jazz radio", a title whose artist key is "jazz" is taken for the station
  // naming itself. The length is counted in characters, not bytes, and shorter first words are
  // exempt.
  if (utf8_to_u32(first_word).size() >= 3 && first_word == artist_key) return false;
  if (RE2::PartialMatch(raw, web_address_pattern())) return false;
  return true;
}

// The arguments are taken by value because the coroutine outlives the call that starts it; the
// shared pointer keeps the monitor alive until the loop has ended.
boost::asio::awaitable<void> monitor_loop(std::shared_ptr<Monitor> monitor, std::uint64_t generation) {
  BlockingPool& pool = monitor->context().blocking ? *monitor->context().blocking : runtime().blocking_pool();
  Clock& clock = monitor->context().clock ? *monitor->context().clock : system_clock();
  const auto pause = std::chrono::duration_cast<Clock::Duration>(
      std::chrono::duration<double>(monitor->context().timings.round_pause));
  while (monitor->loop_current(generation)) {
    auto round = [monitor, generation] { monitor->run_round(generation); };
    co_await run_blocking(pool, std::move(round));
    // The pause begins after the round is done, so rounds of one loop do not overlap, and a slow
    // round delays the next. A stop is noticed only when the loop condition is tested again.
    co_await clock.wait(pause);
  }
  monitor->finish_loop(generation);
}

}  // namespace

Monitor::Monitor(MonitorContext context)
    : context_(std::move(context)), store_(context_.data_folder / "broadcast.sqlite") {}

Monitor::~Monitor() = default;

// Seconds since the clock's epoch, used for the stored times and the intervals alike, so a
// substituted clock governs both.
double Monitor::now() const {
  const Clock& clock = context_.clock ? *context_.clock : system_clock();
  return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

// The file is read on each call and nothing is cached here, so a saved change takes effect at the
// next read.
BroadcastSettings Monitor::settings() const { return load_broadcast_settings(context_.data_folder / "broadcast.json"); }

void Monitor::save_settings(const BroadcastSettings& settings) const {
  save_broadcast_settings(context_.data_folder / "broadcast.json", settings);
}

nlohmann::ordered_json Monitor::state() {
  nlohmann::ordered_json out;
  // Held until the answer is complete, so the live values of all stations belong to one moment.
  // Callers must not hold this mutex themselves.
  std::lock_guard lock(live_mutex_);
  out["running"] = running();
  out["notifyOutages"] = settings().notify_outages;
  out["stationLimit"] = kStationLimit;
  auto stations = nlohmann::ordered_json::array();
  for (const auto& station : store_.load_stations()) {
    auto item = monitored_station_json(station);
    auto found = live_.find(station.id);
    // A station that has not been checked yet shows a default status.
    item["live"] = live_status_json(found == live_.end() ? StationLiveStatus{} : found->second);
    stations.push_back(std::move(item));
  }
  out["stations"] = std::move(stations);
  return out;
}

// This builds the state and so takes `live_mutex_`; release that lock before calling.
void Monitor::emit_update() {
  if (context_.events) context_.events->emit("broadcast-update", state());
}

// Returns whether the view has something new to show: a new play, another state or another title.
// An extended interval alone does not count.
bool Monitor::record_check(const ProbeOutcome& outcome, const MonitoredStation& station, double now) {
  if (!store_.available()) return false;
  const double window = context_.timings.continuation_window;
  std::unique_lock lock(live_mutex_);
  StationLiveStatus& live = live_[station.id];
  const auto state_before = live.state;
  const std::string title_before = live.title;
  live.last_check = now;
  live.state = outcome.state;

  // The availability interval: extended in the same state, else closed and a new one begun.
  const std::string_view word = stream_state_word(outcome.state);
  auto interval = store_.newest_availability(station.id);
  bool extended = false;
  // Take a window of 300 s and an online interval ending at 1000. An online check at 1060 moves
  // its end to 1060. An offline check at 1060 closes it there and begins a new one. A check at
  // 1400 leaves the end at 1000 and begins a new one, so the unobserved gap is not claimed for
  // either state.
  if (interval && now - interval->to_ts <= window) {
    if (interval->state == word) {
      // The maximum keeps the end from moving backwards when the clock has been set back.
      store_.set_availability_end(interval->id, std::max(now, interval->to_ts));
      extended = true;
    } else if (now > interval->to_ts) {
      store_.set_availability_end(interval->id, now);
    }
  }
  if (!extended) store_.insert_availability(station.id, now, now, outcome.state);

  bool inserted_play = false;
  if (!outcome.title.empty()) {
    live.title = outcome.title;
    const std::string raw(trim_white_space(outcome.title));
    // An advert still shows as the live title but leaves the plays untouched, so a track that
    // returns after it within the window continues its old play.
    if (!raw.empty() && !radio::title_is_advert_or_empty(raw)) {
      TitleParts parts = normalize_title(raw);
      const std::string key = track_key(parts);
      const bool is_song = counts_as_song(raw, parts, station);
      auto play = store_.newest_play(station.id);
      bool continued = false;
      if (play) {
        // The same track seen again within the window lengthens its play. After a longer gap it
        // counts as a new play.
        if (play->track_key == key && now - play->ended_at <= window) {
          store_.set_play_end(play->id, std::max(now, play->ended_at));
          continued = true;
        } else if (now > play->ended_at && now - play->ended_at <= window) {
          // Another track has begun: the earlier play is closed at this moment, so the two join
          // without a gap.
          store_.set_play_end(play->id, now);
        }
      }
      if (!continued) {
        store_.insert_play({station.id, now, now, raw, parts.artist, parts.title, key, is_song});
        inserted_play = true;
      }
    }
  } else if (outcome.state != StreamState::online) {
    // An online answer without a title keeps the last one; any other state clears it.
    live.title.clear();
  }

  // Outage and recovery notices, shown once the live state is released: a notification
  // service that hangs must not hold up the checks and the state answers.
  std::optional<std::string_view> notice;
  if (outcome.state == StreamState::offline) {
    // The outage is timed from the first offline check, not from the last good one.
    if (!live.offline_since) live.offline_since = now;
    if (now - *live.offline_since >= context_.timings.outage_delay && !live.outage_notified) {
      // The mark limits an outage to one notice and is set even when notices are switched off.
      live.outage_notified = true;
      notice = "broadcast.notify.offline";
    }
  } else {
    // A recovery is announced only after an outage was marked, so a drop shorter than the delay
    // stays silent. Any state other than offline ends the outage.
    if (live.outage_notified) notice = "broadcast.notify.recovered";
    live.offline_since.reset();
    live.outage_notified = false;
  }
  const bool changed = inserted_play || live.state != state_before || live.title != title_before;
  lock.unlock();

  if (notice && settings().notify_outages && context_.notify)
    context_.notify(station.name, context_.text ? context_.text(*notice) : text_lookup(*notice));
  return changed;
}

void Monitor::start() {
  if (!store_.available()) return;
  // The exchange makes a second start while running do nothing, even when two calls come at once.
  if (running_.exchange(true)) return;
  // After a quick stop and start the old loop may still be in its pause while `running_` is true
  // again. The new number lets it be told from this loop.
  const std::uint64_t generation = ++generation_;
  Runtime& rt = context_.runtime ? *context_.runtime : runtime();
  // `shared_from_this` requires that the monitor is owned by a shared pointer.
  rt.spawn(monitor_loop(shared_from_this(), generation), "broadcast monitor");
}

// This does not wait for the loop: a round in progress may still finish its probes and record
// them.
void Monitor::stop() {
  running_.store(false);
  end_watchers();
}

void Monitor::end_watchers() {
  std::lock_guard lock(watcher_mutex_);
  // Destroying a stop source does not request a stop, so it is requested first. Watchers that hold
  // a token still see it after the entry is gone.
  for (auto& [id, entry] : watchers_) entry.wake.request_stop();
  watchers_.clear();
}

void Monitor::finish_loop(std::uint64_t generation) {
  // A newer loop took over: the watchers are its own.
  if (generation_.load() != generation) return;
  end_watchers();
  emit_update();
}

void Monitor::restore_after_launch() {
  // With no stations stored nothing is started, even if the setting says to monitor.
  if (settings().monitoring && !store_.load_stations().empty()) start();
  emit_update();
}

// The loop passes its generation, so that a stopped loop enters no new watchers. Without one that
// test is skipped.
void Monitor::run_round(std::optional<std::uint64_t> loop) {
  const double t = now();
  choose_and_probe(t);
  start_polls();
  reconcile_watchers(loop);
  retention_pass();
}

void Monitor::choose_and_probe(double t) {
  std::vector<MonitoredStation> due;
  {
    std::unique_lock lock(live_mutex_);
    for (auto& station : store_.load_stations()) {
      // Precise stations are left to their watchers.
      if (station.is_paused || station.mode != MonitorMode::economy) continue;
      auto found = live_.find(station.id);
      // A station without a live entry has not been checked and is due at once.
      if (found == live_.end() || t - found->second.last_check >= context_.timings.economy_interval)
        due.push_back(std::move(station));
    }
    if (due.empty()) return;
    auto last_check = [&](const MonitoredStation& s) {
      auto found = live_.find(s.id);
      return found == live_.end() ? 0.0 : found->second.last_check;
    };
    // The longest unchecked come first, and those without an entry count as 0. Stations cut off by
    // the limit keep their old times and so move forward in the next round. Ties keep the store's
    // order.
    std::stable_sort(due.begin(), due.end(),
                     [&](const auto& a, const auto& b) { return last_check(a) < last_check(b); });
    if (due.size() > context_.timings.checks_per_round) due.resize(context_.timings.checks_per_round);
    // Stamped before the probing and under the same lock, so another round does not pick the same
    // stations. A probe that yields no outcome also waits out the interval.
    for (const auto& station : due) live_[station.id].last_check = t;
  }
  if (!context_.probe) return;
  BlockingPool& pool = context_.blocking ? *context_.blocking : runtime().blocking_pool();
  std::vector<std::future<std::optional<ProbeOutcome>>> probes;
  for (const auto& station : due) {
    std::promise<std::optional<ProbeOutcome>> promise;
    probes.push_back(promise.get_future());
    // All probes are posted before the first result is awaited, so they can run side by side. A
    // round run by the loop holds a worker of this same pool while it waits, so the pool needs
    // more than one.
    pool.post([probe = context_.probe, station, promise = std::move(promise)]() mutable {
      promise.set_value(probe(station));
    });
  }
  bool changed = false;
  for (std::size_t i = 0; i < due.size(); ++i) {
    auto outcome = probes[i].get();
    // Recorded with the time at which the result is collected, not the time of the round. One
    // event then covers all changes.
    if (outcome && record_check(*outcome, due[i], now())) changed = true;
  }
  if (changed) emit_update();
}

void Monitor::start_polls() {
  const double u = now();
  auto stations = store_.load_stations();
  std::vector<MonitoredStation> picked;
  {
    std::lock_guard live_lock(live_mutex_);
    std::lock_guard poll_lock(poll_mutex_);
    for (const auto& station : stations) {
      if (picked.size() >= context_.timings.polls_per_round) break;
      if (station.is_paused) continue;
      auto live = live_.find(station.id);
      // Stations last seen offline are not polled; one without a live status is.
      if (live != live_.end() && live->second.state == StreamState::offline) continue;
      auto next = next_poll_.find(station.id);
      if (next != next_poll_.end() && next->second > u) continue;
      // The next time is set when the station is picked, not when the answer comes, so the next
      // round does not start a second poll beside a slow one.
      next_poll_[station.id] = u + context_.timings.poll_interval;
      picked.push_back(station);
    }
  }
  if (!context_.poll_listeners) return;
  // Called with both locks released, because `record_listeners` takes them itself. The time passed
  // along is the one a failed poll counts its back-off from.
  for (const auto& station : picked) context_.poll_listeners(station, u);
}

void Monitor::reconcile_watchers(std::optional<std::uint64_t> loop) {
  std::map<std::string, MonitoredStation> wanted;
  for (auto& station : store_.load_stations())
    if (station.mode == MonitorMode::precise && !station.is_paused) wanted.emplace(station.id, std::move(station));
  std::vector<std::pair<MonitoredStation, std::stop_token>> started;
  {
    std::lock_guard lock(watcher_mutex_);
    std::erase_if(watchers_, [&](auto& entry) {
      auto found = wanted.find(entry.first);
      // A changed stream address ends the old watcher, and the same pass enters a new one for the
      // new address.
      const bool gone = found == wanted.end() || found->second.stream_url != entry.second.url;
      if (gone) entry.second.wake.request_stop();
      return gone;
    });
    // A round whose loop was stopped meanwhile enters nothing: its watchers would end at
    // once, and a loop started after the stop would take their entries for running watchers.
    // `stop` clears the flag before it takes this lock to end the entries.
    if (loop && !loop_current(*loop)) return;
    for (const auto& [id, station] : wanted) {
      if (watchers_.contains(id)) continue;
      // The address is kept in the entry so that later rounds can notice a change.
      auto& entry = watchers_.emplace(id, WatcherEntry{station.stream_url, {}}).first->second;
      started.emplace_back(station, entry.wake.get_token());
    }
  }
  if (!context_.start_watcher) return;
  // Each watcher gets its own entry's wake-up: one started late, after its entry was ended and
  // a newer one made, ends at once instead of running beside the newer entry's watcher.
  for (const auto& [station, wake] : started) context_.start_watcher(station, wake);
}

void Monitor::retention_pass() {
  const double t = now();
  if (t - last_retention_ <= context_.timings.retention_interval) return;
  last_retention_ = t;
  // At least one month is kept: a setting of 0 would otherwise put the limit at the present and
  // delete the whole history.
  const auto months = std::max<std::uint64_t>(settings().retention_months, 1);
  store_.delete_history_before(t - static_cast<double>(months) * context_.timings.retention_month);
}

bool Monitor::watching(const std::string& id, const std::string& url) const {
  std::lock_guard lock(watcher_mutex_);
  auto found = watchers_.find(id);
  // The address must match too, so a watcher of a station's former address gets false even though
  // the id is still entered.
  return found != watchers_.end() && found->second.url == url;
}

void Monitor::add_station(MonitoredStation station) {
  if (!store_.available()) return;
  auto stored = store_.load_stations();
  const bool known = std::ranges::any_of(stored, [&](const auto& s) { return s.id == station.id; });
  // The limit holds for new ids only; a station already stored can be written again when the list
  // is full.
  if (!known && stored.size() >= kStationLimit) return;
  if (station.added_at <= 0) station.added_at = now();
  store_.upsert_station(station);
}

void Monitor::update_station(const MonitoredStation& station) {
  if (!store_.available()) return;
  auto stored = store_.load_stations();
  auto found = std::ranges::find_if(stored, [&](const auto& s) { return s.id == station.id; });
  if (found == stored.end()) return;
  // The planned time belonged to the old address; without it the new address can be polled in the
  // next round.
  if (found->stream_url != station.stream_url) {
    std::lock_guard lock(poll_mutex_);
    next_poll_.erase(station.id);
  }
  store_.upsert_station(station);
}

// A running watcher is not ended here; the next round finds the station missing from the store and
// stops it.
void Monitor::remove_station(const std::string& id, bool keep_history) {
  store_.remove_station(id, keep_history);
  {
    std::lock_guard lock(live_mutex_);
    live_.erase(id);
  }
  // Taken after the live lock is released, so the two are not nested here.
  std::lock_guard lock(poll_mutex_);
  next_poll_.erase(id);
}

std::optional<StationLiveStatus> Monitor::live_status(const std::string& id) const {
  std::lock_guard lock(live_mutex_);
  auto found = live_.find(id);
  if (found == live_.end()) return std::nullopt;
  return found->second;
}

void Monitor::record_listeners(const MonitoredStation& station, double round_time, std::optional<std::int64_t> count) {
  if (!store_.available()) return;
  auto stations = store_.load_stations();
  // An answer can arrive after its station was removed; it is dropped so that no live entry is
  // created for it.
  if (std::ranges::none_of(stations, [&](const auto& s) { return s.id == station.id; })) return;
  const double at = now();
  bool changed = false;
  {
    std::lock_guard lock(live_mutex_);
    StationLiveStatus& live = live_[station.id];
    if (count) {
      store_.insert_listeners(station.id, at, *count);
      live.listeners = count;
      changed = true;
    } else {
      // A failed poll is announced only if a count was on display until now.
      changed = live.listeners.has_value();
      live.listeners.reset();
      std::lock_guard poll_lock(poll_mutex_);
      // Replaces the time set when the poll was started. The back-off counts from the round, so a
      // slow failure does not lengthen it.
      next_poll_[station.id] = round_time + context_.timings.poll_back_off;
    }
  }
  // Sent after the live lock is released, because building the state takes it again.
  if (changed) emit_update();
}

// No value means that no poll is planned, and `start_polls` treats such a station as due.
std::optional<double> Monitor::next_poll(const std::string& id) const {
  std::lock_guard lock(poll_mutex_);
  auto found = next_poll_.find(id);
  if (found == next_poll_.end()) return std::nullopt;
  return found->second;
}

}  // namespace wc::broadcast
