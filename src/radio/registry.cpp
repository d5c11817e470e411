#include "radio/registry.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/folders.hpp"
#include "core/keep_awake.hpp"
#include "core/runtime.hpp"
#include "radio/capture.hpp"
#include "radio/title_sources.hpp"

namespace wc::radio {
namespace {

// Lock order: announcing, then the registry, then a session; the last station's lock is
// taken alone.
struct Registry {
  std::mutex mutex;
  std::condition_variable left;  // a session has finished leaving
  std::map<std::string, SessionPtr, std::less<>> sessions;
  // Sessions out of the map whose announcement and keep-awake refresh are still running;
  // waiting for the end waits for those too.
  std::size_t leaving = 0;
};

Registry& registry() {
  static Registry* r = new Registry();  // detached tasks may still end while statics go
  return *r;
}

struct LastStation {
  std::mutex mutex;
  std::optional<Station> station;
};

LastStation& last_station() {
  static LastStation* l = new LastStation();
  return *l;
}

void remember_last_station(Station station) {
  auto& last = last_station();
  std::lock_guard lock(last.mutex);
  last.station = std::move(station);
}

void spawn_end_time_watchdog(const ContextPtr& ctx, const SessionPtr& session) {
  std::thread([ctx, session] {
    set_thread_name("aufnahme-ende");
    end_time_watchdog(*ctx, session);
  }).detach();
}

}  // namespace

void start_recording(const ContextPtr& ctx, const Station& station, std::optional<std::string> fullShowTitle,
                     std::optional<std::int64_t> endsAt, std::optional<std::int64_t> scheduledStart) {
  if (is_station_recording(station.id)) return;
  ensure_app_folders();

  auto session = recording_session_new(station, Origin::manual, std::move(fullShowTitle), {}, ctx->time());
  {
    std::lock_guard lock(session->mutex);
    session->endsAt = endsAt;
    session->plannedEnd = endsAt;
    session->scheduledStart = scheduledStart;
  }
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A start racing this one may have registered the station meanwhile.
    if (!r.sessions.try_emplace(station.id, session).second) return;
  }
  remember_last_station(station);
  publish_recording_update(*ctx);
  update_activity_flags();

  spawn_end_time_watchdog(ctx, session);
  spawn_session_tasks(ctx, session);
  if (ctx->after_registration) ctx->after_registration();
}

void spawn_session_tasks(const ContextPtr& ctx, const SessionPtr& session) {
  spawn_status_title_poller(ctx, session);
  spawn_record_station(ctx, session);
}

SessionPtr start_wishlist_session(const ContextPtr& ctx, const Station& station, RecordingHooks hooks) {
  ensure_app_folders();
  auto session = recording_session_new(station, Origin::wishlist, std::nullopt, std::move(hooks), ctx->time());
  spawn_session_tasks(ctx, session);
  return session;
}

void end_time_watchdog(const RadioContext& ctx, const SessionPtr& session) {
  auto stop = session->stop.get_token();
  Clock& clock = ctx.time();
  while (!stop.stop_requested()) {
    bool due = false;
    {
      std::lock_guard lock(session->mutex);
      due = session->endsAt && clock.unix_seconds() >= *session->endsAt;
    }
    if (due) {
      session->stop.request_stop();
      return;
    }
    if (!clock.sleep_for(std::chrono::seconds(1), stop)) return;
  }
}

void stop_recording(std::string_view station_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto found = r.sessions.find(station_id); found != r.sessions.end()) found->second->stop.request_stop();
}

void stop_all_recordings() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [id, session] : r.sessions) session->stop.request_stop();
}

bool is_station_recording(std::string_view station_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sessions.contains(station_id);
}

bool any_recording_running() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return !r.sessions.empty();
}

bool recording_set_end(const RadioContext& ctx, std::string_view station_id, std::optional<std::int64_t> endsAt) {
  bool found = false;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto entry = r.sessions.find(station_id); entry != r.sessions.end()) {
      std::lock_guard session_lock(entry->second->mutex);
      entry->second->endsAt = endsAt;
      found = true;
    }
  }
  publish_recording_update(ctx);
  return found;
}

std::vector<SessionSnapshot> recording_sessions_snapshot() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<SessionSnapshot> snapshots;
  snapshots.reserve(r.sessions.size());
  for (const auto& [id, session] : r.sessions) snapshots.push_back(snapshot_session(*session));
  return snapshots;
}

nlohmann::ordered_json recording_sessions_json() {
  auto json = nlohmann::ordered_json::array();
  for (const auto& snapshot : recording_sessions_snapshot()) json.push_back(session_info_json(snapshot));
  return json;
}

void publish_recording_update(const RadioContext& ctx) {
  // Snapshot and announcement as one step: two sessions ending together must not announce
  // out of order, or the last word would list a recording that has already gone. Recursive,
  // so that a listener may announce again.
  static std::recursive_mutex* announcing = new std::recursive_mutex();
  std::lock_guard lock(*announcing);
  ctx.emit("recording-update", recording_sessions_json());
}

void update_activity_flags() {
  // Reading the registry and setting the reason happen as one step, so that a start and an
  // end racing each other cannot leave the reason of the older state in force.
  static std::mutex* activity = new std::mutex();
  std::lock_guard lock(*activity);
  standby_lock_set("recording", any_recording_running());
}

std::optional<Station> last_recording_station() {
  auto& last = last_station();
  std::lock_guard lock(last.mutex);
  return last.station;
}

void registry_session_ended(const RadioContext& ctx, const SessionPtr& session) {
  Station station;
  {
    std::lock_guard lock(session->mutex);
    station = session->station;
  }
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    // Only this session's own entry goes.
    if (auto found = r.sessions.find(station.id); found != r.sessions.end() && found->second == session)
      r.sessions.erase(found);
    ++r.leaving;
  }
  remember_last_station(std::move(station));
  publish_recording_update(ctx);
  update_activity_flags();
  {
    std::lock_guard lock(r.mutex);
    --r.leaving;
  }
  r.left.notify_all();
}

bool wait_for_recordings_to_end(std::chrono::milliseconds timeout) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  return r.left.wait_for(lock, timeout, [&] { return r.sessions.empty() && r.leaving == 0; });
}

void registry_reset_for_tests() {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [id, session] : r.sessions) session->stop.request_stop();
    r.sessions.clear();
    r.left.notify_all();
  }
  auto& last = last_station();
  std::lock_guard lock(last.mutex);
  last.station.reset();
}

}  // namespace wc::radio
