#pragma once
// The overview's figures of one station over a span of time (song plays per track key, the
// local dates holding songs, listener counts) and the memory of those of spans that are over:
// finished local days and today's past quarter hours. The monitor only ever adds history at
// the present moment, so such a span's figures stay true: a warm overview merges the
// remembered spans and reads only the rows of the quarter hour under way. What changes past
// history (a station's history removed, the retention clean-up, a row inserted into the past)
// makes the store forget the spans it touches. Spans are known by their exact bounds, so a new
// day or another time zone simply asks for other spans; the memory keeps only the spans the
// longest range can use.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wc::broadcast {

// One track key's song plays within a span; the key is an index into the memory's key table.
struct SpanTrack {
  std::uint32_t key = 0;
  std::uint32_t plays = 0;
  double first_at = 0;  // the span's first play of the key (by start, then row)
  std::int64_t first_id = 0;
};

// A station's listener counts, taken in time order (then by row).
struct ListenerTally {
  std::uint64_t samples = 0;
  std::int64_t sum = 0;
  std::int64_t peak = 0;  // the first of the highest counts
  double peak_at = 0;
  std::int64_t newest = 0;
  double newest_at = 0;

  void add(double at, std::int64_t count);
  // The counts of a later span, as if added one by one.
  void append(const ListenerTally& later);
};

struct SpanFigures {
  std::uint64_t song_plays = 0;
  std::vector<SpanTrack> tracks;  // one per key
  std::vector<int> dates;         // year * 10000 + month * 100 + day
  ListenerTally listeners;
};

// A key's figures over several spans and stations.
struct TrackTotal {
  std::uint64_t plays = 0;
  double first_at = 0;
  std::int64_t first_id = 0;
  std::uint64_t stations = 0;
};

// Spans merged per station (stations by their place in a list) and per key; each station's
// spans are added in time order.
struct MergedFigures {
  explicit MergedFigures(std::size_t stations = 0);
  void add(std::size_t station, const SpanFigures& span);

  std::vector<std::uint64_t> plays;      // per station
  std::vector<std::size_t> unique;       // per station: distinct keys
  std::vector<std::vector<int>> dates;   // per station: distinct local dates holding songs
  std::vector<ListenerTally> listeners;  // per station
  std::vector<TrackTotal> tracks;        // by key index
  std::vector<std::vector<bool>> played;  // per station, by key index
};

class ClosedDayFigures {
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

 public:
  // The memory under its lock, for one overview: spans found or kept, keys turned into
  // indexes and back. Indexes stay valid while it is held.
  class Held {
   public:
    const SpanFigures* find(const std::string& station, double from, double to) const;
    const SpanFigures& keep(const std::string& station, double from, double to, SpanFigures figures);
    std::uint32_t key_index(std::string_view key);
    const std::string& key_text(std::uint32_t index) const { return *memory_.keys_[index]; }
    std::size_t key_count() const { return memory_.keys_.size(); }
    // The finished days `spans` of `stations` merged, as kept by `keep_merged` while no span
    // has been kept or forgotten since.
    const MergedFigures* merged(const std::vector<std::string>& stations,
                                const std::vector<std::pair<double, double>>& spans) const;
    void keep_merged(const std::vector<std::string>& stations, const std::vector<std::pair<double, double>>& spans,
                     const MergedFigures& figures);
    // Keeps only the spans of `stations` that are among `spans` (ordered by start), and
    // announces that spans up to `reach` may be read from now on: an insert before it must
    // then be forgotten.
    void prune(const std::vector<std::string>& stations, const std::vector<std::pair<double, double>>& spans,
               double reach);

   private:
    friend class ClosedDayFigures;
    explicit Held(ClosedDayFigures& memory) : lock_(memory.mutex_), memory_(memory) {}
    std::unique_lock<std::mutex> lock_;
    ClosedDayFigures& memory_;
  };

  ClosedDayFigures();

  Held hold() { return Held(*this); }

  // What the store's own changes of history touch.
  void forget_station(const std::string& station);
  void forget_instant(const std::string& station, double at);
  void forget_before(double cut_off);
  void forget_all();

  // The memory's size, for the benchmark: kept spans and an estimate of the bytes they and the
  // key table take.
  std::size_t span_count();
  std::size_t bytes();

 private:
  void clear();

  std::mutex mutex_;
  // No kept span (nor one being read) reaches past this instant, so an insert at or after it
  // needs no lock: the monitor's own inserts at the present moment never wait for an overview.
  std::atomic<double> reach_;
  std::map<std::string, std::map<std::pair<double, double>, SpanFigures>, std::less<>> spans_;
  std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> key_index_;
  std::vector<const std::string*> keys_;
  std::size_t key_check_at_ = 0;
  // Counts the spans changed or dropped: merged runs are good while it stands still (a span
  // newly kept changes no run made before it).
  std::uint64_t changes_ = 0;
  struct MergedRun {
    std::vector<std::string> stations;
    std::vector<std::pair<double, double>> spans;
    std::uint64_t changes = 0;
    MergedFigures figures;
  };
  std::vector<MergedRun> merged_;  // the newest few (one per range)
};

}  // namespace wc::broadcast
