/*
 * Listens to a limited number of stations for songs on the wishlist and records those that match.
 * reconcile is the centre: it compares the stations to be watched with the running sessions and
 * stops or starts the difference; the periodic loop, a scan that found stations, an ended stream
 * and the last wish being met lead back to it. Sessions report through their hooks: a title finds
 * the match, the filter decides whether a track is kept, a saved track counts for its wish. mutex_
 * guards the shared maps; functions ending in _locked expect it held, while notifications and the
 * fetching of stations run without it.
 */
#include "schedule/watch.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "schedule/wishlist.hpp"
#include "stations/directory.hpp"

namespace wc::schedule {

std::string popular_stations_url(std::string_view search_url, std::string_view region) {
  // search_url must come without a query of its own, as the first parameter is added with a
  // question mark.
  return std::string(search_url) + "?countrycode=" + stations::encode_query_text(region) +
         "&order=clickcount&reverse=true&hidebroken=true&limit=80";
}

bool popular_codec_usable(std::string_view codec) {
  const auto lower = unicode_lower(codec);
  // A station that names no codec passes. AAC+ passes through its lower form aac+, OGG does not.
  return lower.empty() || lower.contains("mp3") || lower.contains("aac");
}

std::shared_ptr<WishWatcher> WishWatcher::create(WatchContext context) {
  // hooks_for needs weak_from_this, which is empty unless a shared_ptr owns the object.
  return std::shared_ptr<WishWatcher>(new WishWatcher(std::move(context)));
}

WishWatcher::WishWatcher(WatchContext context) : context_(std::move(context)) {}

Clock& WishWatcher::clock() const { return context_.clock ? *context_.clock : system_clock(); }

void WishWatcher::emit() {
  if (context_.wishlist) context_.wishlist->emit_update();
}

void WishWatcher::drop_live_matches_locked(const std::string& station_name) {
  std::erase_if(liveMatches_, [&](const auto& entry) { return entry.second == station_name; });
}

void WishWatcher::stop_watch_locked(const std::string& id) {
  auto found = watches_.find(id);
  if (found == watches_.end()) return;
  // Moved out before the erase, since the session and the station's name are still needed. With
  // the entry gone, a later ended call from this session finds no watch of its generation and
  // starts no rest.
  auto watch = std::move(found->second);
  watches_.erase(found);
  watch.session->stop.request_stop();
  pending_.erase(id);
  drop_live_matches_locked(watch.station.name);
}

radio::RecordingHooks WishWatcher::hooks_for(const Station& station, std::uint64_t generation) {
  // The sessions hold their hooks; the watcher holds the sessions: the hooks hold it weakly.
  std::weak_ptr<WishWatcher> weak = weak_from_this();
  // title and ended carry the generation, so a late call from a session already replaced on the
  // same station is told apart by its older number. saved goes without it, so a track finished
  // after its watch was stopped still counts.
  radio::RecordingHooks hooks;
  hooks.track_filter = [weak, id = station.id](const std::string& title) {
    auto self = weak.lock();
    return self && self->on_keep(id, title);
  };
  hooks.saved = [weak, station](const library::LibraryTrack& track) {
    if (auto self = weak.lock()) self->on_saved(station, track);
  };
  hooks.title = [weak, id = station.id, generation](const std::string& title) {
    if (auto self = weak.lock()) self->on_title(id, generation, title);
  };
  hooks.ended = [weak, id = station.id, generation](bool ended_naturally) {
    if (auto self = weak.lock()) self->on_ended(id, generation, ended_naturally);
  };
  hooks.discard_last_track = true;
  return hooks;
}

void WishWatcher::start_watch_locked(const Station& station) {
  const auto generation = ++generation_;
  // The skipped titles belong to one session; those left from the last one would refuse a track of
  // this one.
  skipTitles_.erase(station.id);
  auto session = context_.start_session ? context_.start_session(station, hooks_for(station, generation)) : nullptr;
  if (!session) return;
  watches_.insert_or_assign(station.id, Watch{station, {}, clock().steady_now(), std::move(session), generation});
}

bool WishWatcher::scan_due_locked(const std::string& region) {
  // The flag is set under the caller's lock, so two passes cannot both start a scan. An empty
  // popular_ counts as not scanned, so a fruitless scan is repeated by a later pass.
  if (scanRunning_ || (popularRegion_ == region && !popular_.empty()) || !context_.fetch_stations) return false;
  scanRunning_ = true;
  return true;
}

void WishWatcher::start_scan(const std::string& region) {
  auto job = [weak = weak_from_this(), region] {
    if (auto self = weak.lock()) self->scan(region);
  };
  if (context_.spawn)
    context_.spawn(std::move(job));
  else
    job();
}

void WishWatcher::scan(std::string region) {
  auto answer = context_.fetch_stations(popular_stations_url(context_.directory_search_url, region));
  auto found = answer.value_or(std::vector<Station>{});
  std::erase_if(found, [](const Station& s) { return !popular_codec_usable(s.codec); });
  bool took = false;
  bool reach_changed = false;
  {
    std::lock_guard lock(mutex_);
    scanRunning_ = false;
    // Worked out before the flag is overwritten. The flag has the opposite sense of has_value, so
    // equal values mean a change: it was unreachable and now answers, or was reachable and now
    // does not.
    reach_changed = directoryUnreachable_ == answer.has_value();
    directoryUnreachable_ = !answer.has_value();
    if (!found.empty()) {
      popular_ = std::move(found);
      popularRegion_ = std::move(region);
      took = true;
    }
  }
  // A pass follows only when popular_ was filled. After an empty first scan the pass would find a
  // scan due again, and with no spawn set the two would call each other without end.
  if (took)
    reconcile();
  else if (reach_changed)
    emit();  // the page learns that the directory was not reached (or is again)
}

void WishWatcher::reconcile() {
  if (!context_.wishlist) return;
  const auto favorites = context_.favorites ? context_.favorites() : std::vector<Station>{};
  const auto region = context_.region ? context_.region() : std::string("DE");
  bool scan = false;
  {
    std::lock_guard lock(mutex_);
    const auto wishes = context_.wishlist->snapshot();
    const bool watching = !shuttingDown_ && wishes.enabled && has_open_item(wishes.items);
    if (!watching) {
      std::vector<std::string> ids;
      for (const auto& [id, watch] : watches_) ids.push_back(id);
      for (const auto& id : ids) stop_watch_locked(id);
      liveMatches_.clear();
      directoryUnreachable_ = false;
      streamsUnreachable_ = false;
    } else {
      const auto now = clock().steady_now();
      // Stations watched for longer than kSilentLimit without a title are put to rest, which frees
      // their places for other candidates below.
      std::vector<std::string> silent;
      for (const auto& [id, watch] : watches_)
        if (now - watch.started > kSilentLimit && watch.currentTitle.empty()) silent.push_back(id);
      for (const auto& id : silent) {
        cooldowns_[id] = Rest{now + kSilentRest};
        stop_watch_locked(id);
      }
      std::erase_if(cooldowns_, [&](const auto& entry) { return entry.second.until <= now; });

      // Favourites come first and so take the places first. With maxStations 3, favourites A and B
      // and popular B, C and D, of which C rests, the loop takes A and B, passes over the second B
      // and C, and takes D.
      std::vector<Station> candidates = favorites;
      if (wishes.source == WishlistSource::popular) {
        scan = scan_due_locked(region);
        candidates.insert(candidates.end(), popular_.begin(), popular_.end());
      } else {
        directoryUnreachable_ = false;  // the favourites alone ask no directory
      }
      // Points into candidates, which must not change from here on.
      std::vector<const Station*> selected;
      std::set<std::string, std::less<>> met;
      for (const auto& station : candidates) {
        if (selected.size() >= wishes.maxStations) break;
        if (!met.insert(station.id).second) continue;
        if (auto rest = cooldowns_.find(station.id); rest != cooldowns_.end() && rest->second.until > now) continue;
        if (context_.is_recording && context_.is_recording(station.id)) continue;
        selected.push_back(&station);
      }
      std::vector<std::string> unselected;
      for (const auto& [id, watch] : watches_)
        if (std::ranges::none_of(selected, [&](const Station* s) { return s->id == id; })) unselected.push_back(id);
      // Stopping before starting keeps the watches within maxStations. A station still selected
      // keeps its running session and the learning time it has behind it.
      for (const auto& id : unselected) stop_watch_locked(id);
      for (const Station* station : selected)
        if (!watches_.contains(station->id)) start_watch_locked(*station);
    }
  }
  // The scan runs a pass of its own when it has found stations: it starts with no lock held.
  if (scan) start_scan(region);
  emit();
}

void WishWatcher::on_title(const std::string& id, std::uint64_t generation, const std::string& title) {
  std::optional<WishItem> found;
  std::string station_name;
  {
    std::lock_guard lock(mutex_);
    auto watch = watches_.find(id);
    if (watch == watches_.end() || watch->second.generation != generation) return;
    watch->second.currentTitle = title;
    streamsUnreachable_ = false;
    station_name = watch->second.station.name;
    drop_live_matches_locked(station_name);
    if (clock().steady_now() - watch->second.started >= kWatchLearnTime) {
      const auto wishes = context_.wishlist->snapshot();
      if (const auto* match = find_open_match(wishes.items, title)) {
        found = *match;
        liveMatches_[found->id] = station_name;
        pending_[id].push_back(found->id);
      }
    } else {
      // A title from the learning time is not matched, only noted, so that on_keep refuses its
      // track once; when it is played again later, it can be kept.
      skipTitles_[id].insert(title);
    }
  }
  if (found && context_.notify && context_.text)
    context_.notify(context_.text("wishlist.notifyFoundTitle", {}),
                    context_.text("wishlist.notifyFoundBody", {title, station_name}));
  emit();
}

bool WishWatcher::on_keep(const std::string& id, const std::string& title) {
  std::lock_guard lock(mutex_);
  if (auto skip = skipTitles_.find(id); skip != skipTitles_.end() && skip->second.erase(title) > 0) return false;
  const auto wishes = context_.wishlist->snapshot();
  return find_open_match(wishes.items, title) != nullptr;
}

void WishWatcher::on_saved(const Station& station, const library::LibraryTrack& track) {
  const std::string label = is_blank(track.artist) ? track.title : track.artist + " - " + track.title;
  bool still_open = true;
  {
    std::lock_guard lock(mutex_);
    std::vector<std::string> pending;
    if (auto found = pending_.find(station.id); found != pending_.end()) {
      pending = std::move(found->second);
      pending_.erase(found);
    }
    // The saved label decides; only when it fits no open wish does the oldest pending match of the
    // station count. With w1 and w2 pending and a label that fits w2, w2 is counted and w1 stays
    // pending for the next saved track.
    std::optional<std::string> counted;
    const auto now = clock().unix_seconds();
    (void)context_.wishlist->update([&](WishlistFile& file) {
      if (const auto* match = find_open_match(file.items, label))
        counted = match->id;
      else if (!pending.empty())
        counted = pending.front();
      bool changed = false;
      if (counted) {
        std::erase(pending, *counted);
        if (auto item = std::ranges::find(file.items, *counted, &WishItem::id); item != file.items.end()) {
          ++item->foundCount;
          item->foundDate = now;
          item->foundStation = station.name;
          changed = true;
        }
      }
      // Read after the count, since this track may have met the last open wish; the pass below
      // then stops the watches.
      still_open = has_open_item(file.items);
      return changed;
    });
    if (counted) liveMatches_.erase(*counted);
    // The list was taken out above and goes back only while the station is watched, so no stale
    // match waits for a later watch.
    if (!pending.empty() && watches_.contains(station.id)) pending_[station.id] = std::move(pending);
  }
  if (context_.notify && context_.text)
    context_.notify(context_.text("wishlist.notifySavedTitle", {}), context_.text("wishlist.notifySavedBody", {label}));
  if (!still_open) reconcile();
  emit();
}

void WishWatcher::on_ended(const std::string& id, std::uint64_t generation, bool ended_naturally) {
  if (!ended_naturally) return;
  {
    std::lock_guard lock(mutex_);
    auto watch = watches_.find(id);
    if (watch == watches_.end() || watch->second.generation != generation) return;
    drop_live_matches_locked(watch->second.station.name);
    // A stream that ended before it said anything could not be reached (or kept).
    const bool unreached = watch->second.currentTitle.empty();
    if (unreached) streamsUnreachable_ = true;
    watches_.erase(watch);
    pending_.erase(id);
    // The rest keeps the pass below from picking the same station again at once; the unreached
    // mark lets retry_unreached lift it early.
    cooldowns_[id] = Rest{clock().steady_now() + kEndedRest, unreached};
  }
  reconcile();
}

void WishWatcher::retry_unreached() {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(cooldowns_, [](const auto& entry) { return entry.second.unreached; });
    // Watches not heard yet may sit in their reconnect wait: they start afresh in the pass.
    std::vector<std::string> unheard;
    for (const auto& [id, watch] : watches_)
      if (watch.currentTitle.empty()) unheard.push_back(id);
    for (const auto& id : unheard) stop_watch_locked(id);
    // Asking again is no failure: the page waits for the streams until one ends unheard again.
    streamsUnreachable_ = false;
  }
  reconcile();
}

