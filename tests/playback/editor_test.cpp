// The editor on real files with the real FFmpeg: edits in place and as copies, kept originals
// and what happens when one cannot be written, restores and splits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>

#include "core/tools.hpp"
#include "fixtures.hpp"
#include "library/database.hpp"
#include "library/decoded_duration.hpp"
#include "library/library.hpp"
#include "playback/codes.hpp"
#include "playback/editor.hpp"
#include "testing/ffmpeg_run.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;

namespace wc::playback {
namespace {

using wc::playback::testing::read_bytes;

// A fresh folder and library per test.
class EditorOnFiles : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and remove_all clears what an earlier
  // run with the same id may have left. The library is one per process, so it is reopened here on
  // a fresh database before a test adds rows.
  void SetUp() override {
    folder = fs::temp_directory_path() / ("wc-editor-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "music");
    ASSERT_TRUE(library::library_reopen_at(folder / "library.sqlite"));
    music = folder / "music";
  }
  // One test puts a script in place of ffmpeg, so the default search is set again here, even after
  // a failed assertion. The remove_all with an error code cannot throw on a file system error.
  void TearDown() override {
    set_tool_search(default_tool_search());
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  // Generates a sine tone with FFmpeg. The codec arguments stand after the input and before the
  // output path, which makes them output options; without them the file extension decides the
  // codec.
  fs::path make_audio(const std::string& name, double seconds, std::vector<std::string> codec = {}) {
    std::vector<std::string> args{"-f", "lavfi", "-i", "sine=f=440:sample_rate=44100:d=" + std::to_string(seconds)};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back((music / name).string());
    wc::testing::run_ffmpeg(args);
    return music / name;
  }

  // Gives the row a play count of 1 and the favourite mark, so a test can tell a row that survived
  // an edit from a newly made one, which starts at 0.
  std::int64_t add_row(const fs::path& path, const std::string& title = "Song") {
    auto id = library::library_add_or_update_track(
        library::library_track_new(title, "Artist", "Album", 1, library::kSourceLibrary, std::nullopt, path.string()));
    library::library_bump_play_count(id);
    library::library_set_favorite(id, true);
    return id;
  }

  // Names in the music folder, hidden ones too, "Originale/…" for kept originals.
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(music))
      if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), music).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder, music;
  // The file operations the editor works through. Tests replace single functions in such a set to
  // make one step fail.
  playback::EditorFiles files = real_editor_files();
};

AudioEditOptions kept_range(double start, double end) {
  AudioEditOptions options;
  options.start_fraction = start;
  options.end_fraction = end;
  return options;
}

