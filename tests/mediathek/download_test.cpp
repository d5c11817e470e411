// Downloads through the real FFmpeg from a fake server on 127.0.0.1: stream copy of HLS into
// MP4, tagged MP3 with a cover, forced HLS input, cut and stalled sources, cancel and exit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/clock.hpp"
#include "core/folders.hpp"
#include "core/runtime.hpp"
#include "library/library.hpp"
#include "library/scan.hpp"
#include "media_fixture.hpp"
#include "mediathek/download.hpp"
#include "mediathek/download_files.hpp"
#include "mediathek/jobs.hpp"
#include "mediathek/request.hpp"
#include "mediathek/thumbnails.hpp"
#include "testing/temp_root.hpp"

namespace wc::mediathek {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::MediaServer;
using testing::Serve;

// Names and dates below are read in UTC.
class UtcZone {
 public:
  UtcZone() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    ::unsetenv("TZ");
    ::tzset();
  }
};

// Runs whole downloads on the test's own thread, with progress reports and library scans collected
// by callbacks. Names, folders and probed files are checked once the call has returned.
class MediathekDownload : public ::testing::Test {
 protected:
  MediathekDownload() {
    environment_.jobs = &jobs_;
    environment_.thumbnails = &thumbnails_;
    environment_.sources.clock = &clock_;
    environment_.sources.pool = &pool_;
    environment_.progress = [this](const std::string& id, double progress) {
      // The lock is shared with progress_of(), so a report may come from another thread than the
      // one that reads the list.
      std::lock_guard hold(lock_);
      progress_.emplace_back(id, progress);
    };
    environment_.library_changed = [this](const library::LibraryScanResult& counts) {
      std::lock_guard hold(lock_);
      scans_.push_back(counts);
    };
  }

  // The variant has no low link, and its other two links are the same address. The date is
  // 2024-05-01 00:00 UTC, which the expected file names show.
  MtItem kyoto(std::string url, bool hls = true) const {
    MtItem item;
    item.id = "nhk:1";
    item.providerId = "nhk-en";
    item.channel = "NHK WORLD";
    item.topic = "Journeys in Japan";
    item.title = "Kyoto: Autumn";
    item.date = 1714521600;
    item.duration = 6;
    item.variants = {MtVariant{"", "", MtLinks{std::nullopt, url, url, hls}}};
    return item;
  }

  // Blocks until the file is placed or the job has failed, so a test can look at the folders right
  // after it. A test that wants to stop a job needs a second thread.
  Result<fs::path> download(MtItem item, std::string id = "job", bool audio = false) {
    return mediathek_download(environment_, DownloadRequest{id, std::move(item), std::nullopt, MtQuality::hd, audio});
  }

  // Every file of the folder (names only), hidden ones included.
  static std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    // With an error code a missing folder yields an empty list instead of an exception, so a
    // download that never made its folder also counts as leaving nothing.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, and the lists are compared as a whole.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<double> progress_of(const std::string& id) {
    std::lock_guard hold(lock_);
    std::vector<double> out;
    for (const auto& [job, progress] : progress_)
      if (job == id) out.push_back(progress);
    return out;
  }

  // Stays first: TZ is then set before the server and the pool are built, and unset after both are
  // gone.
  UtcZone zone_;
  wc::testing::TempRoot root_;
  MediaServer media_;
  MtJobs jobs_;
  ManualClock clock_;
  BlockingPool pool_{"mt-dl-test"};
  // Holds pointers to the clock and the pool, so both are declared above it.
  ThumbnailIndex thumbnails_{root_.path() / "thumbnails.json", &clock_, &pool_};
  DownloadEnvironment environment_;
  std::mutex lock_;
  std::vector<std::pair<std::string, double>> progress_;
  std::vector<library::LibraryScanResult> scans_;
};

