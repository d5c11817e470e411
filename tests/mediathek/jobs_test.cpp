// FFmpeg's position reports, progress thinning, the job registry and cancelling a run.
#include <gtest/gtest.h>

#include <thread>

#include "core/process.hpp"
#include "mediathek/jobs.hpp"

namespace wc::mediathek {
namespace {

// The last time= in a line counts, so the second row gives 60 + 2.5 = 62.5. Exactly three readable
// parts are needed: 01:00:00.00:00 has four and is refused, while in 1:2.3.4:3:4 the part 2.3.4 is
// no number and drops out, leaving 3600 + 180 + 4 = 3784.
TEST(FfmpegPosition, Table) {
  struct Case {
    const char* line;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"frame=1 time=00:00:01.50 bitrate=1", 1.5},
      {"time=00:00:01.00 x time=00:01:02.50", 62.5},
      {"time=01:00:00.00:00", std::nullopt},
      {"time=00:10", std::nullopt},
      {"time=1:2.3.4:3:4", 1 * 3600 + 3 * 60 + 4.0},
      {"time=N/A bitrate=N/A", std::nullopt},
      {"time=-00:00:01.00", std::nullopt},
      {"size=1kB", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_time_position(c.line), c.expected) << c.line;
}

TEST(ProgressThinner, SendsChangesOfAThousandthAndStopsShortOfOne) {
  ProgressThinner thinner(300);
  EXPECT_EQ(thinner.next(0), 0.0);
  EXPECT_EQ(thinner.next(0.2), std::nullopt);  // 0.00067
  EXPECT_NEAR(*thinner.next(0.3), 0.001, 1e-12);
  // 600 of 300 seconds would be 2, so the cap of 0.99 applies. 700 hits the same cap, which is no
  // change, and nothing is sent.
  EXPECT_EQ(thinner.next(600), 0.99);
  EXPECT_EQ(thinner.next(700), std::nullopt);
  // Without a positive duration there is no fraction to work out, so no value comes.
  for (double duration : {0.0, -5.0}) EXPECT_EQ(ProgressThinner(duration).next(10), std::nullopt);
}

// A refused job must leave the running one alone. Cancelling by id reaches only the registered
// job, and remove() compares the job as well as the id, so the loser's clean-up can't take out the
// winner's entry.
TEST(MtJobs, SecondJobUnderARunningIdIsRefused) {
  MtJobs jobs;
  auto first = std::make_shared<MtJob>();
  auto second = std::make_shared<MtJob>();
  EXPECT_TRUE(jobs.insert("j", first));
  EXPECT_FALSE(jobs.insert("j", second));
  mediathek_cancel(jobs, "j");
  EXPECT_TRUE(first->cancelled);
  EXPECT_FALSE(second->cancelled);
  jobs.remove("j", *second);  // not its entry
  EXPECT_EQ(jobs.find("j"), first);
  jobs.remove("j", *first);
  EXPECT_TRUE(jobs.empty());
  mediathek_cancel(jobs, "unknown");  // nothing happens
}

// A run of FFmpeg reading a never-ending source, so that only a kill ends it.
const std::vector<std::string> kEndless = {"-nostdin", "-re", "-f", "lavfi", "-i", "anullsrc", "-f", "null", "-"};

TEST(FfmpegRun, CancelBeforeTheChildIsStoredKillsItAtOnce) {
  MtJob job;
  // Stands for a cancel that arrives before there is a child to kill: the flag alone must end the
  // run.
  job.cancelled = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(mediathek_ffmpeg_download(job, kEndless, {}));
  // The source never ends, so returning at all shows the kill. The limit shows that it came
  // promptly.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(job.child, nullptr);
}

TEST(FfmpegRun, CancelWhileRunningKillsTheRun) {
  MtJobs jobs;
  auto job = std::make_shared<MtJob>();
  jobs.insert("j", job);
  std::thread canceller([&] {
    for (;;) {
      {
        // The run sets `child` on the main thread, so the poll reads it under the same lock.
        std::lock_guard hold(job->child_lock);
        if (job->child) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Gives FFmpeg time to get going, so that the kill meets a working process and not one just
    // started.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    mediathek_cancel(jobs, "j");
  });
  // An EXPECT and not an ASSERT: leaving the test here would destroy a thread not yet joined,
  // which ends the program. The join also has to come before `jobs` and `job` go away, since the
  // thread uses both by reference.
  EXPECT_FALSE(mediathek_ffmpeg_download(*job, kEndless, {}));
  canceller.join();

}

}  // namespace
}  // namespace wc::mediathek