TEST_F(EditorOnFiles, EditsEveryFormatInPlaceAndKeepsTheOriginal) {
  struct Case {
    std::string name;
    std::vector<std::string> codec;
    double fade;
    std::string result;
    std::string result_codec;
  };
  // The fields are source name, encoder, fade-in seconds, expected name and expected codec. The
  // fade rules out a stream copy: plain AAC without one stays c.aac, while c2.aac has to be
  // encoded and ends as c2.m4a. WMA has no output format of its own and becomes MP3 even without a
  // fade.
  const Case cases[] = {
      {"a.mp3", {"-c:a", "libmp3lame"}, 0, "a.mp3", "mp3"},
      {"b.m4a", {"-c:a", "aac"}, 0, "b.m4a", "aac"},
      {"c.aac", {"-c:a", "aac"}, 0, "c.aac", "aac"},
      {"c2.aac", {"-c:a", "aac"}, 1, "c2.m4a", "aac"},
      {"d.ogg", {"-c:a", "libvorbis"}, 0, "d.ogg", "vorbis"},
      {"e.ogg", {"-c:a", "libopus"}, 1, "e.ogg", "opus"},
      {"f.opus", {"-c:a", "libopus"}, 0, "f.opus", "opus"},
      {"g.flac", {"-c:a", "flac"}, 0, "g.flac", "flac"},
      {"h.wav", {"-c:a", "pcm_s24le"}, 1, "h.wav", "pcm_s24le"},
      {"i.wma", {"-c:a", "wmav2"}, 0, "i.mp3", "mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = make_audio(c.name, 5, c.codec);
    const auto original = read_bytes(source);
    auto id = add_row(source);
    // Of the 5 seconds, 0.2 to 0.8 leaves 3. The tolerance of 0.15 further down allows for cuts
    // that fall on codec frames.
    auto options = kept_range(0.2, 0.8);
    options.fade_in = c.fade;
    auto result = edit_audio_file(files, id, source.string(), options, 0);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->file_path, (music / c.result).string());
    EXPECT_FALSE(result->is_copy);
    EXPECT_EQ(result->track_id, id);
    EXPECT_NEAR(library::measure_decoded_duration(result->file_path), 3, 0.15);
    // The reported duration is the one measured on the finished file, not the planned length.
    EXPECT_NEAR(result->duration, library::measure_decoded_duration(result->file_path), 1e-9);
    EXPECT_EQ(probe_source(result->file_path).audio_codec, c.result_codec);
    // The original is kept byte for byte under its old name, even when the edited file got another
    // extension.
    EXPECT_EQ(read_bytes(music / kOriginalsFolder / c.name), original);
    auto row = library::library_track_by_id(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->file_path, result->file_path);
    EXPECT_NEAR(row->duration, result->duration, 1e-9);
    EXPECT_EQ(row->play_count, 1);
    EXPECT_TRUE(row->is_favorite);
    // With a new extension the result does not overwrite the source, so the old file has to be
    // gone from its place; otherwise the song would be there twice.
    if (c.result != c.name) {
      EXPECT_FALSE(fs::exists(source));
    }
  }
  for (const auto& name : listing()) EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST_F(EditorOnFiles, ANewExtensionNeverReplacesAnUnrelatedFileAndASecondEditKeepsTheFirstOriginal) {
  auto wma = make_audio("Song.wma", 4, {"-c:a", "wmav2"});
  auto unrelated = make_audio("Song.mp3", 2);
  const auto unrelated_bytes = read_bytes(unrelated);
  const auto wma_bytes = read_bytes(wma);
  auto id = add_row(wma);
  // WMA turns into MP3, but Song.mp3 belongs to another recording. The result therefore takes the
  // next free name, and the row follows it there.
  auto first = edit_audio_file(files, id, wma.string(), kept_range(0, 0.5), 0);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->file_path, (music / "Song (2).mp3").string());
  EXPECT_EQ(read_bytes(unrelated), unrelated_bytes);
  EXPECT_EQ(library::library_track_by_id(id)->file_path, first->file_path);

  auto second = edit_audio_file(files, id, first->file_path, kept_range(0, 0.5), 0);
  ASSERT_TRUE(second) << second.error().text();
  // The first edit halves 4 seconds to 2 and the second halves those to 1. It starts from the
  // edited file, not from the kept original.
  EXPECT_NEAR(second->duration, 1, 0.1);
  // The second edit keeps its own source under that file's name, next to Song.wma, which stays as
  // it was.
  EXPECT_EQ(read_bytes(music / kOriginalsFolder / "Song.wma"), wma_bytes);
  EXPECT_TRUE(fs::exists(music / kOriginalsFolder / "Song (2).mp3"));
  EXPECT_FALSE(fs::exists(wma));
}

