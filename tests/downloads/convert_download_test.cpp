// Links brought into a format: the rules that choose between a move and a conversion, the
// cover picked for a downloaded MP3, and whole runs with the stand-in yt-dlp handing out media
// that the real FFmpeg made.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include "core/process.hpp"
#include "core/tools.hpp"
#include "downloads/convert_download.hpp"
#include "downloads/cover_art.hpp"
#include "fake_ytdlp.hpp"
#include "library/search_service.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::downloads {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each row gives the video codec, the audio codec, the target and whether the streams must be
// encoded again. For mp4 and mov one codec that does not fit is enough: h264 with opus is encoded
// again although the picture would fit.
TEST(ConvertDownloadRules, ReencodeOnlyWhenMp4OrMovCodecsDoNotFit) {
  struct Case {
    std::string video;
    std::string audio;
    ConvertFormat format;
    bool reencode;
  };
  // An unknown codec, given as an empty name, does not force a conversion. Shortened names do:
  // "aa" is not accepted for "aac", just as "mpeg" is not for "mpeg4".
  const Case cases[] = {
      {"h264", "aac", ConvertFormat::mp4, false},
      {"", "", ConvertFormat::mov, false},
      {"mpeg4", "mp3", ConvertFormat::mp4, false},
      {"mpeg", "aac", ConvertFormat::mp4, true},  // too short to be MPEG-4
      {"vp9", "opus", ConvertFormat::mp4, true},
      {"h264", "opus", ConvertFormat::mov, true},
      {"h264", "aa", ConvertFormat::mp4, true},
      {"vp9", "opus", ConvertFormat::mkv, false},  // only mp4 and mov are looked at
      {"", "flac", ConvertFormat::mp3, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(needs_reencode(StreamCodecs{c.video, c.audio}, c.format), c.reencode)
        << c.video << "/" << c.audio << " " << format_name(c.format);
}

// Only a video target is replaced, and only for the three audio sites: webm from soundcloud
// becomes mp3, while flac stays flac. A hit without an "external" part keeps its target.
TEST(ConvertDownloadRules, VideoOfAudioOnlySitesBecomesMp3) {
  const json youtube{{"id", "a"}, {"title", "t"}};
  auto external = [](const char* site) {
    return json{{"id", "a"}, {"title", "t"}, {"external", {{"site", site}, {"pageUrl", "https://x/y"}}}};
  };
  EXPECT_EQ(effective_convert_format(youtube, ConvertFormat::mkv), ConvertFormat::mkv);
  EXPECT_EQ(effective_convert_format(external("vimeo"), ConvertFormat::mov), ConvertFormat::mov);
  for (const char* site : {"soundcloud", "bandcamp", "mixcloud"}) {
    EXPECT_EQ(effective_convert_format(external(site), ConvertFormat::webm), ConvertFormat::mp3) << site;
    EXPECT_EQ(effective_convert_format(external(site), ConvertFormat::flac), ConvertFormat::flac) << site;
  }
}

// The site's own artist and track come before anything read from the title. Only without them is
// "Artist - Song (Official Video)" split at the dash and freed of its bracketed addition.
TEST(SplitVideoTitle, SiteNamesBeforeCleanedTitles) {
  struct Case {
    json external;
    std::string artist;
    std::string title;
  };
  // The artist is trimmed, and the track loses a leading "Band – " because that part equals the
  // artist. "Band -" stays whole since nothing would remain after the dash, and "Other - Song"
  // stays whole since the part before the dash is another name.
  const Case cases[] = {
      {{{"artist", " Band "}, {"track", "Band \u2013 Song"}}, "Band", "Song"},
      {{{"artist", "Band"}, {"track", "Band -"}}, "Band", "Band -"},
      {{{"artist", "Band"}, {"track", "Other - Song"}}, "Band", "Other - Song"},
      {nullptr, "Artist", "Song"},
  };
  for (const auto& c : cases) {
    json hit{{"id", "x"}, {"title", "Artist - Song (Official Video)"}, {"uploader", "ArtistVEVO"}};
    // The key is left out altogether for the last row, so that row tests a hit that has no
    // "external" part at all.
    if (!c.external.is_null()) hit["external"] = c.external;
    auto named = split_video_title(hit);
    EXPECT_EQ(named.artist, c.artist) << hit.dump();
    EXPECT_EQ(named.title, c.title) << hit.dump();
  }
}

// The addresses are tried in order: the first, then the second, and the search service only when
// no second one is given. The catalogue and the search hand out the same PNG bytes, so the number
// of searches is what shows where a picture came from.
TEST(CoverPicture, OnlyPicturesAndTheFirstAddressThatGivesOne) {
  wc::testing::TempRoot root;
  library::testing::SearchService service;
  // The lengths are given outright and count the bytes of each literal: four and five make 9 here,
  // eight and four make 12 for the next one.
  const std::string jpeg("\xFF\xD8\xFF\xE0 jpeg", 9);
  const std::string png("\x89PNG\r\n\x1A\n png", 12);
  service.server.on("/site.jpg", wc::testing::FakeResponse::text(jpeg, "image/jpeg"));
  service.server.on("/page.jpg", wc::testing::FakeResponse::text("<html>not a picture</html>", "text/html"));
  service.server.on("/catalogue.png", wc::testing::FakeResponse::text(png, "image/png"));
  service.serve_picture("found", 600, library::testing::picture_response(png));
  service.answer({library::testing::search_result("Song", "Artist", "Album", service.picture_url("found"))});
  const auto url = [&](const char* path) { return std::optional<std::string>(service.server.url(path)); };
  EXPECT_EQ(pick_cover_picture(url("/site.jpg"), url("/catalogue.png"), "Song", "Artist"), jpeg);
  // The first address answers, but with HTML. A successful reply is not enough; the body must be a
  // picture before it is taken.
  EXPECT_EQ(pick_cover_picture(url("/page.jpg"), url("/catalogue.png"), "Song", "Artist"), png);
  EXPECT_EQ(service.searches(), 0u);
  // A catalogue address that gives nothing ends the search for a cover.
  EXPECT_EQ(pick_cover_picture(url("/page.jpg"), url("/missing.png"), "Song", "Artist"), std::nullopt);
  EXPECT_EQ(service.searches(), 0u);
  // With no second address the search is the next step, and it runs exactly once.
  EXPECT_EQ(pick_cover_picture(url("/page.jpg"), std::nullopt, "Song", "Artist"), png);
  EXPECT_EQ(service.searches(), 1u);
}

// Media the stand-in yt-dlp hands out, made by FFmpeg.
class ConvertDownloadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in yt-dlp as the managed copy, FFmpeg from the search path.
    const char* path = std::getenv("PATH");
    // The fake_ member has already set a tool search without a search path in its constructor.
    // SetUp runs after that, so this call wins: it keeps the same bin folder and adds PATH, where
    // FFmpeg is found.
    set_tool_search(ToolSearch{{}, root_.path() / "bin", path ? std::string(path) : std::string()});
    // A skip in SetUp also keeps the test's body from running, so the tests can rely on ffmpeg_
    // being set.
    if (!ffmpeg_path()) GTEST_SKIP() << "ffmpeg is not installed";
    ffmpeg_ = *ffmpeg_path();
    setup_.audio_dir = root_.path() / "Music";
    setup_.config.youtube_watch_base = "https://www.youtube.com";
    // The lock is the one event_names takes, so events may arrive from another thread while a test
    // reads the list. Payloads are kept as text.
    setup_.emit = [this](const std::string& name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(name, payload.dump());
    };
    setup_.update_ytdlp = [this] { ++updates_; };
  }

  // Makes a clip of the given length, one second unless told otherwise; the extension of the name
  // chooses the container. FFmpeg's failure is recorded with EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  fs::path make(const std::string& name, std::vector<std::string> codec_args, double seconds = 1) {
    const fs::path out = root_.path() / "media" / name;
    fs::create_directories(out.parent_path());
    auto command = hidden_command(ffmpeg_.string());
    for (std::string a : {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-f", "lavfi", "-i"})
      command.arg(a);
    // The test picture has no end, so "-t" is needed besides the tone's own duration to stop the
    // run.
    command.arg("sine=frequency=440:duration=" + std::to_string(seconds)).arg("-t").arg(std::to_string(seconds));
    for (auto& a : codec_args) command.arg(std::move(a));
    command.arg(out.string());
    auto made = run_to_completion(command);
    EXPECT_TRUE(made && made->succeeded()) << (made ? made->stderr_bytes : made.error().text());
    return out;
  }

  std::vector<std::string> event_names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) out.push_back(name);
    return out;
  }

  static bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // Nothing of a call's own folder stays behind.
  bool no_work_folders() const {
    // The iterator throws when the Music folder does not exist, so this is for use after a run
    // that has created it.
    for (const auto& entry : fs::recursive_directory_iterator(root_.path() / "Music"))
      if (entry.path().filename().string().starts_with("cv-")) return false;
    return true;
  }

  // Members are built in this order and fake_ is given root_'s path, so root_ has to stay above
  // it. Destruction runs the other way, which keeps the folder until the others are gone.
  wc::testing::TempRoot root_;
  testing::FakeYtdlp fake_{root_.path()};
  fs::path ffmpeg_;
  ConvertDownloadSetup setup_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  int updates_ = 0;
};

