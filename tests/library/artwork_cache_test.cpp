// The cover-art cache: where pictures and markers go, when a track counts as having no cover,
// and that nothing half-written is ever answered.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <thread>

#include "audio_fixtures.hpp"
#include "core/tools.hpp"
#include "core/clock.hpp"
#include "library/artwork_cache.hpp"
#include "library/ffmpeg_run.hpp"
#include "search_service.hpp"
#include "testing/ffmpeg_counter.hpp"
#include "testing/holding_tool.hpp"
#include "testing/temp_root.hpp"

namespace wc::library {
namespace {
namespace fs = std::filesystem;
using testing::search_result;
using testing::SearchService;

std::vector<std::string> cache_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(artwork_cache_dir())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The default logger's lines, with their levels, from debug up, while this lives.
class LogLines {
 public:
  LogLines() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)), level_(spdlog::get_level()) {
    spdlog::default_logger()->sinks().push_back(sink_);
    spdlog::set_level(spdlog::level::debug);
  }
  ~LogLines() {
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::find(sinks.begin(), sinks.end(), sink_));
    spdlog::set_level(level_);
  }
  // The lines at `level` or above that hold `part`.
  std::vector<std::string> at_least(spdlog::level::level_enum level, std::string_view part) const {
    std::vector<std::string> found;
    for (const auto& line : sink_->last_raw()) {
      std::string_view text(line.payload.data(), line.payload.size());
      if (line.level >= level && text.find(part) != std::string_view::npos) found.emplace_back(text);
    }
    return found;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

TEST(ArtworkCacheKey, LowerCasedArtistBarTitle) {
  // sha256("artist|song") and sha256("ärtist|söng")
  EXPECT_EQ(artwork_cache_key("Song", "Artist"), "59ceab5afb24ab36354143aa45006e963c1dfb27b0f60f40b9a752d05dcf4390");
  EXPECT_EQ(artwork_cache_key("SÖNG", "ÄRTIST"), "8c24c2d87d35a9d934e3aa982c7100393c619437e3fba0c0086bf930467de957");
}

class ArtworkForTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.answer({search_result("Song", "Artist", "Album", service_.picture_url("song"))});
    service_.serve_picture("song", 400, testing::picture_response(cover_));
  }

  std::optional<fs::path> lookup(const std::string& title = "Song", const std::string& artist = "Artist",
                                 std::optional<fs::path> file = std::nullopt) {
    return artwork_for(title, artist, file, clock_);
  }

  fs::path marker() const { return artwork_cache_miss_path(artwork_cache_key("Song", "Artist")); }

  wc::testing::TempRoot root_;
  SearchService service_;
  ManualClock clock_;
  const std::string cover_ = testing::make_picture("jpg");
};

TEST_F(ArtworkForTest, AFoundCoverIsCachedAndAnsweredFromTheCacheAfterwards) {
  auto path = lookup();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, artwork_cache_dir() / (artwork_cache_key("Song", "Artist") + ".jpg"));
  EXPECT_TRUE(path->string().starts_with(root_.path().string()));
  EXPECT_EQ(testing::read_bytes(*path), cover_);
  EXPECT_EQ(cache_names(), std::vector<std::string>{path->filename().string()});  // no temporary left

  const auto asked = service_.server.request_count();
  EXPECT_EQ(lookup("SONG", "ARTIST"), path);  // letter case shares the entry
  EXPECT_EQ(service_.server.request_count(), asked);
}

TEST_F(ArtworkForTest, NoMatchIsRememberedForSevenDays) {
  service_.answer(nlohmann::json::array());
  EXPECT_FALSE(lookup());
  EXPECT_TRUE(fs::exists(marker()));
  const auto asked = service_.server.request_count();
  EXPECT_FALSE(lookup());  // the in-memory set
  artwork_miss_set().clear();
  clock_.advance(kMissMarkerLifetime - std::chrono::seconds(1));
  EXPECT_FALSE(lookup());  // the marker, across a restart
  EXPECT_EQ(service_.server.request_count(), asked);

  artwork_miss_set().clear();
  clock_.advance(std::chrono::seconds(1));
  service_.answer({search_result("Song", "Artist", "Album", service_.picture_url("song"))});
  EXPECT_TRUE(lookup());  // an expired marker searches again
  EXPECT_GT(service_.server.request_count(), asked);
}

