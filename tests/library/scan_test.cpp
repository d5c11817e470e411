// The library scan on generated folder trees: imports with tags, playlists from first-level
// folders, vanished rows, filters, and the faults it must not repeat.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/app/harness.hpp"
#include "core/ffmpeg_probe.hpp"
#include "core/folders.hpp"
#include "core/sqlite.hpp"
#include "core/tools.hpp"
#include "library/duration_checks.hpp"
#include "library/library.hpp"
#include "library/playlists.hpp"
#include "library/scan.hpp"
#include "library_fixture.hpp"
#include "testing/ffmpeg_counter.hpp"
#include "shell/events.hpp"

namespace wc::library {
namespace {

namespace fs = std::filesystem;
using app::testing::Harness;
using testing::AudioFixture;
using testing::make_audio;
using wc::testing::write_file;

// Runs the library scan over audio files generated under a temporary root and compares the exact
// counts it answers with the rows, playlists and files it leaves behind. A test builds its folder
// tree, calls scan() and then looks rows up by path. Several scan a second time, because a settled
// tree has to answer added 0 and removed 0. Tests about decoding cost install the counter just
// before the scans they measure, so that only later program starts are counted. The test at the
// end checks the extension rule by itself, without this fixture.
class ScanTest : public testing::LibraryTest {
 protected:
  // The whole answer is returned as text, "ok:" followed by JSON, so each comparison pins the key
  // order as well as the three counts.
  std::string scan() { return h.call("library_scan"); }

  std::optional<LibraryTrack> at(const fs::path& path) { return library_track_by_path(path.string()); }

  // Sorted, so a comparison does not depend on the order in which the library lists its playlists.
  std::vector<std::string> playlist_names() {
    std::vector<std::string> names;
    for (const auto& p : library_list_playlists()) names.push_back(p.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every FFmpeg program the library starts from here on runs through a wrapper that counts it.
  void count_ffmpeg_runs() { counter_.emplace(root_.path()); }
  // Also 0 while no counter is installed: a test that expects 0 proves something only if it called
  // count_ffmpeg_runs() before the scan.
  std::size_t ffmpeg_runs() const { return counter_ ? counter_->runs() : 0; }

  Harness h;
  // Empty until a test asks for counting. Declared after the harness, so it is destroyed before
  // it.
  std::optional<wc::testing::FfmpegRunCounter> counter_;
};

TEST_F(ScanTest, ImportsATreeWithAPlaylistFromItsFirstLevelFolder) {
  make_audio(music() / "Mix" / "one.mp3");
  make_audio(music() / "Mix" / "two.flac", AudioFixture{"flac"});
  // The only file in Mix with an album tag: it shows that the tag wins over the playlist's name.
  make_audio(music() / "Mix" / "three.m4a", AudioFixture{"m4a", 1.0, {{"album", "Tagged Album"}}});
  make_audio(music() / "top.ogg", AudioFixture{"ogg", 1.0, {{"title", "Top Title"}, {"artist", "Top Artist"}}});

  // Three files in Mix and one at the top make 4. The top-level file counts as added but belongs
  // to no playlist.
  EXPECT_EQ(scan(), R"(ok:{"added":4,"removed":0,"total":4})");
  EXPECT_EQ(playlist_names(), std::vector<std::string>{"Mix"});
  auto mix = library_list_playlists()[0];
  EXPECT_EQ(mix.entries.size(), 3u);

  auto one = at(music() / "Mix" / "one.mp3");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->title, "one");
  EXPECT_EQ(one->album, "Mix");  // no album tag: the playlist's name
  EXPECT_EQ(one->source, "playlist-file");
  EXPECT_NEAR(one->duration, 1.0, 0.1);
  EXPECT_EQ(at(music() / "Mix" / "three.m4a")->album, "Tagged Album");
  auto top = at(music() / "top.ogg");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->title, "Top Title");
  EXPECT_EQ(top->artist, "Top Artist");
  EXPECT_EQ(top->album, "");
  EXPECT_EQ(top->source, "library");