TEST_F(ConvertDownloadRun, AudioTargetsMoveAnMp3OrConvertIt) {
  // Unreachable service addresses keep the lookups made for an audio download off the network, so
  // the result depends on the local media alone.
  set_service_urls(wc::testing::unreachable_service_urls());
  // Both sources are MP3 files, so the requested format alone decides between a move and a
  // conversion. The ids are padded to eleven characters, the length of a YouTube id, and the fake
  // yt-dlp uses them whole to find the media.
  fake_.serve_media("mp3xxxxxxxx", make("a.mp3", {"-vn", "-c:a", "libmp3lame"}));
  fake_.serve_media("flacxxxxxxx", make("b.mp3", {"-vn", "-c:a", "libmp3lame"}));
  const json hit{{"id", "mp3xxxxxxxx"}, {"title", "Artist - Song"}, {"uploader", "Up"}, {"duration", 1}};
  auto moved = convert_download(hit, ConvertFormat::mp3, setup_);
  ASSERT_TRUE(moved) << moved.error().text();
  // The file name comes from the fake yt-dlp, which writes "Title " and the id. The title and
  // artist below come from splitting the hit's own "Artist - Song".
  EXPECT_EQ(moved->outcome.path, root_.path() / "Music" / "Title mp3xxxxxxxx.mp3");
  EXPECT_EQ(moved->title, "Song");
  EXPECT_EQ(moved->artist, "Artist");
  EXPECT_FALSE(moved->outcome.is_video);
  EXPECT_TRUE(contains(event_names(), "yt-progress"));
  // Events pile up over the whole test, so this absence has to be checked before the second
  // download, which does convert.
  EXPECT_FALSE(contains(event_names(), "convert-progress"));
  EXPECT_EQ(fake_.runs().back().end()[-2], "--");

  auto converted = convert_download(json{{"id", "flacxxxxxxx"}, {"title", "T"}, {"uploader", "U"}}, ConvertFormat::flac, setup_);
  ASSERT_TRUE(converted) << converted.error().text();
  EXPECT_EQ(converted->outcome.path, root_.path() / "Music" / "Title flacxxxxxxx.flac");
  EXPECT_EQ(ffmpeg_probe_av_lines(converted->outcome.path).audio, "flac");
  EXPECT_TRUE(contains(event_names(), "convert-progress"));
  EXPECT_TRUE(no_work_folders());
}