TEST_F(MediathekDownload, HlsToMp4ByStreamCopyAndTheSecondCopyNumbered) {
  auto saved = download(kyoto(media_.url("hls/index.m3u8")));
  ASSERT_TRUE(saved) << saved.error().code;
  const fs::path folder = mediathek_download_folder();
  EXPECT_EQ(*saved, folder / "Journeys in Japan \u2013 Kyoto Autumn [NHK WORLD 2024-05-01].mp4");
  const auto info = json::parse(testing::probe(*saved));
  // The probe gives the duration as text, hence stod. The tolerance allows for a length that
  // doesn't come out at exactly 6 seconds.
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 6.0, 0.2);
  EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
  EXPECT_EQ(info["format"]["tags"]["title"], "Kyoto: Autumn");
  const auto progress = progress_of("job");
  // Makes sure that the index size() - 2 below exists.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 1.0);
  // Together with the sorted order this shows that 1.0 is reported once, at the very end.
  EXPECT_LE(progress[progress.size() - 2], 0.99);

  auto again = download(kyoto(media_.url("hls/index.m3u8")), "job2");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->filename(), "Journeys in Japan \u2013 Kyoto Autumn [NHK WORLD 2024-05-01] (2).mp4");
  // Hidden files are listed too, so two entries mean that no temporary file was left behind.
  EXPECT_EQ(files_in(folder).size(), 2u);
  EXPECT_TRUE(jobs_.empty());
  EXPECT_TRUE(scans_.empty());  // video never enters the library
}

TEST_F(MediathekDownload, HlsListWithoutItsExtensionIsReadAsHls) {
  // The address gives no hint of its format. kyoto() leaves hls at true, and that flag has to
  // reach FFmpeg.
  auto saved = download(kyoto(media_.url("hls/playlist")));
  ASSERT_TRUE(saved) << saved.error().code;
  EXPECT_NEAR(std::stod(json::parse(testing::probe(*saved))["format"]["duration"].get<std::string>()), 6.0, 0.2);
}

TEST_F(MediathekDownload, SoundOnlyIsATaggedMp3WithACoverInTheLibrary) {
  // hls is false here, since the source is a plain MP4 file.
  MtItem item = kyoto(media_.url("clip.mp4"), false);
  item.providerId = "archive";
  item.channel = "Internet Archive";
  item.topic = "Silent films";
  item.title = "Nosferatu (1922)";
  item.imageUrl = media_.url("cover.jpg");
  auto saved = download(item, "audio", true);
  ASSERT_TRUE(saved) << saved.error().code;
  // Sound goes to a folder of its own, apart from the videos.
  EXPECT_EQ(saved->parent_path(), mediathek_audio_folder());
  EXPECT_EQ(saved->extension(), ".mp3");
  const auto info = json::parse(testing::probe(*saved));
  EXPECT_EQ(info["format"]["tags"]["title"], "Nosferatu (1922)");
  EXPECT_EQ(info["format"]["tags"]["artist"], "Internet Archive");
  EXPECT_EQ(info["format"]["tags"]["album"], "Silent films");
  // A cover inside an MP3 is probed as a video stream, so it is looked for among the streams.
  bool cover = false;
  for (const auto& stream : info["streams"])
    if (stream["codec_type"] == "video") {
      cover = true;
      // The picture fits into a square of 560 and keeps its shape, which gives 560 by 448.
      EXPECT_EQ(stream["width"], 560);
      EXPECT_EQ(stream["height"], 448);
      EXPECT_EQ(stream["disposition"]["attached_pic"], 1);
    }
  EXPECT_TRUE(cover);
  auto row = library::library_track_by_path(saved->string());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->source, "playlist-file");
  EXPECT_EQ(row->artist, "Internet Archive");
  // Unlike a video, a saved MP3 reports one library scan.
  ASSERT_EQ(scans_.size(), 1u);
  EXPECT_GE(scans_[0].total, 1u);
  // Nothing but the finished file: neither the first MP3 nor the copy made while adding the cover
  // remains.
  EXPECT_EQ(files_in(mediathek_audio_folder()), std::vector<std::string>{saved->filename().string()});
  // The fetched cover picture is removed from the temporary folder as well.
  EXPECT_EQ(files_in(app_temp_dir()), std::vector<std::string>{});
}