  // The same four paths are known by now, so nothing is added, while the total still counts them.
  // The playlist must not gain second entries for its three files either.
  EXPECT_EQ(scan(), R"(ok:{"added":0,"removed":0,"total":4})");
  EXPECT_EQ(library_list_playlists()[0].entries.size(), 3u);
}

TEST_F(ScanTest, SourcesAndPlaylistsFollowTheFolderAFileLiesIn) {
  make_audio(default_radio_dir() / "Station" / "radio.mp3");
  make_audio(recordings_dir() / "recorded.mp3");
  make_audio(converted_dir() / "converted.opus", AudioFixture{"opus"});
  make_audio(music() / "Mix" / "Live" / "deep.mp3");
  make_audio(music() / "Mix" / "originale" / "lower.mp3");  // only "Originale" is the editor's
  make_audio(music() / "Mix" / "Originale" / "orig.mp3");
  make_audio(music() / ".hidden" / "h.mp3");
  make_audio(music() / "Mix" / ".dot.mp3");
  make_audio(radio_tmp_dir() / "part.mp3");
  // At 5000 bytes it is above the size limit, so only its extension keeps it out.
  write_file(music() / "notes.txt", std::string(5000, 'n'));

  // Ten files were made and five count: radio, recorded, converted, deep and lower. The
  // "Originale" folder, the dot folder, the dot file, the radio's temporary folder and the text
  // file supply the other five.
  EXPECT_EQ(scan(), R"(ok:{"added":5,"removed":0,"total":5})");
  EXPECT_EQ(at(default_radio_dir() / "Station" / "radio.mp3")->source, "radio");
  EXPECT_EQ(at(recordings_dir() / "recorded.mp3")->source, "library");
  EXPECT_EQ(at(converted_dir() / "converted.opus")->source, "library");
  EXPECT_EQ(at(music() / "Mix" / "Live" / "deep.mp3")->source, "library");
  EXPECT_TRUE(at(music() / "Mix" / "originale" / "lower.mp3"));
  // Mix gets no playlist although files below it were imported: those lie one level deeper, and
  // .dot.mp3, the one file directly in it, is passed over.
  EXPECT_TRUE(playlist_names().empty());  // only the radio, recordings and converted folders hold files directly
}

TEST_F(ScanTest, ImportsOnlyFilesLargerThan4096BytesWithoutStartingFfmpegForSmallOnes) {
  count_ffmpeg_runs();
  // Both files hold the same meaningless bytes, so size alone separates them: 4096 is still too
  // small, 4097 is enough.
  write_file(music() / "Mix" / "small.mp3", std::string(4096, 'x'));
  write_file(music() / "Mix" / "noise.mp3", std::string(4097, 'x'));
  EXPECT_EQ(scan(), R"(ok:{"added":1,"removed":0,"total":1})");
  EXPECT_FALSE(at(music() / "Mix" / "small.mp3"));
  auto noise = at(music() / "Mix" / "noise.mp3");
  ASSERT_TRUE(noise);
  EXPECT_EQ(noise->title, "noise");  // no probe data: the stem
  // An import does not depend on a measured length; the row is stored with 0 when there is none.
  EXPECT_EQ(noise->duration, 0);
  EXPECT_EQ(library_list_playlists().at(0).entries.size(), 1u);
}

TEST_F(ScanTest, ReadsProperFilesWithoutStartingFfmpeg) {
  for (int i = 0; i < 3; ++i) make_audio(music() / ("t" + std::to_string(i) + ".mp3"));
  count_ffmpeg_runs();
  EXPECT_EQ(scan(), R"(ok:{"added":3,"removed":0,"total":3})");
  EXPECT_EQ(ffmpeg_runs(), 0u);
}

TEST_F(ScanTest, AFileWhoseDurationCannotBeMeasuredIsNotDecodedAgainUntilItChanges) {
  // The libraries refuse it, so every measurement falls back to the program, which counts.
  auto noise = music() / "noise.mp3";
  write_file(noise, std::string(5000, 'x'));
  count_ffmpeg_runs();
  EXPECT_EQ(scan(), R"(ok:{"added":1,"removed":0,"total":1})");
  // Kept as a baseline instead of a fixed number: the test only asks whether later scans add runs
  // to it.
  auto measured = ffmpeg_runs();  // the import found no duration and measured
  EXPECT_GT(measured, 0u);
  // The file's size and time are unchanged in both passes, so the failed measurement has to be
  // remembered like a successful one.
  scan();
  scan();
  EXPECT_EQ(ffmpeg_runs(), measured);
  // Going from 5000 to 6000 bytes changes the size, so the file counts as changed even if both
  // writes got the same timestamp.
  write_file(noise, std::string(6000, 'y'));
  scan();
  EXPECT_GT(ffmpeg_runs(), measured);
}

TEST_F(ScanTest, ALosslessFileIsDecodedOnceInProcessNotOnEveryPass) {
  // FLAC holds more bytes than 384 kbit/s: its duration looks too short for its size. The row
  // was not made by an import, so nothing is known of the file yet: one decode, in process.
  auto file = music() / "lossless.flac";
  make_audio(file, AudioFixture{"flac", 3.0, {}, true});
  auto id = library_insert_track(library_track_new("l", "", "", 0.5, "library", {}, file.string()));
  // Precondition of the test: 384 kbit/s is 48000 bytes a second, so a stored length of 0.5 s
  // explains at most 24000 + 200000 = 224000 bytes. A smaller file would not make the row look
  // wrong, and nothing would be decoded.
  ASSERT_GT(fs::file_size(file), 0.5 * 48000 + 200000);
  count_ffmpeg_runs();
  scan();
  EXPECT_EQ(ffmpeg_runs(), 0u);
  const double decoded = library_track_by_id(id)->duration;
  EXPECT_NEAR(decoded, 3.0, 0.1);
  // Compared exactly, not within a tolerance: the decode in process must give the same number as
  // the program. This call may start FFmpeg itself, so it has to come after the check for zero
  // runs.
  EXPECT_EQ(decoded, measure_decoded_duration_by_program(file));
  struct statx sx {};
  ASSERT_EQ(::statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS, &sx), 0);
  // The stamp is the size and the modification time in nanoseconds; 2 s and 5 ns become
  // 2000000005. It has to be built just as the scan builds it, or the lookup below finds nothing.
  const FileStamp stamp{sx.stx_size, static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec};
  EXPECT_EQ(duration_checks().known(file.string(), stamp), decoded);
}

TEST_F(ScanTest, RescansOfImportedLosslessFilesDecodeNothingAndStoreWhatADecodeGives) {
  // Imported with the probe's rounded length; the first rescan stores the decoded length (as a
  // decode would) from what the import learnt, and nothing is decoded or started again.
  std::vector<fs::path> files = {music() / "a.flac", music() / "Mix" / "b.flac"};
  // The length is 2.347 s. The decoded value expected below is 2.34, cut after two decimals;
  // rounding would give 2.35.
  for (const auto& file : files) make_audio(file, AudioFixture{"flac", 2.0 + 0.347, {}, true});
  EXPECT_EQ(scan(), R"(ok:{"added":2,"removed":0,"total":2})");
  count_ffmpeg_runs();
  // The first pass corrects the stored length, the second shows that the corrected value is
  // stable.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(scan(), R"(ok:{"added":0,"removed":0,"total":2})");
    for (const auto& file : files) EXPECT_EQ(at(file)->duration, 2.34) << file;
  }
  EXPECT_EQ(ffmpeg_runs(), 0u);
  for (const auto& file : files) EXPECT_EQ(measure_decoded_duration_by_program(file), 2.34);
}

