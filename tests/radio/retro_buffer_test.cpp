// The retro buffer through direct appends on a hand-moved clock: eviction by age and size,
// title marks, and where a save starts and ends in the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "radio/retro_buffer.hpp"
#include "recording_fixture.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio {
namespace {

using Kind = RetroEvent::Kind;

// Stream bytes whose value tells their offset, so a saved file shows which range it holds.
std::string stream_bytes(std::uint64_t from, std::size_t count) {
  std::string bytes(count, '\0');
  // Offset 16000 holds 187, since 16000 = 63 * 251 + 187, so a file that starts one second off
  // differs from its first byte on. Only a shift by a multiple of 251 bytes would go unnoticed.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((from + i) % 251);
  return bytes;
}

// A buffer together with the clock that stamps its audio. Nothing else moves this clock, so the
// age of a chunk follows from the seconds played.
struct RetroFeed {
  explicit RetroFeed(EngineSettings engine = {}, std::uint64_t byte_rate = 16000) : buffer(std::move(engine), byte_rate) {}

  // `seconds` of stream at the byte rate, one second per append.
  void play(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      // Time moves before the append, so each second of audio is stamped with the moment it ended.
      // Taking the offset from `totalBytes` keeps the byte pattern unbroken across calls.
      clock.advance(std::chrono::seconds(1));
      buffer.append_audio(stream_bytes(buffer.totalBytes, buffer.byteRate), clock.steady_now());
    }
  }
  // Empties the outbox as it reads, so a later call sees only newer events.
  std::vector<Kind> kinds() {
    std::vector<Kind> out;
    for (const auto& e : buffer.take_outbox()) out.push_back(e.kind);
    return out;
  }

  ManualClock clock;
  RetroBuffer buffer;
};

class RetroBufferTest : public ::testing::Test {
 protected:
  wc::testing::TempRoot root;
  // Initialised from `root`, which must therefore stay declared above it.
  std::filesystem::path folder = root.path() / "tmp";
};

TEST_F(RetroBufferTest, KeepsFiveMinutesOrTwentyMebibytesWhicheverIsLess) {
  struct Case {
    std::uint64_t byte_rate;
    int seconds;
  } cases[] = {{16000, 360}, {80000, 300}};  // 128 kbit/s for six minutes; faster than 20 MiB in 5 min
  // At 16000 bytes a second five minutes are 4,800,000 bytes, well under 20 MiB (20,971,520), so
  // age is the limit that bites. At 80000 they would be 24,000,000, so size cuts in first.
  for (const auto& c : cases) {
    RetroFeed feed({}, c.byte_rate);
    feed.play(c.seconds);
    const auto& b = feed.buffer;
    ASSERT_FALSE(b.chunks.empty());
    EXPECT_LE(feed.clock.steady_now() - b.chunks.front().receivedAt, kRetroMaxAge) << c.byte_rate;
    EXPECT_LE(b.totalBytes - b.chunks.front().startOffset, kRetroMaxBytes) << c.byte_rate;
    // The chunks lie end to end up to the pending bytes.
    for (std::size_t i = 1; i < b.chunks.size(); ++i)
      EXPECT_EQ(b.chunks[i].startOffset, b.chunks[i - 1].startOffset + b.chunks[i - 1].bytes.size());
    // Oldest offset plus everything held must give the stream position; a byte lost or counted
    // twice between the chunks and `pending` would break the sum.
    EXPECT_EQ(b.oldest_offset() + [&] {
      std::uint64_t n = b.pending.size();
      for (const auto& chunk : b.chunks) n += chunk.bytes.size();
      return n;
    }(), b.totalBytes);
  }
  RetroFeed slow({}, 16000);
  slow.play(360);
  EXPECT_GT(slow.buffer.chunks.front().startOffset, 0u);  // the age rule evicted
  // The lower bound catches eviction that takes too much: of 360 seconds played at least 299 must
  // remain, which leaves one second of play around the five-minute limit.
  EXPECT_GE(slow.buffer.totalBytes - slow.buffer.oldest_offset(), 299u * 16000u);
}

TEST_F(RetroBufferTest, MarksFollowTitleChangesAndLeaveWithTheirAudio) {
  RetroFeed feed;
  feed.buffer.begin_connection();
  feed.play(10);
  feed.buffer.take_title("A - One");  // already playing at connect
  feed.buffer.take_title("A - One");  // the same title again: no mark
  feed.play(10);
  feed.buffer.take_title("B - Two");
  feed.play(10);
  ASSERT_EQ(feed.buffer.marks.size(), 2u);
  // The first title came after ten seconds, yet its mark lies at 0: it was already playing when
  // the connection began, so all audio so far counts as its own and no change was seen.
  EXPECT_EQ(feed.buffer.marks[0].offset, 0u);
  EXPECT_FALSE(feed.buffer.marks[0].boundarySeen);
  EXPECT_EQ(feed.buffer.marks[1].offset, 20u * 16000u);
  EXPECT_TRUE(feed.buffer.marks[1].boundarySeen);
  EXPECT_EQ(feed.kinds(), (std::vector<Kind>{Kind::ready, Kind::title, Kind::title}));
  // Once the first title's audio has left the buffer, its mark goes too.
  feed.play(400);
  // 430 seconds have now been played, so the oldest audio is from about second 130. "A - One"
  // ended at second 20 and is gone; "B - Two" began before the oldest audio too, but its mark
  // stays because that audio still belongs to it.
  ASSERT_EQ(feed.buffer.marks.size(), 1u);
  EXPECT_EQ(feed.buffer.marks[0].title, "B - Two");
}