TEST_F(MediathekDownload, BrokenSourcesFailAndLeaveNothing) {
  // Shortened so that the stalled case ends after about 3 seconds.
  environment_.stall_limit = std::chrono::seconds(3);
  struct Case {
    const char* name;
    std::string url;
    // Which served file is disturbed, and how. In the second case the playlist itself is whole and
    // one of its segments is missing.
    std::pair<std::string, Serve> mode;
  };
  const Case cases[] = {
      {"cut MP4", media_.url("clip.mp4"), {"clip.mp4", Serve::cut}},
      {"missing segment", media_.url("hls/index.m3u8"), {"hls/seg1.ts", Serve::missing}},
      {"stalled", media_.url("clip.mp4"), {"clip.mp4", Serve::stall}},
  };
  for (const auto& c : cases) {
    media_.set(c.mode.first, c.mode.second);
    auto saved = download(kyoto(c.url, false));
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().code, "MT_FAILED") << c.name;
    // A partial file must not stay under its hidden name either.
    EXPECT_EQ(files_in(mediathek_download_folder()), std::vector<std::string>{}) << c.name;
    // Restores the file, so the next case meets just its own fault.
    media_.set(c.mode.first, Serve::whole);
  }
}

TEST_F(MediathekDownload, UnsafeLinksAndARepeatedJobIdAreRefused) {
  // A local file, FFmpeg's concat protocol over local files, and text that would read as an
  // option: none is a web address, so the download is refused as unavailable.
  for (std::string url : {"file:///etc/passwd", "concat:/etc/passwd|/etc/hosts", "-i /etc/passwd"}) {
    auto saved = download(kyoto(url, false));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "MT_UNAVAILABLE") << url;
  }
  // Takes the id before the download starts, as a running job would; a second job under the same
  // id is refused.
  jobs_.insert("busy", std::make_shared<MtJob>());
  auto twice = download(kyoto(media_.url("clip.mp4"), false), "busy");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, "MT_FAILED");
}

TEST_F(MediathekDownload, CancelAndExitDuringASlowDownloadLeaveNothing) {
  // Keeps the transfer going long enough to be stopped halfway.
  media_.set("clip.mp4", Serve::slow);
  for (bool exit : {false, true}) {
    std::thread stopper([&] {
      // Once FFmpeg has a child slot filled, stop the job the way the page or the exit does.
      for (int i = 0; i < 500; ++i) {
        auto job = jobs_.find("slow");
        if (job) {
          // The download thread fills the child slot, so it is read under the job's lock. The loop
          // gives up after 500 rounds of 10 ms, about 5 seconds.
          std::lock_guard hold(job->child_lock);
          if (job->child) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Lets FFmpeg run for a moment, so that the stop comes during the transfer and not at its
      // start.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (exit) mediathek_stop_all_jobs(jobs_);
      else mediathek_cancel(jobs_, "slow");
    });
    auto saved = download(kyoto(media_.url("clip.mp4"), false), "slow");
    // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable ends the program.
    stopper.join();
    ASSERT_FALSE(saved);
    // Cancel and exit end in the same code, and neither is reported as MT_FAILED.
    EXPECT_EQ(saved.error().code, "MT_CANCELLED");
    EXPECT_EQ(files_in(mediathek_download_folder()), std::vector<std::string>{}) << (exit ? "exit" : "cancel");
    // The second round uses the id "slow" again, which is refused while the first job is still
    // listed.
    EXPECT_TRUE(jobs_.empty());
  }
}

}  // namespace
}  // namespace wc::mediathek