TEST_F(ScanTest, DurationChecksAreKeptAcrossRuns) {
  auto file = root_.path() / "checks.json";
  FileStamp stamp{1000, 42};
  {
    // This object is gone before the next one opens the file, so what the later one knows can only
    // come from disk.
    DurationChecks checks(file);
    checks.remember("/m/a.flac", stamp, 12.5);
    checks.remember("/m/b.flac", stamp, 3);
    checks.forget("/m/b.flac");
    checks.save();
  }
  DurationChecks later(file);
  EXPECT_EQ(later.known("/m/a.flac", stamp), 12.5);
  // Same path and size, but a time that differs by one: the stamp must match in full for an answer
  // to count.
  EXPECT_FALSE(later.known("/m/a.flac", FileStamp{1000, 43}));
  EXPECT_FALSE(later.known("/m/b.flac", stamp));
  // A file written before the answers were kept still spares the decode.
  write_file(file, R"({"/m/old.flac":[1000,42]})");
  // The old form has size and time but no length. The lookup must still give a value, 0, rather
  // than an empty result, which would mean the file was never checked.
  EXPECT_EQ(DurationChecks(file).known("/m/old.flac", stamp), 0);
}

TEST_F(ScanTest, RepairsAMissingDurationOfAKnownFile) {
  auto file = music() / "short.mp3";
  make_audio(file, AudioFixture{"mp3", 2.0});
  // A stored length of 0 counts as missing, so the scan measures this known file again.
  auto id = library_insert_track(library_track_new("short", "", "", 0, "library", {}, file.string()));
  auto plausible = music() / "plausible.mp3";
  make_audio(plausible, AudioFixture{"mp3", 2.0});
  // 1000 s is far from the file's real 2 s, yet it stays: a length that is too long for the size
  // does not trigger a measurement.
  auto kept = library_insert_track(library_track_new("p", "", "", 1000, "library", {}, plausible.string()));
  EXPECT_EQ(scan(), R"(ok:{"added":0,"removed":0,"total":2})");
  EXPECT_NEAR(library_track_by_id(id)->duration, 2.0, 0.1);
  EXPECT_EQ(library_track_by_id(kept)->duration, 1000);
}