TEST_F(RetroBufferTest, SaveStartsAtTheTitleWithItsLeadInAsFarBackAsTheBufferReaches) {
  // In the first row the mark lies at 61 * 16000 = 976000 and five seconds of lead-in take off
  // 80000, giving 896000. In the third the mark is at second 4, so the lead-in stops at 0; that is
  // not truncation, because the title itself is whole. `truncated` is expected when the title's
  // beginning was evicted or never seen.
  struct Case {
    const char* name;
    int before_title;  // seconds of stream before the title change
    int after_title;   // seconds after it, before the save
    std::int64_t lead_in;
    bool seen;          // the change was seen in the stream
    std::uint64_t start;  // the title's mark lies at (before_title + 1) s when seen
    bool truncated;
  } cases[] = {
      {"two minutes ago, 5 s lead-in", 60, 120, 5, true, 61 * 16000 - 80000, false},
      {"lead-in below one second counts as none", 60, 120, 0, true, 61 * 16000, false},
      {"lead-in reaching before the stream", 3, 10, 5, true, 0, false},
      {"eight minutes ago", 60, 480, 5, true, 0, true},
      {"already playing at connect", 0, 30, 5, false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSettings engine;
    engine.leadInSec = c.lead_in;
    RetroFeed feed(engine);
    feed.buffer.begin_connection();
    feed.play(c.before_title);
    if (!c.seen) feed.buffer.take_title("Opening");
    if (c.seen) {
      // The first title of a connection counts as already playing. "Opening" takes that part, so
      // that the change to "A - Song" a second later gets a mark with its boundary seen.
      feed.buffer.take_title("Opening");
      feed.play(1);
      // The title of interest changes inside the stream.
      feed.buffer.take_title("A - Song");
    }
    feed.play(c.after_title);
    const auto oldest = feed.buffer.oldest_offset();
    // Matters for "eight minutes ago": 541 seconds were played, the mark has left the buffer, and
    // the save can only start at the oldest byte.
    const auto expected_start = std::max(oldest, c.start);
    // Clears the events of connecting and of the titles, so that the single event expected below
    // comes from the save.
    feed.buffer.take_outbox();
    ASSERT_EQ(feed.buffer.start_save(folder, engine), RetroBuffer::SaveStart::started);
    EXPECT_EQ(feed.buffer.saveFile.fileStart, expected_start);
    EXPECT_EQ(feed.buffer.saveFile.truncated, c.truncated);
    const auto events = feed.buffer.take_outbox();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::job_title);
    EXPECT_EQ(events[0].truncated, c.truncated);
    // The file holds the buffer from the start on and grows with the stream.
    const auto path = feed.buffer.saveFile.path;
    EXPECT_EQ(wc::radio::testing::read_whole(path), stream_bytes(expected_start, feed.buffer.totalBytes - expected_start));
    feed.buffer.discard_save_file();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST_F(RetroBufferTest, SaveEndsAtTheNextTitleAfterItsLeadOut) {
  for (const std::int64_t lead_out : {0, 10}) {
    EngineSettings engine;
    engine.leadOutSec = lead_out;
    RetroFeed feed(engine);
    feed.buffer.begin_connection();
    feed.buffer.take_title("A - One");
    feed.play(5);
    feed.buffer.take_title("B - Two");
    feed.play(5);
    ASSERT_EQ(feed.buffer.start_save(folder, engine), RetroBuffer::SaveStart::started);
    feed.play(20);
    feed.buffer.take_outbox();
    // The change falls at second 30, offset 480000. With ten seconds of lead-out the file must end
    // at 640000, without any at 480000; it starts at 80000, where "B - Two" began. The 15 seconds
    // played afterwards are enough for the longer lead-out to run out.
    const std::uint64_t change = feed.buffer.totalBytes;
    feed.buffer.take_title("C - Three");
    feed.play(15);
    const auto events = feed.buffer.take_outbox();
    ASSERT_EQ(events.back().kind, Kind::captured) << lead_out;
    EXPECT_EQ(events.back().title, "B - Two");
    EXPECT_FALSE(events.back().truncated);
    const auto end = change + static_cast<std::uint64_t>(lead_out) * 16000u;
    EXPECT_EQ(wc::radio::testing::read_whole(events.back().path), stream_bytes(5 * 16000, end - 5 * 16000));
  }
}

TEST_F(RetroBufferTest, WithoutTitlesASaveIsExactlyTheBuffer) {
  RetroFeed feed;
  feed.buffer.begin_connection();
  feed.play(400);
  feed.buffer.append_audio(stream_bytes(feed.buffer.totalBytes, 100), feed.clock.steady_now());  // pending bytes
  feed.buffer.take_outbox();
  ASSERT_EQ(feed.buffer.start_save(folder, {}), RetroBuffer::SaveStart::started);
  const auto events = feed.buffer.take_outbox();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::job_title);
  EXPECT_FALSE(events[0].title.has_value());
  // With no title there is no later change to wait for, so the save is finished inside
  // `start_save`: both events are there at once and the slot is free again, while the file stays
  // for whoever takes the event.
  EXPECT_EQ(events[1].kind, Kind::captured);
  const auto oldest = feed.buffer.oldest_offset();
  EXPECT_EQ(wc::radio::testing::read_whole(events[1].path), stream_bytes(oldest, feed.buffer.totalBytes - oldest));
  EXPECT_EQ(feed.buffer.saveFile.state, RetroSaveFile::State::none);
}

TEST_F(RetroBufferTest, ASaveThatCannotStartEndsAsFailed) {
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the folder is
    // passed as an argument.
    void (*prepare)(RetroFeed&, const std::filesystem::path&);
  } cases[] = {
      {"nothing buffered", [](RetroFeed&, const std::filesystem::path&) {}},
      {"capture ended", [](RetroFeed& f, const std::filesystem::path&) { f.buffer.done = true; }},
      {"slot busy", [](RetroFeed& f, const std::filesystem::path& dir) {
         // The title keeps the first save open. Without one it would be captured at once and the
         // slot would not be busy for the second call.
         f.buffer.take_title("A - One");
         f.play(1);
         ASSERT_EQ(f.buffer.start_save(dir, {}), RetroBuffer::SaveStart::started);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RetroFeed feed;
    // The other cases need audio in the buffer, or they would fail for being empty rather than for
    // the cause they prepare.
    if (std::string(c.name) != "nothing buffered") feed.play(2);
    c.prepare(feed, folder);
    feed.buffer.take_outbox();
    EXPECT_EQ(feed.buffer.start_save(folder, {}), RetroBuffer::SaveStart::failed);
    const auto events = feed.buffer.take_outbox();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::job_failed);
    EXPECT_EQ(events[0].reason, 0);
  }
}

TEST_F(RetroBufferTest, AReconnectEndsARunningSaveOnlyWhenTheTitleChanged) {
  for (const bool same_title : {true, false}) {
    RetroFeed feed;
    feed.buffer.begin_connection();
    feed.buffer.take_title("A - One");
    feed.play(3);
    feed.buffer.take_title("B - Two");
    feed.play(3);
    ASSERT_EQ(feed.buffer.start_save(folder, {}), RetroBuffer::SaveStart::started);
    feed.play(2);
    // The save runs from second 3, where "B - Two" began, to this point at second 8. When the
    // title differs, the file must hold just those five seconds: the two played on the new
    // connection before its first title stay out of it.
    const auto old_end = feed.buffer.totalBytes;
    feed.buffer.begin_connection();
    feed.play(2);
    feed.buffer.take_outbox();
    feed.buffer.take_title(same_title ? "B - Two" : "C - Three");
    const auto events = feed.buffer.take_outbox();
    if (same_title) {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(feed.buffer.saveFile.state, RetroSaveFile::State::writing);
      // A repeated title leaves the save writing, so the test has to end it itself.
      feed.buffer.discard_save_file();
    } else {
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[1].kind, Kind::captured);
      EXPECT_EQ(wc::radio::testing::read_whole(events[1].path), stream_bytes(3 * 16000, old_end - 3 * 16000));
    }
  }
}

TEST_F(RetroBufferTest, LosingTheStreamDropsTheSaveAsLost) {
  RetroFeed feed;
  feed.buffer.take_title("A - One");
  feed.play(2);
  ASSERT_EQ(feed.buffer.start_save(folder, {}), RetroBuffer::SaveStart::started);
  // Copied before the loss, so the check that the file is gone does not depend on what the slot
  // holds afterwards.
  const auto path = feed.buffer.saveFile.path;
  feed.buffer.take_outbox();
  feed.buffer.stream_lost();
  const auto events = feed.buffer.take_outbox();
  // The running save fails first, with reason 1 where a save that could not start gives 0, and
  // then the capture as a whole. `done` stays set, which makes later saves fail as in the "capture
  // ended" case.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::job_failed);
  EXPECT_EQ(events[0].reason, 1);
  EXPECT_EQ(events[1].kind, Kind::failed);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(feed.buffer.done);
}

}  // namespace
}  // namespace wc::radio