TEST_F(ConvertDownloadRun, VideoMovesWhenItFitsAndIsConvertedWhenNot) {
  fake_.serve_media("fitsxxxxxxx", make("fits.mp4", {"-c:v", "libx264", "-c:a", "aac"}));
  // The container is already mp4, but MPEG-2 video is not among the codecs that fit it, so the
  // name alone must not lead to a move.
  fake_.serve_media("mpeg2xxxxxx", make("mpeg2.mp4", {"-c:v", "mpeg2video", "-c:a", "aac"}));
  auto moved = convert_download(json{{"id", "fitsxxxxxxx"}, {"title", "Fits"}}, ConvertFormat::mp4, setup_);
  ASSERT_TRUE(moved) << moved.error().text();
  // Videos go to a subfolder of the music folder, unlike the audio files of the test above.
  EXPECT_EQ(moved->outcome.path, root_.path() / "Music" / "Konvertiert" / "Title fitsxxxxxxx.mp4");
  EXPECT_TRUE(moved->outcome.is_video);
  EXPECT_EQ(moved->title, "Fits");
  // The hit carries no duration, so this length of the one-second clip has to come from the file.
  EXPECT_GT(moved->outcome.duration, 0.5);
  // runs() returns a new list on every call, so one run is copied here; the two iterators below
  // must belong to the same vector.
  auto run = fake_.runs().back();
  EXPECT_EQ(std::vector<std::string>(run.end() - 2, run.end()),
            (std::vector<std::string>{"--", "https://www.youtube.com/watch?v=fitsxxxxxxx"}));

  auto converted = convert_download(json{{"id", "mpeg2xxxxxx"}, {"title", "M"}}, ConvertFormat::mp4, setup_);
  ASSERT_TRUE(converted) << converted.error().text();
  EXPECT_EQ(ffmpeg_probe_av_lines(converted->outcome.path).video, "h264");
  EXPECT_TRUE(no_work_folders());
}

