#include <gtest/gtest.h>

#include "radio/splitter.hpp"
#include "stream_fixtures.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio {
namespace {

namespace fs = std::filesystem;
using testing::adts_frame;

TEST(SplitAdtsFrames, StampsEachFrameAndKeepsTheRest) {
  const auto f1 = adts_frame(100, 4);  // 44.1 kHz
  const auto f2 = adts_frame(200, 4);
  const auto f3 = adts_frame(150, 3);  // 48 kHz
  const auto f4 = adts_frame(120, 4);
  const double step44 = 1024.0 / 44100;
  const double step48 = 1024.0 / 48000;

  AdtsFrameBuffer buffer{.bytes = {}, .time = 1000};
  auto first = split_adts_frames(buffer, "junk" + f1 + f2 + f3.substr(0, 50));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].data, "junk" + f1);  // skipped bytes travel with the next frame
  EXPECT_DOUBLE_EQ(first[0].time, 1000);
  EXPECT_EQ(first[1].data, f2);
  EXPECT_DOUBLE_EQ(first[1].time, 1000 + step44);
  EXPECT_EQ(buffer.bytes, f3.substr(0, 50));

  auto second = split_adts_frames(buffer, f3.substr(50) + "zz" + f4 + f4.substr(0, 3));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].data, f3);
  EXPECT_DOUBLE_EQ(second[0].time, 1000 + 2 * step44);
  EXPECT_EQ(second[1].data, "zz" + f4);
  EXPECT_DOUBLE_EQ(second[1].time, 1000 + 2 * step44 + step48);
  EXPECT_EQ(buffer.bytes, f4.substr(0, 3));
  EXPECT_DOUBLE_EQ(buffer.time, 1000 + 3 * step44 + step48);
}

TEST(QueueTimedChunks, RepeatsOfQueuedAudioAreDropped) {
  ChunkQueue queue;
  queue_timed_chunks(queue, {{1.0, "a"}, {1.0005, "b"}, {1.002, "c"}, {0.5, "d"}, {1.0035, "e"}});
  queue_timed_chunks(queue, {{1.004, "f"}, {2.0, "g"}});
  std::string order;
  for (const auto& entry : queue.entries) order += entry.data;
  EXPECT_EQ(order, "aceg");
  EXPECT_DOUBLE_EQ(*queue.lastQueuedTime, 2.0);
}

// A full-show session writes every released byte into one file, so the file's size when a
// title arrives is the audio position of that title.
class SplitScheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_shared<RecordingSession>();
    session->station.id = "timed-station";
    session->station.name = "Station One";
    session->fullShowTitle = "";
    std::lock_guard lock(session->mutex);
    session->container.contentType = "audio/aac";
    session->container.sniffDone = true;
    open_temp_file(*session);
    path = *session->tempPath;
    session->hooks.title = [this](const std::string& title) {
      titles.emplace_back(title, fs::file_size(path));
    };
  }

  // One entry of 100 bytes per second from `from` to `to` (Unix seconds).
  void queue_seconds(int from, int to) {
    std::vector<TimedChunk> chunks;
    for (int t = from; t <= to; ++t) {
      auto& chunk = chunks.emplace_back();
      chunk.time = t;
      chunk.data.assign(100, static_cast<char>('a' + t % 26));
      all += chunk.data;
    }
    queue_timed_chunks(queue, std::move(chunks));
  }

  std::string written() const { return wc::testing::read_file(path); }

  wc::testing::TempRoot root;
  RadioContext ctx;
  SessionPtr session;
  fs::path path;
  ChunkQueue queue;
  std::string all;
  std::vector<std::pair<std::string, std::uintmax_t>> titles;
};

TEST_F(SplitScheduler, WithoutTimedTitlesEverythingIsWritten) {
  queue_seconds(1000, 1029);
  split_scheduler(ctx, session, queue, false);
  EXPECT_TRUE(queue.entries.empty());
  EXPECT_EQ(written(), all);
  EXPECT_TRUE(titles.empty());
}

TEST_F(SplitScheduler, HoldsAudioUntilTitlesAreKnownAndSwitchesAtTheirTimes) {
  {
    std::lock_guard lock(session->mutex);
    session->timed.emplace();
    session->timed->timedTitles = {{"X - Skipped", 1003.2}, {"A - One", 1003.5}, {"", 1010}, {"B - Two", 1012}};
  }
  queue_seconds(1000, 1029);

  // Nothing is known about the titles yet: all of it waits.
  split_scheduler(ctx, session, queue, false);
  EXPECT_EQ(queue.entries.size(), 30u);
  EXPECT_TRUE(written().empty());

  // Known up to 1020 with a delay of 5 s: audio up to 1025 goes out, each title at the
  // audio of its time plus the delay; of two titles within one step only the later counts.
  {
    std::lock_guard lock(session->mutex);
    session->timed->delay = 5;
    session->timed->knownUntil = 1020;
  }
  split_scheduler(ctx, session, queue, false);
  EXPECT_EQ(written(), all.substr(0, 2600));
  EXPECT_EQ(titles, (std::vector<std::pair<std::string, std::uintmax_t>>{
                        {"A - One", 900}, {"Station One", 1500}, {"B - Two", 1700}}));
  EXPECT_EQ(queue.entries.front().time, 1026);
  {
    std::lock_guard lock(session->mutex);
    EXPECT_EQ(session->timed->lastUsedTime, 1012);
  }

  // The last pass releases the rest without waiting.
  split_scheduler(ctx, session, queue, true);
  EXPECT_TRUE(queue.entries.empty());
  EXPECT_EQ(written(), all);
  EXPECT_EQ(titles.size(), 3u);
}

TEST_F(SplitScheduler, ReleasesAudioNineHundredSecondsBehindTheNewest) {
  {
    std::lock_guard lock(session->mutex);
    session->timed.emplace();
    session->timed->timedTitles = {{"A - One", 1005}};
  }
  queue_seconds(1000, 1029);
  split_scheduler(ctx, session, queue, false);
  EXPECT_TRUE(written().empty());

  queue_seconds(1905, 1905);
  split_scheduler(ctx, session, queue, false);
  EXPECT_EQ(written(), all.substr(0, 600));
  EXPECT_EQ(titles, (std::vector<std::pair<std::string, std::uintmax_t>>{{"A - One", 500}}));
  EXPECT_EQ(queue.entries.size(), 25u);
}

}  // namespace
}  // namespace wc::radio
