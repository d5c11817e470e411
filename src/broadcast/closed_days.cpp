/*
 * Keeps and merges per-station figures of finished time spans, so that an overview need not read
 * their rows again. An overview takes the lock through Held, looks spans up or keeps new ones,
 * merges them into MergedFigures and prunes what it no longer needs. Track keys are stored once in
 * a table and spans refer to them by index, so table and spans can only be emptied together. A
 * change counter tells whether an earlier merge still holds, and the forget calls raise it when
 * they drop history.
 */
#include "broadcast/closed_days.hpp"

#include <algorithm>
#include <limits>

namespace wc::broadcast {
namespace {

// Below every instant, so until the first prune sets a reach, forget_instant returns without
// taking the lock.
constexpr double kNoReach = -std::numeric_limits<double>::infinity();
// The key table is rebuilt once it holds far more keys than the kept spans use.
constexpr std::size_t kFewestKeysChecked = 4096;

}  // namespace

void ListenerTally::add(double at, std::int64_t count) {
  // The strict comparison keeps the earliest of equal peaks: for 5, 9, 9 the peak is dated at the
  // first 9. The sample check lets the first count set the peak whatever its value.
  if (samples == 0 || count > peak) {
    peak = count;
    peak_at = at;
  }
  samples += 1;
  sum += count;
  newest = count;
  newest_at = at;
}

void ListenerTally::append(const ListenerTally& later) {
  // An empty tally must not overwrite the newest count with its zeros. Otherwise `later` really
  // has to be later, because its newest count replaces this one unchecked.
  if (later.samples == 0) return;
  if (samples == 0 || later.peak > peak) {
    peak = later.peak;
    peak_at = later.peak_at;
  }
  samples += later.samples;
  sum += later.sum;
  newest = later.newest;
  newest_at = later.newest_at;
}

MergedFigures::MergedFigures(std::size_t stations)
    : plays(stations), unique(stations), dates(stations), listeners(stations), played(stations) {}

void MergedFigures::add(std::size_t station, const SpanFigures& span) {
  std::vector<bool>& own = played[station];
  for (const auto& part : span.tracks) {
    if (part.key >= tracks.size()) {
      // At least doubles, to keep repeated growth cheap: with 100 slots, key 100 gives 200 and key
      // 500 gives 501. The flags of all stations grow along, so any key below the size of `tracks`
      // can be looked up for any station.
      const std::size_t size = std::max<std::size_t>(part.key + 1, 2 * tracks.size());
      tracks.resize(size);
      for (auto& keys : played) keys.resize(size);
    }
    TrackTotal& track = tracks[part.key];
    // Stations are merged one after another, so a span added later may hold an earlier play; equal
    // starts are settled by row id. Zero plays marks a slot not used yet.
    if (track.plays == 0 || part.first_at < track.first_at ||
        (part.first_at == track.first_at && part.first_id < track.first_id)) {
      track.first_at = part.first_at;
      track.first_id = part.first_id;
    }
    track.plays += part.plays;
    // A key found in several spans of one station adds its plays each time, but counts that
    // station and the unique key once.
    if (!own[part.key]) {
      own[part.key] = true;
      track.stations += 1;
      unique[station] += 1;
    }
  }
  plays[station] += span.song_plays;
  for (int date : span.dates)
    if (std::ranges::find(dates[station], date) == dates[station].end()) dates[station].push_back(date);
  listeners[station].append(span.listeners);
}

ClosedDayFigures::ClosedDayFigures() : reach_(kNoReach) {}

const MergedFigures* ClosedDayFigures::Held::merged(const std::vector<std::string>& stations,
                                                    const std::vector<std::pair<double, double>>& spans) const {
  // The station order must match too, because merged figures are stored by a station's place in
  // the list.
  for (const auto& run : memory_.merged_)
    if (run.changes == memory_.changes_ && run.stations == stations && run.spans == spans) return &run.figures;
  return nullptr;
}

void ClosedDayFigures::Held::keep_merged(const std::vector<std::string>& stations,
                                         const std::vector<std::pair<double, double>>& spans,
                                         const MergedFigures& figures) {
  constexpr std::size_t kRuns = 3;  // "today" merges nothing; "week" and "month" one each
  auto& runs = memory_.merged_;
  // Drops outdated runs and any earlier run for the same request before counting, so the limit
  // pushes out a good run only when needed. Pointers from `merged` do not outlive this call.
  std::erase_if(runs, [&](const MergedRun& run) {
    return run.changes != memory_.changes_ || (run.stations == stations && run.spans == spans);
  });
  if (runs.size() >= kRuns) runs.erase(runs.begin());
  runs.push_back({stations, spans, memory_.changes_, figures});
}

const SpanFigures* ClosedDayFigures::Held::find(const std::string& station, double from, double to) const {
  auto spans = memory_.spans_.find(station);
  if (spans == memory_.spans_.end()) return nullptr;
  // Bounds are compared exactly, so callers must compute them the same way each time.
  auto found = spans->second.find({from, to});
  return found == spans->second.end() ? nullptr : &found->second;
}

const SpanFigures& ClosedDayFigures::Held::keep(const std::string& station, double from, double to,
                                                SpanFigures figures) {
  figures.tracks.shrink_to_fit();
  auto& spans = memory_.spans_[station];
  auto [place, fresh] = spans.insert_or_assign({from, to}, std::move(figures));
  // Only replacing a span can make an earlier merge wrong; a new one was not part of it. The
  // returned reference stays good while other spans are added, as map nodes do not move.
  if (!fresh) memory_.changes_ += 1;
  return place->second;
}

std::uint32_t ClosedDayFigures::Held::key_index(std::string_view key) {
  auto found = memory_.key_index_.find(key);
  if (found != memory_.key_index_.end()) return found->second;
  const auto index = static_cast<std::uint32_t>(memory_.keys_.size());
  auto entry = memory_.key_index_.emplace(std::string(key), index).first;
  // Points at the key inside the hash map, whose nodes stay put on rehashing. Indexes are
  // positions in this list, so single keys must not be removed.
  memory_.keys_.push_back(&entry->first);
  return index;
}

// `spans` must be sorted, as it is searched by bisection. Spans may be erased and the whole memory
// cleared here, so do not rely afterwards on pointers or key indexes obtained before.
void ClosedDayFigures::Held::prune(const std::vector<std::string>& stations,
                                   const std::vector<std::pair<double, double>>& spans, double reach) {
  auto& all = memory_.spans_;
  std::size_t erased = std::erase_if(all, [&](auto& station) {
    return std::ranges::find(stations, station.first) == stations.end();
  });
  for (auto& [id, kept] : all)
    erased += std::erase_if(kept, [&](const auto& span) { return !std::ranges::binary_search(spans, span.first); });
  if (erased > 0) memory_.changes_ += 1;
  memory_.reach_.store(reach);

  if (memory_.keys_.size() <= std::max(memory_.key_check_at_, kFewestKeysChecked)) return;
  std::vector<bool> used(memory_.keys_.size());
  std::size_t distinct = 0;
  for (const auto& [id, kept] : all)
    for (const auto& [bounds, figures] : kept)
      for (const auto& track : figures.tracks)
        if (!used[track.key]) used[track.key] = true, ++distinct;
  // With 5000 keys and 2000 in use, everything is cleared, because kept spans hold indexes into
  // the table. With 3000 in use the table stays, and the next count waits until it exceeds 10000
  // keys.
  if (memory_.keys_.size() > 2 * distinct) {
    memory_.clear();
    return;
  }
  memory_.key_check_at_ = 2 * memory_.keys_.size();
}

void ClosedDayFigures::forget_station(const std::string& station) {
  std::lock_guard lock(mutex_);
  spans_.erase(station);
  changes_ += 1;
}

void ClosedDayFigures::forget_instant(const std::string& station, double at) {
  // Checked before locking, so inserts at the present moment do not wait for an overview that
  // holds the memory.
  if (at >= reach_.load()) return;
  std::lock_guard lock(mutex_);
  auto spans = spans_.find(station);
  if (spans == spans_.end()) return;
  // The end is excluded: an instant of 1800 leaves a span from 900 to 1800 alone and drops the one
  // starting at 1800.
  std::erase_if(spans->second, [at](const auto& span) { return span.first.first <= at && at < span.first.second; });
  changes_ += 1;
}

void ClosedDayFigures::forget_before(double cut_off) {
  std::lock_guard lock(mutex_);
  // A span that straddles the cut-off goes as well, since part of its rows lies before it.
  for (auto& [id, spans] : spans_) std::erase_if(spans, [cut_off](const auto& span) { return span.first.first < cut_off; });
  changes_ += 1;
}

void ClosedDayFigures::forget_all() {
  std::lock_guard lock(mutex_);
  clear();
}

// The caller must already hold the mutex, which cannot be locked twice by one thread. The counter
// goes up rather than back to zero, so an old value cannot match again.
void ClosedDayFigures::clear() {
  spans_.clear();
  merged_.clear();
  changes_ += 1;
  key_index_.clear();
  keys_.clear();
  key_check_at_ = 0;
}

// Takes the lock itself, so it must not be called by a thread that still has a Held.
std::size_t ClosedDayFigures::span_count() {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [id, spans] : spans_) count += spans.size();
  return count;
}