TEST_F(ConvertDownloadRun, SiteFailuresPreviewsAndOneUpdate) {
  set_service_urls(wc::testing::unreachable_service_urls());
  // The word is also the last part of the page address, which is where the fake yt-dlp takes the
  // name of its answer from.
  auto external = [](const char* word, double duration) {
    return json{{"id", word},
                {"title", "T"},
                {"duration", duration},
                {"external", {{"site", "soundcloud"}, {"pageUrl", std::string("https://soundcloud.com/a/") + word}}}};
  };
  fake_.serve_media("short", make("short.mp3", {"-vn", "-c:a", "libmp3lame"}, 3));
  // The site announces 240 seconds but the file lasts three, so it is refused as a preview. The
  // mkv target does not prevent this, since soundcloud is an audio site and the target becomes
  // mp3.
  auto preview = convert_download(external("short", 240), ConvertFormat::mkv, setup_);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().text(), "SITE_ERR:preview");
  EXPECT_TRUE(no_work_folders());
  // The same length is a whole track when the site says it is short.
  EXPECT_TRUE(convert_download(external("short", 30), ConvertFormat::mp3, setup_));

  fake_.answer("gone", "", "ERROR: [soundcloud] gone: This track is private\n", 1);
  EXPECT_EQ(convert_download(external("gone", 100), ConvertFormat::mp3, setup_).error().text(), "SITE_ERR:unavailable");
  // The same kind of failure without an "external" part keeps yt-dlp's own line as the error text;
  // only outside sites get the short SITE_ERR codes.
  fake_.answer("gonexxxxxxx", "", "ERROR: [youtube] gone: Private video\n", 1);
  EXPECT_EQ(convert_download(json{{"id", "gonexxxxxxx"}, {"title", "T"}}, ConvertFormat::mp3, setup_).error().text(),
            "ERROR: [youtube] gone: Private video");
  auto insecure = external("x", 100);
  // The only difference from an accepted hit is http instead of https, so the scheme is what gets
  // it refused.
  insecure["external"]["pageUrl"] = "http://soundcloud.com/a/x";
  EXPECT_EQ(convert_download(insecure, ConvertFormat::mp3, setup_).error().text(), "SITE_ERR:unsupported");

  // The fake yt-dlp fails every "nsig" id with an extraction error. That leads to one update and
  // one more try, hence two more runs, and the second failure is final. The count of exactly one
  // also shows that the failures above asked for no update.
  const auto before = fake_.runs().size();
  EXPECT_FALSE(convert_download(json{{"id", "nsigxxxxxxx"}, {"title", "T"}}, ConvertFormat::mp4, setup_));
  EXPECT_EQ(updates_, 1);
  EXPECT_EQ(fake_.runs().size(), before + 2);
}

}  // namespace
}  // namespace wc::downloads