TEST_F(EditorOnFiles, CopiesAreNumberedNewRows) {
  auto source = make_audio("Song.mp3", 4);
  const auto bytes = read_bytes(source);
  auto id = add_row(source, "Title");
  auto options = kept_range(0, 0.5);
  options.make_copy = true;
  // The second copy finds the first name taken and puts the number inside the brackets. The row
  // title carries no number, so both copies are called Title (Enhanced).
  for (const std::string name : {"Song (Enhanced).mp3", "Song (Enhanced 2).mp3"}) {
    auto copy = edit_audio_file(files, id, source.string(), options, 0);
    ASSERT_TRUE(copy) << copy.error().text();
    EXPECT_EQ(copy->file_path, (music / name).string());
    EXPECT_TRUE(copy->is_copy);
    auto row = library::library_track_by_id(copy->track_id);
    ASSERT_TRUE(row);
    EXPECT_NE(row->id, id);
    EXPECT_EQ(row->title, "Title (Enhanced)");
    EXPECT_EQ(row->play_count, 0);
  }
  // A copy leaves the source alone, so there is nothing to keep and the originals folder is not
  // even created.
  EXPECT_EQ(read_bytes(source), bytes);
  EXPECT_FALSE(fs::exists(music / kOriginalsFolder));
}

TEST_F(EditorOnFiles, RefusesWhatItMustNotTouch) {
  auto source = make_audio("Song.mp3", 2);
  auto other = make_audio("Other.mp3", 2);
  auto id = add_row(other);
  struct Case {
    std::int64_t id;
    std::string path;
    double fallback;
    std::string error;
  };
  // An id of 0 stands for a file without a library row. The last two cases name a file that does
  // not exist and a folder.
  const Case cases[] = {
      {id, source.string(), 0, codes::kSourceMissing},  // the row names another file
      {0, "Song.mp3", 0, codes::kSourceMissing},        // not absolute
      {0, (music / "none.mp3").string(), 0, codes::kSourceMissing},
      {0, music.string(), 0, codes::kSourceMissing},
  };
  for (const auto& c : cases) {
    auto result = edit_audio_file(files, c.id, c.path, kept_range(0.2, 0.8), c.fallback);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().text(), c.error) << c.path;
    // Restoring refuses the same four inputs as editing does.
    EXPECT_FALSE(restore_kept_original(files, c.id, c.path)) << c.path;
  }
  // The exact listing shows that a refusal leaves no render, no hidden file and no kept original
  // behind.
  EXPECT_EQ(listing(), (std::vector<std::string>{"Other.mp3", "Song.mp3"}));
}

