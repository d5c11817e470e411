/*
 * Exercises the analysis store under threads: loading once, pruning, delayed saves, the order of
 * overlapping saves and a folder that can't be made. Hooks passed to the constructor count reads
 * and writes or hold them up, and a manual clock replaces real waiting for the save delay. Most
 * checks then compare what lookup returns or what the file on disk holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "automix/store.hpp"
#include "core/clock.hpp"
#include "testing/temp_root.hpp"

namespace {

using namespace wc::automix;
using namespace std::chrono_literals;

// The stamp doubles as the bpm, so the bpm a lookup returns tells which entry it found.
AnalysisEntry entry_at(double stamp, std::string signature = "1|1") {
  AnalysisEntry e;
  e.signature = std::move(signature);
  e.stamp = stamp;
  e.analysis.bpm = stamp;
  return e;
}

// Waits (bounded) for a condition another thread makes true.
template <class F>
bool eventually(F condition) {
  // Up to 500 sleeps of 10 ms, about five seconds, then one last check.
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(AutomixStore, ConcurrentLoadsReadOnceAndMemoryWins) {
  wc::testing::TempRoot root;
  std::atomic<int> reads{0};
  // The hook needs the store that it is itself passed to, so it goes through a pointer. That
  // pointer must be set before the first load runs the hook.
  AnalysisStore* self = nullptr;
  AnalysisStore store({.folder = root.path() / "AutoMix", .after_read = [&] {
                         ++reads;
                         // An analysis put while the file was being read.
                         self->with_state([](StoreState& s) { s.entries["/m/a.mp3"] = entry_at(99); });
                       }});
  self = &store;
  ASSERT_TRUE(write_store_file(store.file_path(), {{"/m/a.mp3", entry_at(1)}, {"/m/b.mp3", entry_at(2)}}));
  std::vector<std::jthread> loaders;
  for (int i = 0; i < 4; ++i) loaders.emplace_back([&] { store.ensure_loaded(); });
  // Destroying the jthreads joins them, so the four loads are over before anything is checked. The
  // file gave "a" the value 1, but the 99 put during the read stays; "b" comes from the file.
  loaders.clear();
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(store.lookup("/m/a.mp3", "1|1")->bpm, 99);
  EXPECT_EQ(store.lookup("/m/b.mp3", "1|1")->bpm, 2);
  EXPECT_FALSE(store.lookup("/m/b.mp3", "2|1")) << "another signature finds nothing";
  store.mark_failed("/m/c.mp3|1|1");
  EXPECT_TRUE(store.is_failed("/m/c.mp3|1|1"));
  EXPECT_FALSE(store.is_failed("/m/c.mp3|2|1"));
}

TEST(AutomixStore, PruneDropsTheOldestStamps) {
  AnalysisEntries entries;
  // Stamps run from 1000 to 6000. With "/new" there are 5002 entries, two over the limit of 5000,
  // so the two lowest stamps go: "/p17" with 5 and "/p0" with 1000. "/p1" with 1001 is the oldest
  // one kept.
  for (int i = 0; i < 5001; ++i) entries["/p" + std::to_string(i)] = entry_at(1000.0 + i);
  entries["/p17"].stamp = 5;
  entries["/new"] = entry_at(9999);
  prune_entries(entries);
  EXPECT_EQ(entries.size(), 5000u);
  EXPECT_FALSE(entries.contains("/p17"));
  EXPECT_FALSE(entries.contains("/p0"));
  EXPECT_TRUE(entries.contains("/p1"));
  EXPECT_TRUE(entries.contains("/new"));
}

TEST(AutomixStore, TenPutsMakeOneDelayedWrite) {
  wc::testing::TempRoot root;
  wc::ManualClock clock;
  std::atomic<int> writes{0};
  // Counted once the file is on disk, so a read after the count sees it.
  AnalysisStore store({.folder = root.path() / "AutoMix", .clock = &clock, .write = [&](const auto& path, const auto& e) {
                         auto written = write_store_file(path, e);
                         ++writes;
                         return written;
                       }});
  store.ensure_loaded();
  for (int i = 0; i < 10; ++i) store.store_analysis("/m/" + std::to_string(i), entry_at(i));
  // The save thread must already be waiting on the clock before time moves, or the advance could
  // come before its wait begins.
  clock.wait_for_waiters(1);
  EXPECT_EQ(clock.waiters(), 1u) << "one save thread";
  // The write is due after more than 3 s and at most 4 s. The short real sleeps give a write that
  // comes too early, or a second one, time to show up.
  clock.advance(3s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(writes.load(), 0);
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return writes.load() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(writes.load(), 1);
  EXPECT_EQ(read_store_file(store.file_path()).size(), 10u);

  // The exit's save writes only a waiting change.
  store.save_if_dirty();
  EXPECT_EQ(writes.load(), 1);
  store.store_analysis("/m/last", entry_at(11));
  store.save_if_dirty();
  EXPECT_EQ(writes.load(), 2);
  EXPECT_EQ(read_store_file(store.file_path()).size(), 11u);
  // Saving directly did not cancel the delayed save started by the put of "/m/last". It still
  // writes once its time comes, which makes three.
  clock.wait_for_waiters(1);
  clock.advance(4s);  // lets the pending save thread finish
  ASSERT_TRUE(eventually([&] { return writes.load() == 3; }));
}

TEST(AutomixStore, AnOlderCopyNeverLandsLast) {
  wc::testing::TempRoot root;
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  std::mutex m;
  std::vector<std::size_t> written;
  AnalysisStore store({.folder = root.path() / "AutoMix", .write = [&](const auto& path, const AnalysisEntries& e) {
                         // Only the first call blocks, holding a copy with one entry while a newer
                         // save with two entries is requested.
                         if (calls++ == 0) {
                           while (!release) std::this_thread::sleep_for(1ms);  // the first save is slow
                         }
                         std::lock_guard lock(m);
                         written.push_back(e.size());
                         return write_store_file(path, e);
                       }});
  store.ensure_loaded();
  store.with_state([](StoreState& s) { s.entries["/a"] = entry_at(1); });
  std::jthread first([&] { store.save(); });
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  store.with_state([](StoreState& s) { s.entries["/b"] = entry_at(2); });
  std::jthread second([&] { store.save(); });
  // Gives the second save time to overtake. If it could, the sizes would read 2, 1 and the file
  // would end up with the older copy.
  std::this_thread::sleep_for(50ms);
  release = true;
  first.join();
  second.join();
  EXPECT_EQ(written, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(read_store_file(store.file_path()).size(), 2u);
}

TEST(AutomixStore, UnwritableFolderKeepsTheEntries) {
  wc::testing::TempRoot root;
  // A plain file in the parent's place makes creating the folder impossible. The failed save must
  // not cost the entries in memory.
  wc::testing::write_file(root.path() / "blocker", "a file where the folder should be");
  AnalysisStore store({.folder = root.path() / "blocker" / "AutoMix"});
  store.ensure_loaded();
  store.with_state([](StoreState& s) { s.entries["/a"] = entry_at(1); });
  store.save();
  EXPECT_TRUE(store.lookup("/a", "1|1"));
}

}  // namespace