std::size_t ClosedDayFigures::bytes() {
  // Tree and hash nodes are counted at four pointers of overhead each.
  constexpr std::size_t kNode = 4 * sizeof(void*);
  auto text_bytes = [](const std::string& text) {
    // Assumes that texts of up to 15 characters sit inside the string object and that longer ones
    // take a separate block with a terminator.
    return sizeof(std::string) + (text.capacity() > 15 ? text.capacity() + 1 : 0);
  };
  std::lock_guard lock(mutex_);
  std::size_t total = sizeof(*this);
  for (const auto& [id, spans] : spans_) {
    total += kNode + text_bytes(id) + sizeof(spans);
    for (const auto& [bounds, figures] : spans)
      total += kNode + sizeof(bounds) + sizeof(figures) + figures.tracks.capacity() * sizeof(SpanTrack) +
               figures.dates.capacity() * sizeof(int);
  }
  for (const auto& run : merged_) {
    const MergedFigures& figures = run.figures;
    total += sizeof(run) + run.spans.capacity() * sizeof(run.spans[0]) + figures.tracks.capacity() * sizeof(TrackTotal);
    for (const auto& id : run.stations) total += text_bytes(id);
    for (std::size_t i = 0; i < figures.plays.size(); ++i)
      total += sizeof(std::uint64_t) + sizeof(std::size_t) + sizeof(ListenerTally) + figures.played[i].capacity() / 8 +
               figures.dates[i].capacity() * sizeof(int);
  }
  for (const auto& [key, index] : key_index_) total += kNode + text_bytes(key) + sizeof(index) + sizeof(void*);
  total += key_index_.bucket_count() * sizeof(void*) + keys_.capacity() * sizeof(void*);
  return total;
}

}  // namespace wc::broadcast