TEST_F(ArtworkForTest, AMarkerFromTheFutureDoesNotCount) {
  service_.answer(nlohmann::json::array());
  EXPECT_FALSE(lookup());
  artwork_miss_set().clear();
  clock_.set_now(clock_.now() - std::chrono::hours(1));
  service_.answer({search_result("Song", "Artist", "Album", service_.picture_url("song"))});
  EXPECT_TRUE(lookup());
}

TEST_F(ArtworkForTest, NetworkFailuresLeaveNoMarker) {
  auto urls = service_urls();
  urls.itunes_search = wc::testing::refused_url();
  set_service_urls(urls);
  EXPECT_FALSE(lookup());
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(artwork_miss_set().contains(artwork_cache_key("Song", "Artist")));

  // A search service in trouble is no answer either.
  urls.itunes_search = service_.server.base_url();
  set_service_urls(urls);
  auto busy = wc::testing::FakeResponse::json(R"({"results":[]})");
  busy.status = 503;
  service_.server.on("/search", busy);
  EXPECT_FALSE(lookup());
  EXPECT_FALSE(fs::exists(marker()));
  const auto asked = service_.searches();
  EXPECT_FALSE(lookup());
  EXPECT_GT(service_.searches(), asked);
}

TEST_F(ArtworkForTest, PictureAnswers) {
  struct Case {
    std::string name;
    wc::testing::FakeResponse response;
    bool marker;
  };
  auto gone = testing::picture_response(cover_);
  gone.status = 404;
  auto failing = testing::picture_response(cover_);
  failing.status = 500;
  std::vector<Case> cases{
      {"html page", wc::testing::FakeResponse::text("<html>" + std::string(2000, ' ') + "</html>", "text/html"), false},
      {"server error", failing, false},
      {"not found", gone, true},
      {"placeholder of 512 bytes", testing::picture_response(cover_.substr(0, 512)), true},
  };
  for (auto& c : cases) {
    artwork_miss_set().clear();
    std::error_code ec;
    fs::remove(marker(), ec);
    service_.serve_picture("song", 400, c.response);
    EXPECT_FALSE(lookup()) << c.name;
    EXPECT_EQ(fs::exists(marker()), c.marker) << c.name;
    EXPECT_FALSE(fs::exists(artwork_cache_image_path(artwork_cache_key("Song", "Artist")))) << c.name;
  }
}

TEST_F(ArtworkForTest, TheFilesOwnPictureComesFirst) {
  fs::create_directories(root_.path() / "music");
  auto file = testing::make_tone(root_.path() / "music" / "song.mp3");
  const auto embedded = testing::make_picture("jpg", 2);
  testing::embed_picture(file, embedded);

  auto path = lookup("Song", "Artist", file);
  ASSERT_TRUE(path);
  EXPECT_EQ(testing::read_bytes(*path), embedded);
  EXPECT_EQ(service_.server.request_count(), 0u);

  // A file without picture goes on to the search; a missing file is not looked at.
  auto bare = testing::make_tone(root_.path() / "music" / "bare.mp3");
  auto found = lookup("Other", "Artist", bare);
  EXPECT_FALSE(found);
  EXPECT_GT(service_.searches(), 0u);
  EXPECT_EQ(cache_names().size(), 2u) << "the picture and the marker of \"Other\"";
  EXPECT_FALSE(lookup("Third", "Artist", root_.path() / "missing.mp3"));
}

TEST_F(ArtworkForTest, AFileWithoutPictureIsNoNewsInTheLog) {
  auto bare = testing::make_tone(root_.path() / "bare.mp3", {{"title", "Bare"}, {"artist", "Artist"}});
  LogLines log;
  EXPECT_FALSE(lookup("Other", "Artist", bare));
  EXPECT_EQ(log.at_least(spdlog::level::info, "FFmpeg"), std::vector<std::string>{});
  // It never gets as far as FFmpeg: the file shows no picture stream.
  EXPECT_EQ(log.at_least(spdlog::level::debug, "FFmpeg"), std::vector<std::string>{});

  // A failure that is news is logged at info, with FFmpeg's error and not its description of
  // the file (tags, streams).
  EXPECT_FALSE(ffmpeg_run_ok({"-y", "-i", bare.string(), "-map", "0:v", (root_.path() / "cover.jpg").string()}));
  const auto news = log.at_least(spdlog::level::info, "FFmpeg ended with 1");
  ASSERT_EQ(news.size(), 1u);
  EXPECT_NE(news[0].find("matches no streams"), std::string::npos) << news[0];
  for (const auto& line : log.at_least(spdlog::level::debug, "FFmpeg"))
    EXPECT_EQ(line.find("Bare"), std::string::npos) << line;
}