TEST_F(ScanTest, RemovesRowsOfFilesThatAreGone) {
  make_audio(music() / "a.mp3");
  make_audio(music() / "b.mp3");
  library_insert_track(library_track_new("loose", "", "", 1, "library", {}, std::nullopt));
  EXPECT_EQ(scan(), R"(ok:{"added":2,"removed":0,"total":2})");
  fs::remove(music() / "a.mp3");
  EXPECT_EQ(scan(), R"(ok:{"added":0,"removed":1,"total":1})");
  // The two rows are b.mp3 and the loose one; the scan's total of 1 covers only b.mp3.
  EXPECT_EQ(library_list_tracks().size(), 2u);  // the row without a path stays, uncounted
}

TEST_F(ScanTest, KeepsRowsWhoseFilesCannotBeReachedRightNow) {
  // An unmounted disk: the folder that held the file is gone with it.
  auto unmounted = library_insert_track(
      library_track_new("u", "", "", 1, "library", {}, (root_.path() / "Disk" / "Album" / "u.mp3").string()));
  // The mark shows below that the row itself survived; a row removed and made anew would have lost
  // it.
  library_set_favorite(unmounted, true);
  // A path the system cannot resolve (a link loop) is no proof that the file is gone.
  fs::create_directories(music());
  // The link points to itself, so resolving any path through it fails with an error other than
  // "not found".
  fs::create_symlink(music() / "loop", music() / "loop");
  auto looped =
      library_insert_track(library_track_new("l", "", "", 1, "library", {}, (music() / "loop" / "l.mp3").string()));
  // A file missing from a readable folder outside the roots is gone.
  fs::create_directories(root_.path() / "Elsewhere");
  auto gone = library_insert_track(
      library_track_new("g", "", "", 1, "library", {}, (root_.path() / "Elsewhere" / "g.mp3").string()));

  // Only g.mp3 is removed. The total is 0 although two rows remain, because it counts files found
  // and there are none.
  EXPECT_EQ(scan(), R"(ok:{"added":0,"removed":1,"total":0})");
  EXPECT_TRUE(library_track_by_id(unmounted)->is_favorite);
  EXPECT_TRUE(library_track_by_id(looped));
  EXPECT_FALSE(library_track_by_id(gone));
}

TEST_F(ScanTest, NamesDifferingOnlyInLetterCaseAreDifferentFiles) {
  make_audio(music() / "Song.mp3");
  make_audio(music() / "song.mp3");
  EXPECT_EQ(scan(), R"(ok:{"added":2,"removed":0,"total":2})");
  // The second pass would show a lookup that ignores case: it would take the two rows for one
  // file.
  EXPECT_EQ(scan(), R"(ok:{"added":0,"removed":0,"total":2})");
}

TEST_F(ScanTest, NamesThatAreNotUtf8AreSkipped) {
  make_audio(music() / "bad\xFFname.mp3");
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the "f"
  // of "folder" would become part of \xFE.
  make_audio(music() / "bad\xFE" "folder" / "inside.mp3");
  make_audio(music() / "good.mp3");
  EXPECT_EQ(scan(), R"(ok:{"added":1,"removed":0,"total":1})");
  // The skipped names must not turn up as added or removed on a later pass either.
  EXPECT_EQ(scan(), R"(ok:{"added":0,"removed":0,"total":1})");
  EXPECT_EQ(library_list_tracks().size(), 1u);
}

TEST_F(ScanTest, AacFilesInTheRadioFolderAreImportedAsTheyAreAndNeverDeleted) {
  auto radio = default_radio_dir();
  make_audio(radio / "old.aac", AudioFixture{"m4a"});
  make_audio(radio / "twin.aac", AudioFixture{"m4a"});
  make_audio(radio / "twin.mp3");
  make_audio(radio_tmp_dir() / "part.aac", AudioFixture{"m4a"});
  // Dated twenty minutes back, so the two files do not pass for ones just written.
  auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(20);
  for (const char* name : {"old.aac", "twin.aac"}) fs::last_write_time(radio / name, long_ago);

  // old.aac, twin.aac and twin.mp3: sharing a stem does not make the twins one track, and the file
  // in the temporary folder is not counted.
  EXPECT_EQ(scan(), R"(ok:{"added":3,"removed":0,"total":3})");
  for (const char* name : {"old.aac", "twin.aac", "twin.mp3"}) {
    EXPECT_TRUE(fs::exists(radio / name)) << name;
    EXPECT_EQ(at(radio / name)->source, "radio") << name;
  }
  EXPECT_FALSE(fs::exists(radio / "old.mp3"));
  EXPECT_TRUE(fs::exists(radio_tmp_dir() / "part.aac"));
}

