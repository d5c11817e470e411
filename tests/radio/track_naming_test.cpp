/*
 * Checks how recordings get their names: a stream title is split into artist and song, patterns
 * are filled in to give a song's path, and whole shows get a title from their times and then a
 * free file name. Song paths are worked out here from values alone, while the test for whole shows
 * needs a real folder, because a name counts as taken once its file exists. Show titles depend on
 * a manual clock and on the time zone of the process.
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "radio/finalize.hpp"
#include "radio/track_naming.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio {
namespace {

namespace fs = std::filesystem;

// Only a hyphen with blanks around it splits, and only the first one. An en dash or a bare hyphen
// leaves the artist empty and the whole text as the song.
TEST(TrackNaming, StreamTitleSplitsAtTheFirstSpacedHyphen) {
  struct Case {
    std::string title, artist, song;
  };
  for (const auto& c : std::vector<Case>{
           {"Artist - Title - Live", "Artist", "Title - Live"},
           {"Artist \u2013 Title", "", "Artist \u2013 Title"},
           {"Artist-Title", "", "Artist-Title"},
           {"  Artist   -  Title  ", "Artist", "Title"},
           {"Title", "", "Title"},
       }) {
    const auto split = split_artist_title(c.title);
    EXPECT_EQ(split.artist, c.artist) << c.title;
    EXPECT_EQ(split.title, c.song) << c.title;
  }
}

TEST(TrackNaming, PatternsChooseFolderAndName) {
  const fs::path radio = "/music/Radio";
  struct Case {
    const char* what;
    std::optional<std::string> name, folder;
    std::string artist, title, stream;
    std::string expected;  // below the radio folder
  };
  const std::string long_title(150, 'a');
  // The limit of 120 characters applies to the name without its extension, so the expected name is
  // 120 letters followed by ".mp3".
  auto cut_name = long_title.substr(0, 124);
  cut_name.replace(120, 4, ".mp3");
  // A pattern that comes out empty falls back to the stream title and then to the station. A name
  // of dots is not empty at that point and is lost only in cleaning, so it ends as "Aufnahme"
  // instead. In folder patterns a slash opens a subfolder, but a slash inside a value does not:
  // AC/DC becomes AC-DC. Skipping dot pieces keeps ".." from leading out of the radio folder.
  const std::vector<Case> cases = {
      {"default pattern", std::nullopt, std::nullopt, "A", "T", "A - T: live?", "A - T- live.mp3"},
      {"blank pattern is the default", "  ", "", "A", "T", "Stream", "Stream.mp3"},
      {"empty artist trimmed away", "%artist% - %title%", std::nullopt, "", "Title", "x", "Title.mp3"},
      {"date and station", "%date% %station%", std::nullopt, "A", "T", "x", "2024-03-05 Radio X.mp3"},
      {"slashes and double blanks", "%title%  /  %artist%", std::nullopt, "B", "A", "x", "A - B.mp3"},
      {"cut at 120 characters", std::nullopt, std::nullopt, "", "", long_title, cut_name},
      {"empty name falls back to the stream title", "%artist%", std::nullopt, "", "T", "Stream", "Stream.mp3"},
      {"then to the station", "%artist%", std::nullopt, "", "T", "", "Radio X.mp3"},
      {"a name of dots is no name", "%title%", std::nullopt, "", "...", "", "Aufnahme.mp3"},
      {"device names are guarded", "%title%", std::nullopt, "", "con", "", "_con.mp3"},
      {"values are cleaned before the split", std::nullopt, "%station%/%artist%", "AC/DC", "T", "S",
       "Radio X/AC-DC/S.mp3"},
      {"dot pieces are skipped", std::nullopt, "%artist%/./%title%", "..", "..", "S", "S.mp3"},
      {"backslashes split too", std::nullopt, "a\\ b /c", "", "", "S", "a/b/c/S.mp3"},
  };
  for (const auto& c : cases) {
    const SongNaming naming{c.name, c.folder, c.artist, c.title, c.stream, "Radio X", "2024-03-05"};
    EXPECT_EQ(song_destination(radio, naming, "mp3"), radio / c.expected) << c.what;
  }
}

TEST(TrackNaming, EveryComponentFitsTheFileSystem) {
  // 120 characters of three bytes each: 360 bytes, too long for one name.
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "\u6771";
  const SongNaming naming{std::nullopt, "%title%", "", wide, wide, "S", ""};
  const auto path = song_destination("/r", naming, "mp3");
  for (const auto& component : path) EXPECT_LE(component.string().size(), 255u) << component;
  const auto name = path.filename().string();
  EXPECT_TRUE(name.ends_with(".mp3"));
  // 249 leaves 6 of the 255 bytes free, enough for a suffix such as " (999)".
  EXPECT_LE(name.size(), 249u) << "room for a number";
  // Without the 4 bytes of ".mp3" the length must be a multiple of 3, or the last character would
  // be cut apart.
  EXPECT_EQ((name.size() - 4) % 3, 0u) << "cut at a character boundary";
  EXPECT_EQ(path.parent_path().filename().string().size() % 3, 0u);
}

TEST(TrackNaming, WholeShowsAreNumberedWhenTaken) {
  wc::testing::TempRoot root;
  const auto radio = root.path();
  const auto first = full_show_destination(radio, "Radio X 05.03.2024 21:00\u201322:00", "mp3");
  EXPECT_EQ(first, radio / "Radio X 05.03.2024 21-00\u201322-00.mp3");
  // Only a file on disk makes the name taken; the call above did not reserve it.
  wc::testing::write_file(*first, "x");
  EXPECT_EQ(full_show_destination(radio, "Radio X 05.03.2024 21:00\u201322:00", "mp3"),
            radio / "Radio X 05.03.2024 21-00\u201322-00 (2).mp3");
  const auto wide = full_show_destination(radio, std::string(400, 'w'), "flac");
  EXPECT_LE(wide->filename().string().size(), 249u);
}

TEST(TrackNaming, ShowTitleEndsAtThePlannedEndWhenNearIt) {
  // The expected titles are in UTC, so the zone is fixed here, and tzset makes the change take
  // effect. It holds for the whole process from then on.
  setenv("TZ", "UTC", 1);
  tzset();
  RecordingSession session;
  session.station.name = "Radio X";
  session.startedAt = 1709672400;  // 2024-03-05 21:00
  session.endsAt = 1709676000;     // 22:00
  struct Case {
    std::int64_t now;
    const char* title;
  };
  // From 60 s before the planned end the title shows that end, still so 90 s after it. One second
  // before the window opens, 21:58:59 gives 21:58, and 5 minutes late gives the real 22:05.
  for (const auto& c : std::vector<Case>{
           {1709676090, "Radio X 05.03.2024 21:00\u201322:00"},  // 22:01:30
           {1709675940, "Radio X 05.03.2024 21:00\u201322:00"},  // 21:59:00, the window opens
           {1709675939, "Radio X 05.03.2024 21:00\u201321:58"},
           {1709676300, "Radio X 05.03.2024 21:00\u201322:05"},
       }) {
    ManualClock clock(Clock::WallTime(std::chrono::seconds(c.now)));
    EXPECT_EQ(full_show_title(session, clock), c.title) << c.now;
  }
  // With no planned end the current time is used, cut to the minute: 22:01:30 gives 22:01.
  session.endsAt.reset();
  ManualClock clock(Clock::WallTime(std::chrono::seconds(1709676090)));
  EXPECT_EQ(full_show_title(session, clock), "Radio X 05.03.2024 21:00\u201322:01");
}

}  // namespace
}  // namespace wc::radio
