#pragma once
// The process-wide list of manual and scheduled recordings, keyed by station id: what keeps a
// station from being recorded twice, what stop and stop-all act on and what the front end
// sees through "recording-update". Wishlist and retro sessions run outside it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/context.hpp"
#include "radio/session.hpp"

namespace wc::radio {

// The shared start of `recording_start` and the scheduler. Does nothing when the station is
// already being recorded.
void start_recording(const ContextPtr& ctx, const Station& station, std::optional<std::string> fullShowTitle,
                     std::optional<std::int64_t> endsAt, std::optional<std::int64_t> scheduledStart);

// The one task starter of every recording session: the status-page title poller, then the
// recording task, each on a thread of its own. Returns at once.
void spawn_session_tasks(const ContextPtr& ctx, const SessionPtr& session);

// A wishlist session: origin wishlist, no show title, the wishlist's hooks, its tasks started.
// It stays out of the registry; the caller keeps it and stops it through its stop source.
SessionPtr start_wishlist_session(const ContextPtr& ctx, const Station& station, RecordingHooks hooks);

// Stops the session once the clock reaches its endsAt; checks at once, then every second.
// Ends when the session stops. Runs on the calling thread (start_recording gives it one).
void end_time_watchdog(const RadioContext& ctx, const SessionPtr& session);

void stop_recording(std::string_view station_id);
void stop_all_recordings();
bool is_station_recording(std::string_view station_id);
bool any_recording_running();
// Sets or (none) removes the end time; true when the station was registered. Always
// announces the registry.
bool recording_set_end(const RadioContext& ctx, std::string_view station_id, std::optional<std::int64_t> endsAt);

std::vector<SessionSnapshot> recording_sessions_snapshot();
nlohmann::ordered_json recording_sessions_json();
// "recording-update" with the snapshot.
void publish_recording_update(const RadioContext& ctx);
// Keep-awake reason "recording" held while any recording runs.
void update_activity_flags();

std::optional<Station> last_recording_station();

// The recording task's last step for origin 0: entry removed, last station remembered,
// registry announced, keep-awake refreshed.
void registry_session_ended(const RadioContext& ctx, const SessionPtr& session);

// Blocks until every registered session has left the registry, its last announcement made,
// or `timeout` passed (exit).
bool wait_for_recordings_to_end(std::chrono::milliseconds timeout);

// Empties the registry and forgets the last station (tests).
void registry_reset_for_tests();

}  // namespace wc::radio
