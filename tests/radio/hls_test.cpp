/*
 * Exercises FFmpeg-based HLS recording from the command line up to whole runs. The first tests pin
 * pure functions: the argument list, the address read from a log line, and the time of a segment
 * worked out from playlist dates. The HlsPass tests then run FFmpeg against a local server that
 * serves a generated HLS folder, and look at the result, the session's temporary file and the
 * HlsState that carries format, playlist address and queue from one run to the next. Time comes
 * from a manual clock, so deadlines pass only when a test advances it.
 */
#include "radio/hls.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <sstream>
#include <thread>

#include "core/clock.hpp"
#include "radio/codec_bits.hpp"
#include "radio/splitter.hpp"
#include "stream_fixtures.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The comparison covers the whole list, so order and count matter as much as the values. The
// variants are made by editing the plain list, which shows exactly what a mode may change.
TEST(HlsArgs, ExactArgumentsPerModeAndFormat) {
  const std::vector<std::string> plain = {"-nostdin", "-hide_banner", "-loglevel", "error", "-user_agent",
                                          "Mozilla/5.0 Wavecask/1.0", "-protocol_whitelist",
                                          "http,https,tcp,tls,crypto", "-i", "https://h/a.m3u8", "-map", "0:a:0",
                                          "-vn", "-c:a", "copy", "-f", "adts", "pipe:1"};
  EXPECT_EQ(ffmpeg_hls_args("https://h/a.m3u8", HlsFormat::adts, false), plain);

  auto mp3 = plain;
  // Index 16 is the value after "-f". An argument added in front of it moves the index, so this
  // line has to follow.
  mp3[16] = "mp3";
  EXPECT_EQ(ffmpeg_hls_args("https://h/a.m3u8", HlsFormat::mp3, false), mp3);

  auto timed = plain;
  // Index 3 is the log level. It is set before the insertion below, which shifts every index by
  // one. The higher level is what makes FFmpeg print the "Opening" lines that timed runs read.
  timed[3] = "info";
  timed.insert(timed.begin(), "-nostats");
  EXPECT_EQ(ffmpeg_hls_args("https://h/a.m3u8", HlsFormat::adts, true), timed);
}

TEST(HlsLog, OpeningAddress) {
  // The address may itself hold a quote, as in it's.ts, so the first quote after the opening one
  // cannot be taken as its end. What closes the address is a quote followed by blanks and "for
  // reading"; writing, an empty address and other quoted text give nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[hls @ 0x55d0] Opening 'http://h/seg001.ts' for reading", "http://h/seg001.ts"},
      {"[hls @ 0x1] Opening 'https://h/a.m3u8?x=1'   \tfor reading", "https://h/a.m3u8?x=1"},
      {"Opening 'http://h/it's.ts' for reading", "http://h/it's.ts"},
      {"[hls @ 0x1] Opening 'http://h/seg001.ts' for writing", std::nullopt},
      {"[hls @ 0x1] Opening '' for reading", std::nullopt},
      {"[hls @ 0x1] Skip ('#EXT-X-VERSION:3')", std::nullopt},
  };
  for (const auto& [line, address] : cases) EXPECT_EQ(ffmpeg_opening_address(line), address) << line;
}