// Each way a kept original or the final rename can fail leaves the source whole, no render and
// the row as it was.
TEST_F(EditorOnFiles, AnOriginalThatCannotBeKeptStopsTheEdit) {
  auto source = make_audio("Song.mp3", 3);
  const auto bytes = read_bytes(source);
  auto id = add_row(source);
  struct Case {
    std::string name;
    std::function<void(playback::EditorFiles&)> inject;
    bool originals_is_file;
  };
  const Case cases[] = {
      {"Originale is a file", [](playback::EditorFiles&) {}, true},
      {"copy fails", [](playback::EditorFiles& f) { f.copy_file = [](const fs::path&, const fs::path&) { return ENOSPC; }; },
       false},
      {"copy writes half", [](playback::EditorFiles& f) {
         // Leaves a partial file and then reports an error, so the editor has to remove what the
         // failed copy had already written.
         f.copy_file = [](const fs::path&, const fs::path& to) {
           std::ofstream(to) << "half";
           return EIO;
         };
       }, false},
      {"final rename fails", [](playback::EditorFiles& f) {
         // The capture takes the real function before the assignment replaces it. Just a rename
         // that may replace its target fails; the others go through, so the edit gets as far as
         // putting the result over the source.
         f.rename_file = [real = f.rename_file](const fs::path& from, const fs::path& to, bool replace) {
           return replace ? EROFS : real(from, to, replace);
         };
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the folder. The first one puts a plain file of that name there,
    // which would make the following cases fail for the wrong reason.
    fs::remove_all(music / kOriginalsFolder);
    if (c.originals_is_file) std::ofstream(music / kOriginalsFolder) << "x";
    auto injected = real_editor_files();
    c.inject(injected);
    auto result = edit_audio_file(injected, id, source.string(), kept_range(0.2, 0.8), 0);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("FILE_SAVE_FAILED: ")) << result.error().text();
    EXPECT_EQ(read_bytes(source), bytes);
    auto row = library::library_track_by_id(id);
    EXPECT_EQ(row->file_path, source.string());
    EXPECT_EQ(row->play_count, 1);
    // Hidden names are looked for at the top level and, through the slash and dot, inside the
    // originals folder too.
    for (const auto& name : listing()) EXPECT_FALSE(name.find("/.") != std::string::npos || name.starts_with(".")) << name;
  }
  fs::remove_all(music / kOriginalsFolder);
}

// Set when this program runs again inside the namespace of the test below: the music folder.
constexpr const char* kInsideMountVariable = "WAVECASK_EDITOR_INSIDE_MOUNT";

// Inside its own user and mount namespace, "Originale" is a read-only bind mount or a tiny
// tmpfs (the test may run as root, which ignores mode bits). The edit must refuse and leave
// everything whole.
TEST_F(EditorOnFiles, ARefusingOriginalsFolderStopsTheEdit) {
  // Tries the same kind of namespace first. Some systems and containers forbid it, and then the
  // test is skipped, not failed.
  if (std::system("unshare -U -r -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "unprivileged user and mount namespaces are refused here";
  // Bigger than the tmpfs.
  auto source = make_audio("Song.wav", 8, {"-ac", "2", "-c:a", "pcm_s16le"});
  const auto bytes = read_bytes(source);
  const auto self = fs::read_symlink("/proc/self/exe");
  const std::string originals = (music / kOriginalsFolder).string();
  // The bind mount comes first because the read-only flag takes effect with the remount. For the
  // second case, 8 seconds of 44100 Hz stereo at 2 bytes a sample are about 1.41 million bytes,
  // more than the 1 MiB of the tmpfs, so keeping the original runs out of space.
  for (const std::string mount : {"mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\"",
                                  "mount -t tmpfs -o size=1m tmpfs \"$1\""}) {
    SCOPED_TRACE(mount);
    fs::remove_all(originals);
    fs::create_directories(originals);
    // After the quoted script, sh takes the test program as $0 and the originals folder as $1. A
    // failed mount ends the chain with an error, and exec hands the inner test's exit status to
    // std::system, so both kinds of failure show in the check for 0.
    const std::string command = std::string(kInsideMountVariable) + "='" + music.string() + "' unshare -U -r -m sh -c '" +
                                mount + " && exec \"$0\" --gtest_filter=EditorInsideMount.*' '" + self.string() +
                                "' '" + originals + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_bytes(source), bytes);
    // The mounts vanish with their namespace, so from here the plain folder underneath is seen,
    // and it must have stayed empty.
    EXPECT_TRUE(fs::is_empty(originals));
  }
}

// The inner half of the test above, started by it with the music folder in the environment. In a
// normal run the variable is unset and the test skips itself. It uses the folder it is given, so
// it needs none of the fixture's set-up.
TEST(EditorInsideMount, EditIsRefused) {
  const char* folder = std::getenv(kInsideMountVariable);
  if (!folder) GTEST_SKIP() << "runs inside the namespace of ARefusingOriginalsFolderStopsTheEdit";
  const fs::path music(folder);
  const auto source = music / "Song.wav";
  const auto bytes = read_bytes(source);
  // This process needs a library of its own. It lies outside the music folder, so it does not turn
  // up in the search for leftovers below.
  ASSERT_TRUE(library::library_reopen_at(fs::temp_directory_path() / ("wc-inside-" + std::to_string(::getpid()) + ".sqlite")));
  auto result = edit_audio_file(real_editor_files(), 0, source.string(), kept_range(0.2, 0.8), 0);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("FILE_SAVE_FAILED: ")) << result.error().text();
  EXPECT_EQ(read_bytes(source), bytes);
  for (const auto& entry : fs::recursive_directory_iterator(music))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

TEST_F(EditorOnFiles, RestoresTheRightOriginal) {
  // In place, and across an extension.
  auto mp3 = make_audio("Song.mp3", 4);
  auto mp3_bytes = read_bytes(mp3);
  auto id = add_row(mp3);
  ASSERT_TRUE(edit_audio_file(files, id, mp3.string(), kept_range(0, 0.5), 0));
  EXPECT_TRUE(has_kept_original(mp3.string()));
  auto restored = restore_kept_original(files, id, mp3.string());
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(*restored, (RestoreResult{mp3.string(), library::measure_decoded_duration(mp3)}));
  EXPECT_EQ(read_bytes(mp3), mp3_bytes);
  EXPECT_NEAR(library::library_track_by_id(id)->duration, restored->duration, 1e-9);
  // A restore uses up the kept original, so a second one has nothing to go back to and reports
  // kNoBackup.
  EXPECT_FALSE(has_kept_original(mp3.string()));
  EXPECT_EQ(restore_kept_original(files, id, mp3.string()).error().text(), codes::kNoBackup);

  auto wma = make_audio("Tune.wma", 3, {"-c:a", "wmav2"});
  auto wma_bytes = read_bytes(wma);
  auto wma_id = add_row(wma, "Tune");
  auto edited = edit_audio_file(files, wma_id, wma.string(), kept_range(0, 0.5), 0);
  ASSERT_TRUE(edited);
  // The edited file is now Tune.mp3 and the original Tune.wma, so the match is made on the name
  // without its extension. The restore brings back the old name, removes the edited file and
  // points the row at the WMA again.
  auto back = restore_kept_original(files, wma_id, edited->file_path);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->file_path, wma.string());
  EXPECT_EQ(read_bytes(wma), wma_bytes);
  EXPECT_FALSE(fs::exists(edited->file_path));
  EXPECT_EQ(library::library_track_by_id(wma_id)->file_path, wma.string());
  EXPECT_EQ(listing(), (std::vector<std::string>{"Song.mp3", "Tune.wma"}));
}

TEST_F(EditorOnFiles, PicksTheOwnNameThenTheOldestAndIgnoresOtherCase) {
  const auto kept = music / kOriginalsFolder;
  fs::create_directories(kept);
  // Writes the file's own name into it, so that a later check can tell which original came back,
  // and sets its modification time the given number of seconds into the past.
  auto write_aged = [&](const std::string& name, std::int64_t age) {
    std::ofstream(kept / name) << name;
    fs::last_write_time(kept / name, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  };
  write_aged("Song.webm", 10);
  write_aged("Song.ogg", 100);
  write_aged("song.flac", 1000);
  write_aged(".Song.part", 5000);
  // Song.ogg at 100 seconds is older than Song.webm at 10. The two older files do not count:
  // song.flac differs in case and .Song.part is hidden.
  EXPECT_EQ(find_kept_original(music / "Song.mp3"), kept / "Song.ogg");
  write_aged("Song.mp3", 1);
  // The exact name wins although this file is the youngest; age decides just between other
  // extensions.
  EXPECT_EQ(find_kept_original(music / "Song.mp3"), kept / "Song.mp3");
  EXPECT_EQ(find_kept_original(music / "SONG.mp3"), std::nullopt);
  EXPECT_FALSE(has_kept_original((music / "Other.mp3").string()));
  EXPECT_FALSE(has_kept_original("Song.mp3"));

  // A restore never replaces an unrelated file of the kept name, and a failed copy changes nothing.
  std::ofstream(music / "Song.mp3") << "edited";
  std::ofstream(music / "Song.ogg") << "unrelated";
  auto failing = real_editor_files();
  failing.copy_file = [](const fs::path&, const fs::path&) { return ENOSPC; };
  // With the exact name gone, Song.ogg is the choice again for the three restores that follow.
  fs::remove(kept / "Song.mp3");
  auto refused = restore_kept_original(failing, 0, (music / "Song.mp3").string());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("FILE_SAVE_FAILED: "));
  EXPECT_EQ(read_bytes(music / "Song.mp3"), "edited");
  auto no_rename = real_editor_files();
  // Here the copy works and the renames fail. Both the edited file and the kept original must
  // still hold their old content, so that a later restore can succeed.
  no_rename.rename_file = [](const fs::path&, const fs::path&, bool) { return EROFS; };
  ASSERT_FALSE(restore_kept_original(no_rename, 0, (music / "Song.mp3").string()));
  EXPECT_EQ(read_bytes(music / "Song.mp3"), "edited");
  EXPECT_EQ(read_bytes(kept / "Song.ogg"), "Song.ogg");
  for (const auto& name : listing()) EXPECT_FALSE(name.starts_with(".")) << name;
  auto restored = restore_kept_original(files, 0, (music / "Song.mp3").string());
  ASSERT_TRUE(restored) << restored.error().text();
  // Song.ogg is taken by an unrelated file, so the original comes back under a numbered name, and
  // the edited Song.mp3 goes away.
  EXPECT_EQ(restored->file_path, (music / "Song (2).ogg").string());
  EXPECT_EQ(read_bytes(music / "Song (2).ogg"), "Song.ogg");
  EXPECT_EQ(read_bytes(music / "Song.ogg"), "unrelated");
  EXPECT_FALSE(fs::exists(music / "Song.mp3"));
}

TEST_F(EditorOnFiles, SplitsIntoTwoNumberedTracks) {
  auto source = make_audio("Song.mp3", 200);
  auto id = add_row(source, "Show");
  // The second round splits the same source again. Its file names are taken by then and get the
  // ending 2, while the row titles repeat.
  for (const std::string suffix : {"", " 2"}) {
    auto ids = split_audio_file(files, id, source.string(), 80);
    ASSERT_TRUE(ids) << ids.error().text();
    ASSERT_EQ(ids->size(), 2u);
    // Splitting 200 seconds at 80 leaves parts of 80 and 120.
    const double lengths[] = {80, 120};
    for (int part = 0; part < 2; ++part) {
      auto row = library::library_track_by_id((*ids)[part]);
      ASSERT_TRUE(row);
      auto number = std::to_string(part + 1);
      EXPECT_EQ(row->title, "Show (" + number + ")");
      EXPECT_EQ(row->file_path, (music / ("Song (" + number + ")" + suffix + ".mp3")).string());
      // A stream copy starts at a frame boundary and the decoder drops the encoder's delay
      // once more: a few hundredths of a second of part 2.
      EXPECT_NEAR(library::measure_decoded_duration(*row->file_path), lengths[part], 0.15);
    }
  }
  // Both positions leave a part of 0.4 seconds, one at the start and one at the end, which is too
  // short to be accepted.
  for (double at : {0.4, 199.6}) {
    auto refused = split_audio_file(files, id, source.string(), at);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), codes::kSplitPosition);
  }
  // The source and two parts from each of the two splits make five files; the refused splits add
  // none.
  EXPECT_EQ(listing().size(), 5u);
}

TEST_F(EditorOnFiles, AFailedSecondPartTakesTheFirstAway) {
  auto source = make_audio("Song.mp3", 10);
  // Looked up before the search is redirected, because the script below hands the renders it
  // accepts on to the real program.
  auto real = find_tool_executable("ffmpeg");
  ASSERT_TRUE(real);
  // An FFmpeg that refuses the second part (the only render that seeks).
  auto bin = folder / "bin";
  fs::create_directories(bin);
  // Any argument equal to -ss makes the script fail with status 3. The first part starts at zero
  // and needs no seek, so it is really rendered before the second one fails.
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -ss ] && { echo refused >&2; exit 3; }; done\n"
                                   "exec '" << real->string() << "' \"$@\"\n";
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  set_tool_search(ToolSearch{{}, bin, std::nullopt});
  auto result = split_audio_file(files, 0, source.string(), 4);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "ffmpeg error (exit 3): refused\n");
  // The finished first part has to be deleted again. The split ran without a row, so an empty
  // track list shows that neither part was added to the library.
  EXPECT_EQ(listing(), std::vector<std::string>{"Song.mp3"});
  EXPECT_TRUE(library::library_list_tracks().empty());
}

}  // namespace
}  // namespace wc::playback
