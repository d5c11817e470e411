#pragma once
// broadcast.sqlite: the monitored stations and their history (availability intervals, plays,
// listener counts). One connection behind one mutex, opened on first use; a file that cannot
// be opened leaves the store unavailable for the life of the object, and then every read
// yields nothing and every write is skipped.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broadcast/records.hpp"

namespace wc::broadcast {

class ClosedDayFigures;

struct NewestAvailability {
  std::int64_t id = 0;
  std::string state;
  double to_ts = 0;
};

struct NewestPlay {
  std::int64_t id = 0;
  std::string track_key;
  double ended_at = 0;
};

struct PlayRow {
  std::string station_id;
  double started_at = 0;
  double ended_at = 0;
  std::string raw_title;
  std::string artist;
  std::string title;
  std::string track_key;
  bool is_song = true;
  std::int64_t id = 0;  // the row's id once stored
};

class BroadcastStore {
 public:
  explicit BroadcastStore(std::filesystem::path file);
  ~BroadcastStore();
  BroadcastStore(const BroadcastStore&) = delete;
  BroadcastStore& operator=(const BroadcastStore&) = delete;

  // Opens the file on the first call; true while the store can be used.
  bool available();

  // Own stations first, then by name regardless of letter case; rows that cannot be read
  // are skipped.
  std::vector<MonitoredStation> load_stations();
  // Inserts, or overwrites everything but the stored `added_at`.
  void upsert_station(const MonitoredStation& station);
  // The station's row and, unless kept, its history, under one hold of the lock.
  void remove_station(const std::string& id, bool keep_history);

  std::optional<NewestAvailability> newest_availability(const std::string& station_id);
  void set_availability_end(std::int64_t row, double to_ts);
  void insert_availability(const std::string& station_id, double from_ts, double to_ts, StreamState state);

  std::optional<NewestPlay> newest_play(const std::string& station_id);
  void set_play_end(std::int64_t row, double ended_at);
  void insert_play(const PlayRow& play);

  void insert_listeners(const std::string& station_id, double at, std::int64_t count);

  // Deletes plays started, availability rows ended and listener counts taken before `cut_off`.
  void delete_history_before(double cut_off);

  // Runs `work` with the connection under the store's lock (analytics reads and tests).
  // Does nothing when the store is unavailable. Whoever changes plays or listener counts
  // before today through it tells `closed_days()`.
  template <class F>
  void with_connection(F&& work);

  // The overview's memory of finished days; the store's own writes keep it true.
  ClosedDayFigures& closed_days();

  struct State;

 private:
  // The newest history row of a station: its id, one text and its end.
  struct NewestRow {
    std::int64_t id = 0;
    std::string text;
    double end = 0;
  };
  std::optional<NewestRow> newest_row(std::string_view sql, const std::string& station_id);

  std::unique_ptr<State> state_;
};

}  // namespace wc::broadcast