TEST(HlsSegmentTime, FromProgramDateTimes) {
  // One date starts the count and each EXTINF length moves it on: seg008 is at t0, seg009 6 s
  // later, seg010 another 4.5 s later at t0 + 10.5. The next date, 12:00:20+02:00, is 10:00:20 UTC
  // and replaces the running time, so the unreadable length before it has no effect on seg011.
  const std::string playlist =
      "#EXTM3U\n"
      "#EXT-X-TARGETDURATION:6\n"
      "#EXTINF:6.0,\n"
      "early007.ts\n"
      "#EXT-X-PROGRAM-DATE-TIME:2024-03-01T10:00:00.250Z\r\n"
      "#EXTINF:6.0,\n"
      "seg008.ts?token=1\n"
      "#EXTINF:4.5,title\n"
      "/live/seg009.ts\n"
      "#EXTINF:bad,\n"
      "seg010.ts\n"
      "#EXT-X-PROGRAM-DATE-TIME:2024-03-01T12:00:20+02:00\n"
      "#EXTINF:6,\n"
      "seg011.ts\n"
      "#EXT-X-PROGRAM-DATE-TIME:not a date\n"
      "#EXTINF:6,\n"
      "seg012.ts\n";
  const double t0 = 1709287200.25;  // 2024-03-01T10:00:00.250Z
  // Segments are matched by file name: the folder, the query and the fragment may differ. For one
  // that is not dated, the number in its name is used: 20 - 8 = 12 segments of 6 s put seg020 72 s
  // after t0. A name without a number, such as other.ts, has no time.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"http://h/live/seg008.ts", t0},
      {"http://h/live/seg009.ts?x#y", t0 + 6},
      {"http://h/seg010.ts", t0 + 10.5},
      {"http://h/seg011.ts", 1709287220.0},  // 10:00:20Z
      {"http://h/seg012.ts", 1709287226.0},  // an unreadable date changes nothing
      // Not listed: counted from the first listed segment (seg008, 6 s long).
      {"http://h/seg020.ts", t0 + 12 * 6},
      {"http://h/seg005.ts", t0 - 3 * 6},
      {"http://h/other.ts", std::nullopt},
      {"http://h/early007.ts", t0 - 6},
  };
  for (const auto& [segment, expected] : cases) {
    const auto got = hls_segment_time(playlist, segment);
    // Comparing presence first, and fatally, keeps the dereference below from touching an empty
    // result.
    ASSERT_EQ(got.has_value(), expected.has_value()) << segment;
    if (expected) {
      EXPECT_NEAR(*got, *expected, 1e-6) << segment;
    }
  }

  // Without a date there is nothing to count from, even though the segment is listed.
  EXPECT_EQ(hls_segment_time("#EXTM3U\n#EXTINF:6,\nseg1.ts\n", "seg1.ts"), std::nullopt);
  // The offset may also come without a colon: 11:00:00.5 at +0100 is 10:00:00.5 UTC.
  const auto compact = hls_segment_time("#EXT-X-PROGRAM-DATE-TIME:2024-03-01T11:00:00.5+0100\nx.ts\n", "x.ts");
  ASSERT_TRUE(compact);
  EXPECT_NEAR(*compact, 1709287200.5, 1e-6);
}

// Serves a folder on 127.0.0.1, as an HLS origin does.
struct FolderServer {
  // The handler captures this, so the object must stay where it was built and must not be copied
  // or moved. Files are read anew for each request.
  explicit FolderServer(fs::path folder) : root(std::move(folder)) {
    server.on_prefix("/hls/", [this](const wc::testing::FakeRequest& request) {
      // Drops the five characters of "/hls/". What remains has to be relative, because joining an
      // absolute path would replace the root.
      const auto path = root / request.path.substr(5);
      // The 404 is what a run for gone.m3u8 meets: a server that answers, but has no playlist.
      if (!fs::exists(path)) {
        auto missing = wc::testing::FakeResponse::text("missing", "text/plain");
        missing.status = 404;
        return missing;
      }
      const auto type = path.extension() == ".m3u8" ? "application/vnd.apple.mpegurl" : "video/mp2t";
      return wc::testing::FakeResponse::text(wc::testing::read_file(path), type);
    });
  }
  std::string url(const std::string& name) const { return server.url("/hls/" + name); }

  // Declared before the server and therefore destroyed after it, so the handler's folder outlives
  // the server.
  fs::path root;
  wc::testing::FakeHttpServer server;
};

class HlsPass : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = root.path() / "origin";
    testing::write_hls_folder(folder, 7.0);
    session = std::make_shared<RecordingSession>();
    session->station.id = "hls-station";
    session->station.name = "HLS Radio";
    // The context only points at the clock, which is a member of the same fixture and so lives as
    // long.
    ctx.clock = &clock;
  }

  // Takes the session's mutex itself, so call it without holding the lock. No open temporary file
  // and an empty one both give an empty string.
  std::string temp_bytes() const {
    std::lock_guard lock(session->mutex);
    return session->tempPath ? wc::testing::read_file(*session->tempPath) : std::string();
  }

  // close_temp_file is called under the session's mutex. Tests use this between runs on one
  // session, so that each run begins without the previous run's file.
  void close_file() {
    std::lock_guard lock(session->mutex);
    close_temp_file(*session);
  }

  wc::testing::TempRoot root;
  fs::path folder;
  ManualClock clock;
  RadioContext ctx;
  SessionPtr session;
};

