// The analysis store: lazy load with the in-memory entries taking precedence, the delayed
// save on its own thread, pruning by age and the exit's save.
#include "automix/store.hpp"

#include <algorithm>
#include <compare>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/thread_names.hpp"

namespace wc::automix {

// Shared with the detached load and save threads, which keep it alive after the store is gone.
// Where two locks are needed, `load_mutex` or `save_mutex` is taken before `mutex`.
struct AnalysisStore::Impl {
  StoreOptions options;
  std::mutex load_mutex;
  std::mutex save_mutex;
  std::mutex mutex;
  StoreState state;

  // Not owned: a clock passed in must outlive a pending save thread, which sleeps on it.
  Clock& clock() const { return options.clock ? *options.clock : system_clock(); }
  std::filesystem::path file() const { return store_file_path(options.folder); }

  // `load_mutex` stays held across the read, so a second caller waits and then finds `loaded` set,
  // while `mutex` is free for lookups in the meantime.
  void load() {
    std::lock_guard load_lock(load_mutex);
    {
      std::lock_guard lock(mutex);
      if (state.loaded) return;
      state.loading = true;
    }
    auto read = read_store_file(file());
    if (options.after_read) options.after_read();
    std::lock_guard lock(mutex);
    // try_emplace skips paths already present, so an analysis stored during the read is not
    // replaced by the file's entry.
    for (auto& [path, entry] : read) state.entries.try_emplace(path, std::move(entry));
    state.loaded = true;
    state.loading = false;
  }

  void save() {
    std::lock_guard save_lock(save_mutex);
    AnalysisEntries copy;
    {
      std::lock_guard lock(mutex);
      // Cleared in the same hold that takes the copy: a change made during the write sets it again
      // and schedules its own save.
      state.dirty = false;
      copy = state.entries;
    }
    if (options.write) {
      options.write(file(), copy);
    } else {
      write_store_file(file(), copy);
    }
  }
};

namespace {

void start_save_thread(const std::shared_ptr<AnalysisStore::Impl>& impl) {
  try {
    std::thread([impl] {
      set_thread_name(thread_names::kAutomixSave);
      impl->clock().sleep_for(impl->options.save_delay);
      impl->save();
    }).detach();
  } catch (const std::system_error&) {
    // `dirty` stays set: the exit's save writes the change.
  }
}

}  // namespace

AnalysisStore::AnalysisStore(StoreOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
}

AnalysisStore::~AnalysisStore() = default;

std::filesystem::path AnalysisStore::file_path() const { return impl_->file(); }

void AnalysisStore::ensure_loaded() { impl_->load(); }

std::optional<AutoMixAnalysis> AnalysisStore::lookup(const std::string& path, const std::string& signature) {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->state.entries.find(path);
  // A changed file has another signature, so its old entry counts as missing until store_analysis
  // replaces it.
  if (found == impl_->state.entries.end() || found->second.signature != signature) return std::nullopt;
  return found->second.analysis;
}

bool AnalysisStore::is_failed(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.failed.contains(key);
}

void AnalysisStore::mark_failed(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.failed.insert(key);
}

void AnalysisStore::store_analysis(const std::string& path, AnalysisEntry entry) {
  bool start = false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->state.entries.insert_or_assign(path, std::move(entry));
    prune_entries(impl_->state.entries);
    // Only the change that sets `dirty` starts a thread; ten analyses within the delay lead to one
    // save.
    if (!impl_->state.dirty) {
      impl_->state.dirty = true;
      start = true;
    }
  }
  if (start) start_save_thread(impl_);
}

void AnalysisStore::save() { impl_->save(); }

void AnalysisStore::save_if_dirty() {
  bool dirty = false;
  {
    std::lock_guard lock(impl_->mutex);
    dirty = impl_->state.dirty;
  }
  if (dirty) impl_->save();
}

void AnalysisStore::with_state(const std::function<void(StoreState&)>& work) {
  std::lock_guard lock(impl_->mutex);
  // `work` must not call a store method that locks, since the mutex is not recursive.
  work(impl_->state);
}

bool AnalysisStore::loaded_or_start_loading() {
  bool start = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state.loaded) return true;
    // `loading` is set only once load runs, so two quick calls may both start a thread; the second
    // then finds `loaded` set and does not read the file again.
    start = !impl_->state.loading;
  }
  if (start) {
    try {
      std::thread([impl = impl_] {
        set_thread_name(thread_names::kAutomixLoad);
        impl->load();
      }).detach();
    } catch (const std::system_error&) {
    }
  }
  return false;
}

// Sorts iterators by stamp and erases the excess from the front, so 5003 entries lose the three
// oldest. The container must keep the other iterators valid while one is erased.
void prune_entries(AnalysisEntries& entries) {
  if (entries.size() <= kMaxStoreEntries) return;
  std::vector<std::pair<double, AnalysisEntries::iterator>> by_stamp;
  by_stamp.reserve(entries.size());
  for (auto it = entries.begin(); it != entries.end(); ++it) by_stamp.emplace_back(it->second.stamp, it);
  std::stable_sort(by_stamp.begin(), by_stamp.end(),
                   [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
  const std::size_t excess = entries.size() - kMaxStoreEntries;
  for (std::size_t i = 0; i < excess; ++i) entries.erase(by_stamp[i].second);
}

AnalysisStore& automix_store() {
  // Never deleted, so the reference stays valid while static objects are destroyed at exit.
  static auto* store = new AnalysisStore(StoreOptions{.folder = default_store_folder()});
  return *store;
}

}  // namespace wc::automix