void WishWatcher::shutdown() {
  // Set before the lock is taken: a pass that gets the lock later starts nothing, and the sessions
  // of a pass that had it earlier are taken below. They are aborted outside the lock, which the
  // hooks take as well.
  shuttingDown_ = true;
  std::map<std::string, Watch, std::less<>> taken;
  {
    std::lock_guard lock(mutex_);
    liveMatches_.clear();
    pending_.clear();
    taken.swap(watches_);
  }
  for (auto& [id, watch] : taken) {
    watch.session->stop.request_stop();
    radio::abort_session(*watch.session);
  }
}

void WishWatcher::run_periodic(std::stop_token stop) {
  if (!clock().sleep_for(kFirstPassDelay, stop)) return;
  do {
    // shutdown ends the loop here even when no stop was requested through the token.
    if (shuttingDown_) return;
    reconcile();
  } while (clock().sleep_for(kPassInterval, stop));
}

void WishWatcher::fill_status(nlohmann::ordered_json& status) {
  std::vector<std::pair<std::string, nlohmann::ordered_json>> watches;
  nlohmann::ordered_json live = nlohmann::ordered_json::object();
  bool unreachable = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, watch] : watches_) {
      nlohmann::ordered_json entry;
      entry["station"] = station_json(watch.station);
      entry["currentStreamTitle"] = watch.currentTitle;
      watches.emplace_back(unicode_lower(watch.station.name), std::move(entry));
    }
    for (const auto& [wish, station] : liveMatches_) live[wish] = station;
    // One watch with a title is enough to count as reachable, even when the directory or another
    // stream failed.
    const bool heard = std::ranges::any_of(watches_, [](const auto& entry) { return !entry.second.currentTitle.empty(); });
    unreachable = !heard && (directoryUnreachable_ || streamsUnreachable_);
  }
  // The key is the lowercased name, so beta comes after Alpha; equal names keep the map's order by
  // station id.
  std::ranges::stable_sort(watches, {}, &std::pair<std::string, nlohmann::ordered_json>::first);
  status["watchCount"] = watches.size();
  status["watches"] = nlohmann::ordered_json::array();
  for (auto& [key, entry] : watches) status["watches"].push_back(std::move(entry));
  status["liveMatches"] = std::move(live);
  status["unreachable"] = unreachable;
}

std::vector<std::string> WishWatcher::watched_station_ids() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, watch] : watches_) ids.push_back(id);
  return ids;
}

}  // namespace wc::schedule