TEST_F(HlsPass, DeliversTheStreamsAudio) {
  FolderServer origin(folder);
  HlsState state;
  const auto result = run_hls_pass(ctx, session, origin.url("index.m3u8"), state);
  EXPECT_TRUE(result.delivered);
  EXPECT_FALSE(result.stopped);
  EXPECT_TRUE(state.formatConfirmed);
  EXPECT_EQ(state.outputFormat, HlsFormat::adts);

  const auto bytes = temp_bytes();
  ASSERT_GT(bytes.size(), 20000u);
  // A length at offset 0 means the file begins exactly on an ADTS frame header.
  EXPECT_TRUE(adts_frame_length(bytes, 0));
  {
    std::lock_guard lock(session->mutex);
    EXPECT_EQ(session->container.contentType, "audio/aac");
    EXPECT_TRUE(session->container.sniffDone);
    EXPECT_EQ(session->tempPath->extension(), ".aac");
  }
  const auto requests = origin.server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().headers.value("User-Agent"), "Mozilla/5.0 Wavecask/1.0");
}

// Without a delivery the format flips after each run; the first delivery sets formatConfirmed, and
// later failures leave the format alone. The state object must therefore be the same one
// throughout.
TEST_F(HlsPass, FormatAlternatesUntilARunDeliversThenStays) {
  FolderServer origin(folder);
  HlsState state;
  std::vector<HlsFormat> formats;
  // A fresh state starts with ADTS, so three failures leave MP3, ADTS and MP3 behind. The format
  // recorded here is the one for the next run, not the one just tried.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(run_hls_pass(ctx, session, origin.url("gone.m3u8"), state).delivered);
    formats.push_back(state.outputFormat);
    close_file();
  }
  EXPECT_EQ(formats, (std::vector<HlsFormat>{HlsFormat::mp3, HlsFormat::adts, HlsFormat::mp3}));

  // FFmpeg cannot put this stream's AAC into MP3: that run delivers nothing either, the
  // next one in ADTS does, and from then on the format stays.
  EXPECT_FALSE(run_hls_pass(ctx, session, origin.url("index.m3u8"), state).delivered);
  EXPECT_EQ(state.outputFormat, HlsFormat::adts);
  close_file();
  EXPECT_TRUE(run_hls_pass(ctx, session, origin.url("index.m3u8"), state).delivered);
  EXPECT_TRUE(state.formatConfirmed);
  close_file();
  // The same failure that flipped the format above no longer does, since the run before it
  // delivered.
  EXPECT_FALSE(run_hls_pass(ctx, session, origin.url("gone.m3u8"), state).delivered);
  EXPECT_EQ(state.outputFormat, HlsFormat::adts);
}

TEST_F(HlsPass, OnlyWebAddressesReachFfmpeg) {
  // The same playlist on the local disk would play; it must not be opened.
  for (const auto& url : {"file://" + (folder / "index.m3u8").string(), (folder / "index.m3u8").string(),
                          std::string("concat:") + (folder / "seg000.ts").string()}) {
    // A fresh state for each address keeps one refusal from changing the format the next one
    // starts with. That no temporary file exists shows the run ended before any output was stored.
    HlsState state;
    EXPECT_FALSE(run_hls_pass(ctx, session, url, state).delivered) << url;
    std::lock_guard lock(session->mutex);
    EXPECT_FALSE(session->tempPath) << url;
  }
}

// An independent reading of the playlist's first date as Unix seconds, to compare the queue's
// stamps with. It gives nothing if no date line exists or the first one does not parse.
std::optional<double> first_program_date_time(const fs::path& playlist) {
  std::istringstream in(wc::testing::read_file(playlist));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("#EXT-X-PROGRAM-DATE-TIME:")) continue;
    // FFmpeg writes "2024-03-01T10:00:00.250+0000".
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
    double second = 0;
    // The tag with its colon is 25 characters long. The seconds stop at the sign, which the last
    // %d then reads as part of the zone, so "+0000" becomes 0 and all seven fields must be
    // present.
    if (std::sscanf(line.c_str() + 25, "%d-%d-%dT%d:%d:%lf%d", &year, &month, &day, &hour, &minute, &second,
                    &zone) != 7)
      return std::nullopt;
    const auto days = std::chrono::sys_days(std::chrono::year(year) / month / day).time_since_epoch().count();
    // The zone is hours times 100 plus minutes: 130 gives 3600 + 1800 = 5400 s. Division and
    // remainder both keep the sign, so -130 gives -5400.
    const int offset = (zone / 100) * 3600 + (zone % 100) * 60;
    return days * 86400.0 + hour * 3600 + minute * 60 + second - offset;
  }
  return std::nullopt;
}

