// The clean-ups of files earlier runs left behind: unfinished recordings, preview renders,
// the decoded-audio cache and unpacked updates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "app/temp_files.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;

namespace wc::app {
namespace {

using wc::testing::write_file;

// A version-4 UUID in lower case: the third group starts with 4. The table below turns that digit
// into 1 to get a name that must be refused.
constexpr const char* kUuid = "3f2b8c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f";

// Lists the direct entries only, as a sorted set, so comparisons don't depend on the order in
// which the folder is read. A link appears under its own name. A missing folder throws.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(UnfinishedRecordings, OnlyTheRecordersOwnFilesAreDeleted) {
  wc::testing::TempRoot root;
  const fs::path tmp = root.path() / "Radio" / "tmp";
  const std::string u = kUuid;
  struct Case {
    std::string name;
    bool deleted;
  };
  const Case cases[] = {
      {"." + u + ".mp3", true},          // a piece of a running track
      {"." + u + ".aac", true},
      {"." + u + ".ogg", true},
      {"." + u + ".flac", true},
      {".out_" + u + ".opus", true},     // a track being built
      {".merged_" + u + ".oga", true},
      {".cover_" + u + ".jpg", true},
      {".retro_" + u + ".mp3", false},   // the retro buffer's own clean-up takes these
      {u + ".mp3", false},               // no leading dot
      {".config", false},                // the user's own dot-files
      {".bash_history", false},
      {".3F2B8C1E-5D4A-4C6B-9E7F-0A1B2C3D4E5F.mp3", false},  // not the lower-case form
      {".3f2b8c1e-5d4a-1c6b-9e7f-0a1b2c3d4e5f.mp3", false},  // not a version-4 UUID
      {"." + u + ".wav", false},
      {"." + u + ".mp3.bak", false},
      {"." + u + ".", false},
      {".cover_" + u + ".mp3", false},
      {".out_" + u + ".jpg", false},
      {"." + u + "x.mp3", false},
  };
  // The same table serves twice: the name rule is checked alone, then each name becomes a real
  // file for the clean-up to judge. The two can't drift apart without a failure here.
  for (const auto& c : cases) {
    EXPECT_EQ(is_unfinished_recording_name(c.name), c.deleted) << c.name;
    write_file(tmp / c.name, "x");
  }
  // A folder and a link of the recorder's form are not its files; nor is what a link points to.
  fs::create_directories(tmp / ("." + u + ".ogg.d") / "inner");
  // This name passes the name rule, so only a look at the entry's type keeps the folder. It is
  // empty, and a plain fs::remove would delete it.
  fs::create_directories(tmp / (".out_" + u + ".mp3"));
  write_file(root.path() / "precious.mp3", "keep");
  // The link's name passes the rule too. Following it would show a regular file, so the type has
  // to be that of the link itself.
  fs::create_symlink(root.path() / "precious.mp3", tmp / (".merged_" + u + ".mp3"));

  cleanup_unfinished_recordings(tmp);