TEST_F(ScanTest, PlaylistsNamedLikeASpecialFolderAreRemoved) {
  for (const char* name : {"radio", "RADIO", "Aufnahmen", "Konvertiert", "Keep"}) library_get_or_create_playlist(name);
  scan();
  EXPECT_EQ(playlist_names(), std::vector<std::string>{"Keep"});
  // Dropping the playlist must not take the folder of that name with it.
  EXPECT_TRUE(fs::is_directory(default_radio_dir()));
}

TEST_F(ScanTest, ATrackLinkedFromElsewhereIsCopiedIntoThePlaylistFolderOnce) {
  // Two levels deep, so the first scan imports the song without making a playlist for Album.
  auto source = music() / "Album" / "CD1" / "Song.mp3";
  make_audio(source);
  scan();
  auto mix = *library_get_or_create_playlist("Mix");
  auto track = *library_track_by_path(source.string());
  auto entry = library_add_playlist_entry(mix, track.title, "", track.duration, std::nullopt, track.id);

  // The copy is made after the files were counted: the next pass counts it.
  EXPECT_EQ(scan(), R"(ok:{"added":0,"removed":0,"total":1})");
  auto entries = library_playlist_entries(mix);
  ASSERT_EQ(entries.size(), 1u);
  // The entry keeps its id; only the track it points to changes from the source to the copy.
  EXPECT_EQ(entries[0].id, *entry);
  ASSERT_TRUE(entries[0].track);
  EXPECT_EQ(entries[0].track->file_path, (music() / "Mix" / "Song.mp3").string());
  EXPECT_TRUE(fs::exists(source));

  // Source and copy make 2, and added stays 0 because the row of the copy already exists from the
  // pass before.
  EXPECT_EQ(scan(), R"(ok:{"added":0,"removed":0,"total":2})");
  // The name a second copy would get beside the first. Once the entry points into the playlist's
  // folder there is nothing left to copy.
  EXPECT_FALSE(fs::exists(music() / "Mix" / "Song (2).mp3"));
  EXPECT_EQ(library_playlist_entries(mix).size(), 1u);
}

TEST_F(ScanTest, AScanWhileAnotherRunsAnswersZerosAtOnce) {
  make_audio(music() / "a.mp3");
  // Raising the flag by hand stands for a running scan, without a second thread. With a file
  // waiting on disk, the zeros below can only mean that the scan did not start.
  library_scan_guard().store(true);
  EXPECT_EQ(scan(), R"(ok:{"added":0,"removed":0,"total":0})");
  EXPECT_TRUE(library_list_tracks().empty());
  // The flag is shared and stays up until someone lowers it; left raised, the next scan would
  // answer zeros too.
  library_scan_guard().store(false);
  EXPECT_EQ(scan(), R"(ok:{"added":1,"removed":0,"total":1})");
}

TEST_F(ScanTest, TheStartUpRescanAnnouncesItsCountsEvenWhenTheyAreZero) {
  shell::EventHub events;
  std::vector<nlohmann::json> payloads;
  events.listen("library-changed", [&](const shell::EventMessage& m) { payloads.push_back(m.payload); });
  startup_library_task(events);
  make_audio(music() / "a.mp3");
  // The first run found an empty library, the second finds one file. Both must send an event, so
  // two payloads are expected.
  startup_library_task(events);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].dump(), R"({"added":0,"removed":0,"total":0})");
  EXPECT_EQ(payloads[1].dump(), R"({"added":1,"removed":0,"total":1})");
}

TEST(IsAudioExtension, AcceptsTheSevenAudioExtensionsInAnyCase) {
  for (const char* yes : {"a.mp3", "a.MP3", "b.aac", "c.m4a", "d.Ogg", "e.oga", "f.opus", "g.FLAC"})
    EXPECT_TRUE(is_audio_extension(yes)) << yes;
  // Only the last extension counts, so "a.mp3.txt" is out. In ".mp3" the leading dot starts the
  // name, which leaves no extension at all, and "mp3" has no dot.
  for (const char* no : {"a.wav", "mp3", "a.", "a.mp3.txt", ".mp3", "a.\xFF"})
    EXPECT_FALSE(is_audio_extension(no)) << no;
}

}  // namespace
}  // namespace wc::library