// A new list asks for a cover per row: files without a picture are answered without starting
// FFmpeg (a program per row kept every core busy while the window started); a picture in any of
// the containers that carry one is still copied out.
TEST_F(ArtworkForTest, OnlyFilesWithAPictureStartFfmpeg) {
  const auto picture = testing::make_picture("jpg", 1);
  for (const char* name : {"song.mp3", "song.ogg", "song.flac", "song.m4a"}) {
    const auto bare = testing::make_tone(root_.path() / (std::string("bare-") + name));
    const auto covered = testing::make_tone(root_.path() / (std::string("covered-") + name));
    testing::embed_picture(covered, picture);
    const auto target = root_.path() / "cover.jpg";
    wc::testing::FfmpegRunCounter counter(root_.path() / (std::string("counter-") + name));
    EXPECT_FALSE(extract_embedded_cover(bare, target)) << name;
    EXPECT_EQ(counter.runs(), 0u) << name;
    ASSERT_TRUE(extract_embedded_cover(covered, target)) << name;
    EXPECT_EQ(testing::read_bytes(target), picture) << name;
    EXPECT_EQ(counter.runs(), 1u) << name;
    fs::remove(target);
  }
}

TEST_F(ArtworkForTest, OnlyARegularFileIsHandedToFfmpeg) {
  wc::testing::FfmpegRunCounter counter(root_.path() / "counter");
  for (const char* file : {"/proc/self/mem", "/dev/zero", "/proc/self/status"}) {
    EXPECT_FALSE(lookup(std::string("Other ") + file, "Artist", fs::path(file))) << file;
  }
  EXPECT_EQ(counter.runs(), 0u);
  EXPECT_GT(service_.searches(), 0u) << "the search still runs";
}

// A library scrolled through quickly asks for many covers at once: only as many FFmpeg
// programs as there are cores run, the other lookups wait and then run too.
TEST_F(ArtworkForTest, CoverExtractionsTakeTurns) {
  // A file with a picture: one without is answered before FFmpeg would start.
  const auto file = testing::make_tone(root_.path() / "covered.mp3");
  testing::embed_picture(file, testing::make_picture("jpg", 1));
  // Holds until the test releases it; then fails.
  const wc::testing::HoldingTool ffmpeg(root_.path(), "ffmpeg", "", 1);
  const auto limit = cover_extraction_limit();
  std::vector<std::thread> lookups;
  for (std::size_t i = 0; i < limit + 2; ++i)
    lookups.emplace_back([&, i] { EXPECT_FALSE(extract_embedded_cover(file, root_.path() / ("cover" + std::to_string(i) + ".jpg"))); });
  EXPECT_TRUE(wc::testing::eventually([&] { return ffmpeg.started() == limit && cover_extractions_waiting() == 2; }))
      << ffmpeg.started() << " started, " << cover_extractions_waiting() << " waiting";
  EXPECT_EQ(ffmpeg.started(), limit);
  ffmpeg.release();
  for (auto& lookup : lookups) lookup.join();
  EXPECT_EQ(ffmpeg.started(), limit + 2);
  EXPECT_EQ(cover_extractions_waiting(), 0u);
}

TEST_F(ArtworkForTest, AFreshMarkerWinsOverTheFileButNotOverAPicture) {
  auto file = testing::make_tone(root_.path() / "song.mp3");
  testing::embed_picture(file, testing::make_picture("jpg", 1));
  wc::testing::write_file(marker(), "");
  fs::last_write_time(marker(), std::chrono::file_clock::from_sys(clock_.now() - std::chrono::hours(1)));
  EXPECT_FALSE(lookup("Song", "Artist", file));

  // A picture stored later (by the podcast downloads) is answered before the marker is read,
  // and storing it forgets the miss.
  ASSERT_TRUE(artwork_cache_store("Song", "Artist", cover_));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(artwork_miss_set().contains(artwork_cache_key("Song", "Artist")));
  auto path = lookup("Song", "Artist", file);
  ASSERT_TRUE(path);
  EXPECT_EQ(testing::read_bytes(*path), cover_);
}

}  // namespace
}  // namespace wc::library
