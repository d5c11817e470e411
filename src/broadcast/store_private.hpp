#pragma once
// Private to the broadcast store's own units: the connection behind its lock.
#include <mutex>
#include <optional>

#include "broadcast/closed_days.hpp"
#include "broadcast/store.hpp"
#include "core/sqlite.hpp"

namespace wc::broadcast {

struct BroadcastStore::State {
  std::filesystem::path file;
  std::mutex mutex;
  bool opened = false;
  std::optional<SqliteDb> db;
  ClosedDayFigures closed_days;
};

template <class F>
void BroadcastStore::with_connection(F&& work) {
  if (!available()) return;
  std::lock_guard lock(state_->mutex);
  work(*state_->db);
}

}  // namespace wc::broadcast