TEST_F(HlsPass, TimedTitlesHoldAudioOnTheSegmentsTimeline) {
  // A master playlist: the variant FFmpeg opens becomes the media playlist to read times from.
  wc::testing::write_file(folder / "master.m3u8",
                          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nindex.m3u8\n");
  FolderServer origin(folder);
  const auto start = first_program_date_time(folder / "index.m3u8");
  ASSERT_TRUE(start);
  {
    std::lock_guard lock(session->mutex);
    // A value in timed switches the session to timed titles: audio then goes to the state's queue
    // instead of straight to the temporary file.
    session->timed.emplace();
  }

  HlsState state;
  const auto result = run_hls_pass(ctx, session, origin.url("master.m3u8"), state);
  EXPECT_TRUE(result.delivered);
  EXPECT_EQ(state.mediaPlaylistUrl, origin.url("index.m3u8"));

  // Titles are not known yet: everything waits in the queue, stamped from the first segment on.
  ASSERT_GT(state.queue.entries.size(), 200u);
  EXPECT_NEAR(state.queue.entries.front().time, *start, 0.002);
  // An AAC frame holds 1024 samples, about 23.2 ms at 44100 Hz, so entry 100 lies about 2.32 s
  // after the first. This holds only if each entry is one frame.
  const double step = 1024.0 / 44100;
  EXPECT_NEAR(state.queue.entries[100].time - state.queue.entries.front().time, 100 * step, 1e-4);
  EXPECT_NEAR(*state.queue.lastQueuedTime, state.queue.entries.back().time, 1e-9);
  EXPECT_TRUE(temp_bytes().empty());

  // Collected before split_scheduler empties the queue, to compare with what arrives in the file.
  std::string queued;
  for (const auto& entry : state.queue.entries) queued += entry.data;
  EXPECT_TRUE(adts_frame_length(queued, 0));
  // With true as the last argument the whole queue is written out, although no title has arrived
  // to divide it.
  split_scheduler(ctx, session, state.queue, true);
  EXPECT_TRUE(state.queue.entries.empty());
  EXPECT_EQ(temp_bytes(), queued);

  // A second run without a readable media playlist continues the timeline of the first.
  const double last = *state.queue.lastQueuedTime;
  close_file();
  // This address lies outside "/hls/", so no dates can be read. The new run then goes on 22 ms
  // after lastQueuedTime, which must survive the emptying of the queue.
  state.mediaPlaylistUrl = origin.server.url("/missing.m3u8");
  EXPECT_TRUE(run_hls_pass(ctx, session, origin.url("index.m3u8"), state).delivered);
  ASSERT_FALSE(state.queue.entries.empty());
  EXPECT_NEAR(state.queue.entries.front().time, last + 0.022, 1e-9);
}

TEST_F(HlsPass, StalledOutputEndsTheRunAfterTheDeadline) {
  FolderServer origin(folder);
  // The exact path takes precedence over the folder's prefix handler, so just this segment hangs.
  origin.server.on("/hls/seg002.ts", wc::testing::FakeResponse::stalled());
  HlsState state;
  // The run blocks, so it gets its own thread while this one moves the clock. The future is
  // declared after everything the lambda refers to, and its destructor waits for the thread before
  // those objects go.
  auto pass = std::async(std::launch::async,
                         [&] { return run_hls_pass(ctx, session, origin.url("index.m3u8"), state); });
  // FFmpeg waits for ever on the third segment; only the task's own deadline ends the run.
  ASSERT_TRUE(origin.server.wait_for_requests(4));
  // The clock is moved repeatedly, because a single step could fall before the run starts
  // measuring its wait. Up to 1000 waits of 10 ms bound the loop to roughly ten seconds of real
  // time.
  for (int i = 0; i < 1000 && pass.wait_for(10ms) != std::future_status::ready; ++i) clock.advance(31s);
  const auto result = pass.get();
  EXPECT_TRUE(result.delivered);
  EXPECT_FALSE(result.stopped);
  EXPECT_FALSE(temp_bytes().empty());
}

TEST_F(HlsPass, StopEndsTheRunPromptly) {
  FolderServer origin(folder);
  // With the playlist itself hanging, FFmpeg has no audio to give, hence delivered is false below.
  origin.server.on("/hls/index.m3u8", wc::testing::FakeResponse::stalled());
  HlsState state;
  auto pass = std::async(std::launch::async,
                         [&] { return run_hls_pass(ctx, session, origin.url("index.m3u8"), state); });
  ASSERT_TRUE(origin.server.wait_for_requests(1));
  session->stop.request_stop();
  // These are five real seconds. The manual clock stands still here, so the stop request has to
  // end the run, not the deadline.
  ASSERT_EQ(pass.wait_for(5s), std::future_status::ready);
  const auto result = pass.get();
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.delivered);
}

}  // namespace
}  // namespace wc::radio
