#pragma once
// The wishlist's background watching: recording sessions on up to `maxStations` favourite or
// popular stations whose songs are kept only when they match an open wish. One pass
// (`reconcile`) keeps the watches in line with the wishlist; it runs periodically, after
// station-list changes, after every wishlist command and after each registered recording
// start. The sessions report back through their hooks: a new stream title ("found"), a cut
// song (keep or discard), a stored song (the wish counted, "saved") and their end.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.hpp"
#include "radio/session.hpp"
#include "stations/station.hpp"

namespace wc::schedule {

class Wishlist;

// Seconds of the loop's rules, on the clock's steady time.
inline constexpr auto kWatchLearnTime = std::chrono::seconds(30);    // titles before this are skipped
inline constexpr auto kSilentLimit = std::chrono::seconds(120);       // no title by then: silent
inline constexpr auto kSilentRest = std::chrono::seconds(21600);      // a silent station rests 6 h
inline constexpr auto kEndedRest = std::chrono::seconds(900);         // an ended stream rests 15 min
inline constexpr auto kFirstPassDelay = std::chrono::seconds(8);
inline constexpr auto kPassInterval = std::chrono::seconds(30);

// The directory query of the popular scan: countrycode=<region>&order=clickcount&... (80 at most).
std::string popular_stations_url(std::string_view search_url, std::string_view region);
// Stations the watch can split: codec empty or naming MP3 or AAC.
bool popular_codec_usable(std::string_view codec);

struct WatchContext {
  std::shared_ptr<Wishlist> wishlist;
  Clock* clock = nullptr;  // none: the system clock
  std::function<std::vector<Station>()> favorites;
  std::function<std::string()> region;
  // Whether the user or the scheduler records the station (the registry).
  std::function<bool(const std::string& station_id)> is_recording;
  // Starts a wishlist session with its tasks; the session's stop source ends it.
  std::function<radio::SessionPtr(const Station&, radio::RecordingHooks)> start_session;
  // The directory's search address and its GET: none when the directory was not reached.
  std::string directory_search_url;
  std::function<std::optional<std::vector<Station>>(const std::string& url)> fetch_stations;
  // Runs a job off the calling thread (the popular scan); none: on the calling thread.
  std::function<void(std::function<void()>)> spawn;
  // A desktop notification; the body is plain text (the notifier escapes it).
  std::function<void(const std::string& title, const std::string& body)> notify;
  // The UI text of a key with its "{N}" filled.
  std::function<std::string(std::string_view key, const std::vector<std::string>& args)> text;
};

class WishWatcher : public std::enable_shared_from_this<WishWatcher> {
 public:
  static std::shared_ptr<WishWatcher> create(WatchContext context);

  // One pass; safe from any thread. Sends "wishlist-update" when the status changed.
  void reconcile();
  // Exit: no pass starts anything any more; every watch is taken out, stopped and its session
  // thrown away (nothing of it is filed).
  void shutdown();
  // The periodic pass: the first after 8 s, then 30 s after the end of each, until `stop`.
  void run_periodic(std::stop_token stop);
  // The user asks again now: stations resting because their streams ended before they were
  // reached, and watches not heard yet, are asked afresh at once (rests with another cause
  // stay); then a pass.
  void retry_unreached();

  // "watchCount", "watches" (station, currentStreamTitle; by lower-cased station name),
  // "liveMatches" and "unreachable" of the status: no watch hears a title and the stations
  // could not be reached (the popular list's directory, or streams that ended before their
  // first title).
  void fill_status(nlohmann::ordered_json& status);

  std::vector<std::string> watched_station_ids();

 private:
  explicit WishWatcher(WatchContext context);

  // A station that is not watched before `until`; `unreached`: its stream ended before it was
  // reached.
  struct Rest {
    Clock::SteadyTime until;
    bool unreached = false;
  };

  struct Watch {
    Station station;
    std::string currentTitle;
    Clock::SteadyTime started;
    radio::SessionPtr session;
    std::uint64_t generation = 0;
  };

  Clock& clock() const;
  void stop_watch_locked(const std::string& id);
  void drop_live_matches_locked(const std::string& station_name);
  void start_watch_locked(const Station& station);
  // Marks a popular scan running when one is due (another region, or no list yet).
  bool scan_due_locked(const std::string& region);
  void start_scan(const std::string& region);
  void scan(std::string region);
  radio::RecordingHooks hooks_for(const Station& station, std::uint64_t generation);

  void on_title(const std::string& id, std::uint64_t generation, const std::string& title);
  bool on_keep(const std::string& id, const std::string& title);
  void on_saved(const Station& station, const library::LibraryTrack& track);
  void on_ended(const std::string& id, std::uint64_t generation, bool ended_naturally);
  void emit();

  WatchContext context_;
  std::mutex mutex_;  // the runtime state below; taken before the wishlist's own lock
  std::map<std::string, Watch, std::less<>> watches_;
  std::map<std::string, std::string> liveMatches_;  // wish id -> station name
  std::map<std::string, Rest, std::less<>> cooldowns_;
  std::map<std::string, std::vector<std::string>, std::less<>> pending_;
  std::map<std::string, std::set<std::string>, std::less<>> skipTitles_;
  std::uint64_t generation_ = 0;
  std::vector<Station> popular_;
  std::string popularRegion_;
  bool scanRunning_ = false;
  bool directoryUnreachable_ = false;  // the last popular scan did not reach the directory
  bool streamsUnreachable_ = false;    // a stream ended before its first title, none heard since
  std::atomic<bool> shuttingDown_{false};
};

}  // namespace wc::schedule