  // These three stay because of their type or name and are not in the table. The loop adds the
  // table's refused names.
  std::set<std::string> expected{"." + u + ".ogg.d", ".out_" + u + ".mp3", ".merged_" + u + ".mp3"};
  for (const auto& c : cases)
    if (!c.deleted) expected.insert(c.name);
  EXPECT_EQ(names_in(tmp), expected);
  EXPECT_EQ(wc::testing::read_file(root.path() / "precious.mp3"), "keep");
}

TEST(UnfinishedRecordings, ARelativeRadioFolderIsLeftAlone) {
  wc::testing::TempRoot root;
  const fs::path file = root.path() / "Radio" / "tmp" / ".3f2b8c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f.mp3";
  write_file(file, "x");
  const fs::path before = fs::current_path();
  // With the root as current folder, "Radio/tmp" really leads to the file. It therefore survives
  // because the path is relative, not because nothing was found there.
  fs::current_path(root.path());
  cleanup_unfinished_recordings("Radio/tmp");
  // The current folder belongs to the whole process, so it is put back before later tests run and
  // before the root goes away.
  fs::current_path(before);
  EXPECT_TRUE(fs::exists(file));
  cleanup_unfinished_recordings(root.path() / "no such folder");  // nothing to list: nothing happens
}

// Works on path text alone; the folders need not exist. The prefix takes 13 bytes and must match
// in case, the extension takes 4 and may be in either case. At least one byte must stand between
// them, hence 18 bytes as the shortest accepted name.
TEST(PreviewTempFiles, RecognisesOnlyRendersDirectlyInTheTemporaryFolder) {
  const fs::path temp = "/home/u/.cache/Wavecask/tmp";
  struct Case {
    fs::path path;
    bool preview;
  };
  const Case cases[] = {
      {temp / "wcenhpreview-1.m4a", true},  // 18 bytes
      {temp / "wcenhpreview-1.M4A", true},
      {temp / "wcenhpreview-a1b2c3.m4a", true},
      {temp / "wcenhpreview-.m4a", false},  // 17 bytes
      {temp / "WCENHPREVIEW-1.m4a", false},
      {temp / "wcenhpreview-1.mp3", false},
      {temp / "wcenhpreview-1.m4a.part", false},
      {temp / "wcenhpreview-..1.m4a", false},
      {temp / "wcenhpreview-\xff.m4a", false},  // not UTF-8
      {temp / "sub" / "wcenhpreview-1.m4a", false},
      {fs::path("/home/u/.cache/Wavecask/tmp/") / "wcenhpreview-1.m4a", true},
      {fs::path("/home/u/.cache/Wavecask/./tmp") / "wcenhpreview-1.m4a", true},
      {fs::path("/home/u/.cache/Wavecask/TMP") / "wcenhpreview-1.m4a", false},  // Linux tells case apart
      {fs::path("/tmp") / "wcenhpreview-1.m4a", false},
      {fs::path("wcenhpreview-1.m4a"), false},  // no folder
      {temp / "", false},                       // no name
  };
  for (const auto& c : cases) EXPECT_EQ(is_preview_temp_file(c.path, temp), c.preview) << c.path;
  // A trailing slash on the folder argument must make no difference either.
  EXPECT_TRUE(is_preview_temp_file(temp / "wcenhpreview-1.m4a", temp.string() + "/"));
}

TEST(PreviewTempFiles, CleanupDeletesTheRendersAndNothingElse) {
  wc::testing::TempRoot root;
  const fs::path temp = root.path() / "Temp";
  for (const char* name : {"wcenhpreview-1.m4a", "wcenhpreview-2.M4A", "wcenhpreview-.m4a", "WCENHPREVIEW-1.m4a",
                           "wcenhpreview-1.mp3", "notes.txt"})
    write_file(temp / name, "x");
  // The name is right but the file is one level down, so this catches a clean-up that walks into
  // subfolders.
  write_file(temp / "sub" / "wcenhpreview-1.m4a", "x");
  fs::create_directories(temp / "wcenhpreview-dir.m4a");  // a folder of that name stays

  cleanup_preview_temp_files(temp);

  EXPECT_EQ(names_in(temp), (std::set<std::string>{"wcenhpreview-.m4a", "WCENHPREVIEW-1.m4a", "wcenhpreview-1.mp3",
                                                   "notes.txt", "sub", "wcenhpreview-dir.m4a"}));
  EXPECT_TRUE(fs::exists(temp / "sub" / "wcenhpreview-1.m4a"));
  cleanup_preview_temp_files(root.path() / "missing");
}

TEST(PcmCache, ClearingDeletesTheFilesAndKeepsSubfolders) {
  wc::testing::TempRoot root;
  // The cache folder is taken from the app's temporary folder, not passed in. The check below that
  // it lies under the test root matters because the clean-up deletes whatever files it finds
  // there.
  const fs::path pcm = pcm_cache_dir();
  EXPECT_EQ(pcm, app_temp_dir() / "pcm");
  EXPECT_TRUE(pcm.string().starts_with(root.path().string()));
  // One file has the .pcm extension and one has none: the clean-up goes by type, not by name.
  write_file(pcm / "a.pcm", "x");
  write_file(pcm / "b", "x");
  write_file(pcm / "keep" / "inner.pcm", "x");

  clear_pcm_cache_folder();

  EXPECT_EQ(names_in(pcm), std::set<std::string>{"keep"});
  EXPECT_TRUE(fs::exists(pcm / "keep" / "inner.pcm"));
  fs::remove_all(pcm);
  clear_pcm_cache_folder();  // no folder: nothing happens
}

TEST(UpdateTempFiles, RemovesUnpackedUpdateFoldersOnly) {
  wc::testing::TempRoot root;
  const fs::path temp = root.path() / "Temp";
  // The payload sits two levels down, so removing the folder has to be recursive.
  write_file(temp / "WavecaskUpdate-1234" / "setup" / "payload.bin", "x");
  write_file(temp / "WavecaskUpdate-99", "a file of that name stays");
  write_file(temp / "wavecaskupdate-5" / "x", "x");  // another name
  write_file(temp / "Other" / "x", "x");
  write_file(root.path() / "elsewhere" / "keep", "x");
  // The link has a matching name and leads to a folder, so a check that follows links would take
  // it for an unpacked update. Both the link and the folder behind it must stay.
  fs::create_directory_symlink(root.path() / "elsewhere", temp / "WavecaskUpdate-link");

  cleanup_update_temp_files(temp);

  EXPECT_EQ(names_in(temp),
            (std::set<std::string>{"WavecaskUpdate-99", "wavecaskupdate-5", "Other", "WavecaskUpdate-link"}));
  EXPECT_TRUE(fs::exists(root.path() / "elsewhere" / "keep"));
}

}  // namespace
}  // namespace wc::app
