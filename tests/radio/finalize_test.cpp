/*
 * Runs finalize_track on short generated tones and checks what becomes of the recorded parts: a
 * named and tagged file, a library entry, events and statistics, or nothing at all. The fixture
 * replaces the artwork searches and the library with callbacks that log their calls and return
 * answers preset by the test, while files and settings are real. A test adjusts settings and
 * session first, then has a tone cut into two part files and finalized, and compares the outcome
 * with the radio folder and the logs. Settings and statistics are shared by the whole process, so
 * they are reset before every test and before each case of a table.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/folders.hpp"
#include "core/settings.hpp"
#include "radio/finalize.hpp"
#include "radio/stats.hpp"
#include "recording_fixtures.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio {
namespace {

namespace fs = std::filesystem;
using wc::testing::read_file;
using wc::testing::write_file;

constexpr std::int64_t kMarch5Noon = 1709640000;  // 2024-03-05 12:00 UTC

// Tones are made once per program; every test writes its own part files from them.
const std::string& mp3_tone(int seconds) {
  // References to map entries stay valid when further lengths are added, so callers may keep the
  // returned string for the rest of the program. An empty entry means that the tone has not been
  // made yet.
  static std::map<int, std::string> made;
  auto& bytes = made[seconds];
  // Without the Xing header and the ID3 tag the bytes are plain MPEG frames, as in a radio stream,
  // and a picture tag found later can only come from finalizing.
  if (bytes.empty())
    bytes = testing::tone(seconds, {"-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"});
  return bytes;
}

const std::string& flac_tone(int seconds) {
  static std::map<int, std::string> made;
  auto& bytes = made[seconds];
  if (bytes.empty()) bytes = testing::tone(seconds, {"-c:a", "flac", "-f", "flac"});
  return bytes;
}

class Finalize : public ::testing::Test {
 protected:
  void SetUp() override {
    // File names contain the local date, so a fixed time zone keeps them the same on every
    // machine. tzset makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    fresh();
    ctx_.clock = &clock_;
    ctx_.events = hub_;
    hub_->subscribe_all_windows([this](const shell::EventMessage& m) { events_.push_back(m); });
    ctx_.artwork_with_metadata = [this](std::string_view title, std::string_view artist) {
      lookups_.push_back(std::string(artist) + "|" + std::string(title));
      return metadata_;
    };
    // This callback takes the artist first, the one above the title first. Both log artist before
    // title, and the prefix shows which search was asked.
    ctx_.artwork_first_result = [this](std::string_view artist, std::string_view title) {
      lookups_.push_back("first:" + std::string(artist) + "|" + std::string(title));
      return first_result_;
    };
    ctx_.store_track = [this](const library::LibraryTrack& track) {
      stored_.push_back(track);
      // The answer is the id of the stored track; 0 stands for a library that refused it.
      return store_answer_;
    };
  }
  void TearDown() override { recording_stats_reset_for_tests(); }

  // A clean start for each case of a table.
  void fresh() {
    // The reset has to come before set_engine, or it would wipe the values set there. The preset
    // answers metadata_, first_result_ and store_answer_ are not touched, so a test that sets them
    // keeps them across its cases.
    settings_reset_for_tests();
    recording_stats_reset_for_tests();
    fs::remove_all(default_radio_dir());
    fs::remove(recording_stats_path());
    set_engine([](EngineSettings& e) {
      e.lossless = true;  // the native MP3 writer: quick, and the parts stay as they are
      // With no minimum and the song test off, the two-second tones pass, and a case switches on
      // just the rule it examines.
      e.minDurationSec = 0;
      e.skipJingles = false;
    });
    events_.clear();
    lookups_.clear();
    stored_.clear();
  }

  // Changes the engine part within the current settings, so several calls in one test add up.
  static void set_engine(const std::function<void(EngineSettings&)>& change) {
    settings_update([&](Settings& s) { change(s.engine); });
  }

  // The content type has to match the audio later given to track(); the default fits the MP3
  // tones.
  SessionPtr session(Origin origin = Origin::manual, std::string content_type = "audio/mpeg") {
    auto s = std::make_shared<RecordingSession>();
    s->station.id = "station-1";
    s->station.name = "Radio X";
    s->origin = origin;
    s->container.contentType = std::move(content_type);
    return s;
  }

  // Cuts the audio in the middle without regard to frame borders, so finalizing has to join the
  // parts in the right order. The second half takes the odd byte: 5 bytes become 2 and 3.
  FinishedTrack track(const SessionPtr& s, std::string title, const std::string& audio, bool forced = false) {
    // The counter runs on through fresh(), so part names never repeat within a test.
    const auto name = ".part-" + std::to_string(next_part_++);
    return {{testing::write_part(name + "a", audio.substr(0, audio.size() / 2)),
             testing::write_part(name + "b", audio.substr(audio.size() / 2))},
            std::move(title), "Radio X", s, forced};
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.name);
    return names;
  }

  // Audio files anywhere below the radio folder, temporary ones included.
  std::vector<fs::path> radio_files() const {
    std::vector<fs::path> files;
    // This iterator throws if the folder is missing, so something must have created it before the
    // call.
    for (const auto& entry : fs::recursive_directory_iterator(default_radio_dir()))
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), default_radio_dir()));
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::ranges::sort(files);
    return files;
  }

  wc::testing::TempRoot root_;
  ManualClock clock_{Clock::WallTime(std::chrono::seconds(kMarch5Noon))};
  std::shared_ptr<shell::EventHub> hub_ = std::make_shared<shell::EventHub>();
  RadioContext ctx_;
  std::vector<shell::EventMessage> events_;
  std::vector<std::string> lookups_;
  // Empty means that the checked search finds nothing, which is the state each test starts with.
  std::optional<library::ArtworkWithMetadata> metadata_;
  library::FirstResultArtwork first_result_;
  std::vector<library::LibraryTrack> stored_;
  std::int64_t store_answer_ = 7;
  int next_part_ = 0;
};

TEST_F(Finalize, StoredTrackIsNamedCountedAndAnnounced) {
  // The values are uneven on purpose: the artist has spaces around it that must be trimmed, and
  // the album is blank and must not replace the station name.
  metadata_ = library::ArtworkWithMetadata{"Thunderstruck (Live)", " AC/DC ", "  ", testing::jpeg_picture()};
  settings_update([](Settings& s) {
    s.namePattern = "%date% %artist% - %title%";
    s.folderPattern = "%station%/%artist%";
  });
  std::vector<library::LibraryTrack> hooked;
  auto s = session();
  s->hooks.saved = [&](const library::LibraryTrack& t) { hooked.push_back(t); };

  EXPECT_EQ(finalize_track(ctx_, track(s, "ACDC - Thunderstruck", mp3_tone(2))), FinalizeOutcome::stored);

  EXPECT_EQ(lookups_, std::vector<std::string>{"ACDC|Thunderstruck"});
  // The slash in the artist becomes a hyphen in both folder and file name, since it would
  // otherwise open another folder level. The library entry keeps AC/DC. The names come from the
  // lookup, not from the stream title.
  const auto placed = default_radio_dir() / "Radio X" / "AC-DC" / "2024-03-05 AC-DC - Thunderstruck (Live).mp3";
  EXPECT_EQ(radio_files(), std::vector<fs::path>{fs::relative(placed, default_radio_dir())})
      << "part files and temporary files are gone";
  ASSERT_EQ(stored_.size(), 1u);
  const auto& t = stored_[0];
  EXPECT_EQ(t.title, "Thunderstruck (Live)");
  EXPECT_EQ(t.artist, "AC/DC");
  EXPECT_EQ(t.album, "Radio X") << "a blank album from the lookup leaves the station name";
  EXPECT_EQ(t.source, "radio");
  EXPECT_EQ(t.station, "Radio X");
  EXPECT_EQ(t.file_path, placed.string());
  // MP3 consists of whole frames and the encoder adds padding, so the length is not exactly two
  // seconds.
  EXPECT_NEAR(t.duration, 2.0, 0.15);
  ASSERT_EQ(hooked.size(), 1u);
  // The hook receives the track with the id that the library assigned, so it has to run after the
  // storing.
  EXPECT_EQ(hooked[0].id, 7);

  EXPECT_EQ(event_names(), (std::vector<std::string>{"recording-saved", "recording-update", "library-changed"}));
  EXPECT_EQ(events_[0].payload["id"], 7);
  EXPECT_EQ(events_[0].payload["filePath"], placed.string());
  EXPECT_EQ(s->recordedCount, 1u);
  EXPECT_EQ(recording_stats_json(clock_)["byStation"]["Radio X"], 1);
  // APIC is the ID3v2 frame that holds an attached picture.
  EXPECT_NE(read_file(placed).find("APIC"), std::string::npos) << "the cover is in the tag";
}

TEST_F(Finalize, TheFirstResultFillsInWhenTheCheckedSearchFindsNothing) {
  first_result_ = {std::string("Back in Black"), testing::jpeg_picture()};
  EXPECT_EQ(finalize_track(ctx_, track(session(), "Band - Song", mp3_tone(2))), FinalizeOutcome::stored);
  // The second search is asked only after the first came back empty, and with the same artist and
  // title.
  EXPECT_EQ(lookups_, (std::vector<std::string>{"Band|Song", "first:Band|Song"}));
  ASSERT_EQ(stored_.size(), 1u);
  EXPECT_EQ(stored_[0].album, "Back in Black");
  // The first result supplies album and cover only; the title stays as the stream gave it.
  EXPECT_EQ(stored_[0].title, "Song");
  EXPECT_NE(read_file(*stored_[0].file_path).find("APIC"), std::string::npos);
}

TEST_F(Finalize, RejectedTracksLeaveNoTrace) {
  struct Case {
    const char* what;
    std::function<void(RecordingSession&)> prepare;
    std::string title;
    // A reference, which is sound because the tones live in static maps. A temporary string here
    // would be gone before the loop reads it.
    const std::string& audio;
  };
  const std::vector<Case> cases = {
      {"the filter hook refuses", [](RecordingSession& s) { s.hooks.track_filter = [](const std::string&) { return false; }; },
       "Band - Song", mp3_tone(2)},
      {"the song test refuses",
       [](RecordingSession&) {
         set_engine([](EngineSettings& e) {
           // The word list works only together with this switch. It matches inside the title and
           // regardless of case: "news" rejects "Evening News".
           e.skipJingles = true;
           e.ignoreTitles = {"news"};
         });
       },
       "Evening News", mp3_tone(2)},
      {"as long as the minimum duration",
       [](RecordingSession& s) {
         // FLAC keeps the two seconds exact, where MP3 padding would push the track above the
         // limit. A track exactly as long as the minimum is still rejected.
         s.container.contentType = "audio/flac";
         set_engine([](EngineSettings& e) { e.minDurationSec = 2; });
       },
       "Band - Song", flac_tone(2)},
  };
  for (const auto& c : cases) {
    fresh();
    auto s = session();
    // Has to follow fresh() and session(), because it changes the settings that one resets and the
    // session that the other creates.
    c.prepare(*s);
    EXPECT_EQ(finalize_track(ctx_, track(s, c.title, c.audio)), FinalizeOutcome::rejected) << c.what;
    // A rejected track also loses its part files, which would show up in this list.
    EXPECT_EQ(radio_files(), std::vector<fs::path>{}) << c.what;
    EXPECT_TRUE(stored_.empty()) << c.what;
    EXPECT_TRUE(events_.empty()) << c.what;
    EXPECT_EQ(s->recordedCount, 0u) << c.what;
    // The statistics file is not even created, so a rejection is not counted as a recording with
    // zero tracks.
    EXPECT_FALSE(fs::exists(recording_stats_path())) << c.what;
  }
}

TEST_F(Finalize, TestsStepAsideWhereTheyDoNotApply) {
  struct Case {
    const char* what;
    std::function<void(RecordingSession&)> prepare;
    bool forced;
    std::string title;
    int seconds;
  };
  const std::vector<Case> cases = {
      {"song test off", [](RecordingSession&) { set_engine([](EngineSettings& e) { e.ignoreTitles = {"news"}; }); },
       false, "Evening News", 2},
      {"a forced track skips the minimum duration",
       [](RecordingSession&) {
         // The tone lasts 2 seconds against a minimum of 45, so only the forced flag lets it
         // through.
         set_engine([](EngineSettings& e) { e.minDurationSec = 45; });
       },
       true, "Band - Short", 2},
      {"a forced track skips the filter",
       [](RecordingSession& s) { s.hooks.track_filter = [](const std::string&) { return false; }; }, true,
       "Band - Filtered", 2},
      {"longer than the minimum", [](RecordingSession&) { set_engine([](EngineSettings& e) { e.minDurationSec = 1; }); },
       false, "Band - Long", 2},
  };
  for (const auto& c : cases) {
    fresh();
    auto s = session();
    c.prepare(*s);
    EXPECT_EQ(finalize_track(ctx_, track(s, c.title, mp3_tone(c.seconds), c.forced)), FinalizeOutcome::stored)
        << c.what;
  }
}

TEST_F(Finalize, WholeShowsAreNamedByTheirTitleAndNeverTested) {
  // Each rule alone would refuse the show: it is far shorter than 600 seconds, its title contains
  // "radio", and the filter hook returns false. The full show title on the session switches them
  // all off.
  set_engine([](EngineSettings& e) {
    e.minDurationSec = 600;
    e.skipJingles = true;
    e.ignoreTitles = {"radio"};
  });
  const std::string title = "Radio X 05.03.2024 21:00\u201322:00";
  // The second round has the same title and length. A song would be compared with the existing
  // file, but a show gets a number and both are kept.
  for (int round = 0; round < 2; ++round) {
    auto s = session();
    s->fullShowTitle = title;
    s->hooks.track_filter = [](const std::string&) { return false; };
    EXPECT_EQ(finalize_track(ctx_, track(s, title, mp3_tone(2))), FinalizeOutcome::stored);
  }
  EXPECT_TRUE(lookups_.empty());
  // Colons become hyphens in the file name, while the dash between the times stays. The numbered
  // file sorts first because a space comes before a full stop.
  EXPECT_EQ(radio_files(), (std::vector<fs::path>{"Radio X 05.03.2024 21-00\u201322-00 (2).mp3",
                                                  "Radio X 05.03.2024 21-00\u201322-00.mp3"}));
  ASSERT_EQ(stored_.size(), 2u);
  EXPECT_EQ(stored_[0].artist, "Radio X");
  EXPECT_EQ(stored_[0].title, title);
}

TEST_F(Finalize, ALongerRecordingOfTheSameNameIsKept) {
  const auto existing = default_radio_dir() / "Band - Song.mp3";
  // Four seconds lie between the two recordings tried below: the one of 2 seconds is dropped, the
  // one of 6 takes over the file.
  write_file(existing, mp3_tone(4));
  EXPECT_EQ(finalize_track(ctx_, track(session(), "Band - Song", mp3_tone(2))), FinalizeOutcome::existing_kept);
  EXPECT_EQ(read_file(existing), mp3_tone(4));
  EXPECT_EQ(radio_files(), std::vector<fs::path>{"Band - Song.mp3"});
  EXPECT_TRUE(stored_.empty());
  EXPECT_TRUE(events_.empty());

  // The longer one replaces it.
  EXPECT_EQ(finalize_track(ctx_, track(session(), "Band - Song", mp3_tone(6))), FinalizeOutcome::stored);
  // Only a difference is checked, since the finished file need not equal the bare tone byte for
  // byte.
  EXPECT_NE(read_file(existing), mp3_tone(4));
  EXPECT_EQ(radio_files(), std::vector<fs::path>{"Band - Song.mp3"});
}

TEST_F(Finalize, OnlyManualSessionsAnnounceTheirTracks) {
  for (const auto origin : {Origin::retro, Origin::wishlist}) {
    fresh();
    auto s = session(origin);
    EXPECT_EQ(finalize_track(ctx_, track(s, "Band - Song " + std::to_string(int(origin)), mp3_tone(2))),
              FinalizeOutcome::stored);
    // The library still reports its change and the session still counts the track; just the two
    // recording events are left out.
    EXPECT_EQ(event_names(), std::vector<std::string>{"library-changed"});
    EXPECT_EQ(s->recordedCount, 1u);
  }
}

TEST_F(Finalize, ATrackTheLibraryRefusesIsKeptOnDiskButNotReported) {
  // Every test gets a new fixture object, so this refusal does not carry over to other tests.
  store_answer_ = 0;
  auto s = session();
  EXPECT_EQ(finalize_track(ctx_, track(s, "Band - Song", mp3_tone(2))), FinalizeOutcome::failed);
  EXPECT_EQ(radio_files(), std::vector<fs::path>{"Band - Song.mp3"}) << "the recording is not lost";
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(s->recordedCount, 0u);
  EXPECT_FALSE(fs::exists(recording_stats_path()));
}

TEST_F(Finalize, NothingToBuildFails) {
  auto s = session();
  EXPECT_EQ(finalize_track(ctx_, {{}, "Band - Song", "Radio X", s, false}), FinalizeOutcome::failed);
  const auto empty = testing::write_part(".empty", "");
  // A part without any bytes gives nothing to build either, but unlike the empty list it leaves a
  // file that has to be removed.
  EXPECT_EQ(finalize_track(ctx_, {{empty}, "Band - Song", "Radio X", s, false}), FinalizeOutcome::failed);
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_TRUE(stored_.empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(Finalize, SessionOptionsFollowTheStationAndTheContainer) {
  settings_update([](Settings& s) {
    s.engine.leadInSec = 5;
    s.engine.leadOutSec = 50;
  });
  for (const auto& [type, lead_in, lead_out] : std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>{
           {"audio/mpeg", 5, 30}, {"audio/aac", 5, 30}, {"audio/ogg; codecs=opus", 0, 0}, {"audio/flac", 0, 0}}) {
    auto s = session(Origin::manual, type);
    // Takes the engine values from the settings as they are now, so the update above has to come
    // first. The lead-out of 50 is cut to 30 and the lead-in of 5 stays for MP3 and AAC; for Ogg
    // and FLAC both become 0, also when the content type carries a codecs parameter.
    refresh_session_engine(*s);
    EXPECT_EQ(s->engine.leadInSec, lead_in) << type;
    EXPECT_EQ(s->engine.leadOutSec, lead_out) << type;
  }
}

}  // namespace
}  // namespace wc::radio
