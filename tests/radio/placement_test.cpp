/*
 * Checks how place_recording_file moves a finished recording to its destination and decides
 * between it and a file already there. Real FLAC tones give the existing files measurable lengths.
 * After each call the tests look at the outcome, the surviving bytes and the folder, which must
 * hold one file and no leftovers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/ffmpeg_probe.hpp"
#include "radio/finalize.hpp"
#include "recording_fixtures.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio {
namespace {

namespace fs = std::filesystem;
using wc::testing::read_file;
using wc::testing::write_file;

class Placement : public ::testing::Test {
 protected:
  std::string flac(double seconds) { return testing::tone(seconds, {"-c:a", "flac", "-f", "flac"}); }

  wc::testing::TempRoot root_;
  // Built from root_, so it has to stay declared after it.
  fs::path destination_ = root_.path() / "Radio" / "Station" / "Song.flac";
};

TEST_F(Placement, TheLongerRecordingStays) {
  const auto one = flac(1);
  const auto two = flac(2);
  const auto source = root_.path() / "new.flac";
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    // A reference to one of the tones above, which must outlive the table.
    const std::string& incoming;
    double duration;
    PlaceOutcome outcome;
  };
  const std::string junk = "not audio";
  // The new file's length is the one the caller states: "equal keeps" passes the one-second tone
  // as 2.0 and it still loses to two seconds. 0.0 stands for an unknown length and replaces
  // nothing, not even an unreadable file.
  const std::vector<Case> cases = {
      {"nothing there", std::nullopt, one, 1.0, PlaceOutcome::placed},
      {"longer replaces", one, two, 2.0, PlaceOutcome::placed},
      {"equal keeps", two, one, 2.0, PlaceOutcome::existing_kept},
      {"shorter keeps", two, one, 1.0, PlaceOutcome::existing_kept},
      {"unmeasurable existing is replaced", junk, one, 1.0, PlaceOutcome::placed},
      {"unknown new duration keeps an unmeasurable one", junk, one, 0.0, PlaceOutcome::existing_kept},
  };
  for (const auto& c : cases) {
    // Starts each case without a destination folder, so the function also has to create it.
    fs::remove_all(root_.path() / "Radio");
    if (c.existing) write_file(destination_, *c.existing);
    write_file(source, c.incoming);
    EXPECT_EQ(place_recording_file(source, destination_, c.duration), c.outcome) << c.name;
    // The source is gone even when the existing file wins, so a caller cannot use it afterwards.
    EXPECT_FALSE(fs::exists(source)) << c.name;
    const auto& expected = c.outcome == PlaceOutcome::placed ? c.incoming : *c.existing;
    EXPECT_EQ(read_file(destination_), expected) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(destination_.parent_path()), fs::directory_iterator()), 1)
        << c.name << ": no temporary sibling left";
  }
}

TEST_F(Placement, AFailedMoveKeepsTheExistingRecording) {
  const auto existing = flac(1);
  write_file(destination_, existing);
  // The new file vanished before it could be moved: neither rename nor copy can work.
  EXPECT_EQ(place_recording_file(root_.path() / "gone.flac", destination_, 5.0), PlaceOutcome::failed);
  EXPECT_EQ(read_file(destination_), existing);
  EXPECT_EQ(std::distance(fs::directory_iterator(destination_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Placement, AcrossFileSystemsTheFileIsCopiedIntoPlace) {
  struct stat here {}, shm {};
  // Different device numbers mean a rename between the two must fail, which forces the copy.
  if (::stat(root_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another file system";
  // The process id keeps test processes running at the same time apart in this shared folder.
  const auto source = fs::path("/dev/shm") / ("wavecask-place-" + std::to_string(::getpid()) + ".flac");
  const auto incoming = flac(2);
  write_file(source, incoming);
  write_file(destination_, flac(1));
  EXPECT_EQ(place_recording_file(source, destination_, 2.0), PlaceOutcome::placed);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(read_file(destination_), incoming);
  EXPECT_EQ(std::distance(fs::directory_iterator(destination_.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace wc::radio
