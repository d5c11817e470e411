/*
 * Checks where the program keeps its data, music, videos, cache and temporary files. The layout
 * tests pass a made-up environment to folder_layout() and compare paths; where user-dirs.dirs
 * matters, they write one into a temporary home. The later tests call the folder helpers, which
 * read the real environment variable WAVECASK_TEST_ROOT and create what they return. These need a
 * TempRoot alive, and the settings are reset first because the radio folder depends on them.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/folders.hpp"
#include "core/settings.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
using wc::testing::TempRoot;
using wc::testing::write_file;

namespace {

// The lookup owns its map, so it can outlive the caller's. A variable that is absent gives nullopt
// while one set to "" gives an empty string, and the cases below rely on both being treated as
// unset.
wc::EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    if (auto it = vars.find(name); it != vars.end()) return it->second;
    return std::nullopt;
  };
}

}  // namespace

TEST(Folders, LayoutFromEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    wc::FolderLayout expected;
  };
  // Expected paths are listed as data, music, videos, cache, temp. Without HOME they become
  // relative to the working folder, and the cache then lies in a second Wavecask folder below the
  // data folder. With a test root the temporary folder is no longer inside the cache.
  const Case cases[] = {
      {"home only",
       {{"HOME", "/h"}},
       {"/h/.config/Wavecask", "/h/Music/Wavecask", "/h/Videos", "/h/.cache/Wavecask", "/h/.cache/Wavecask/tmp"}},
      {"xdg folders",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}},
       {"/c/Wavecask", "/h/Music/Wavecask", "/h/Videos", "/k/Wavecask", "/k/Wavecask/tmp"}},
      {"relative xdg folders are invalid",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_CACHE_HOME", ""}},
       {"/h/.config/Wavecask", "/h/Music/Wavecask", "/h/Videos", "/h/.cache/Wavecask", "/h/.cache/Wavecask/tmp"}},
      {"nothing known", {}, {"./Wavecask", "./Wavecask", ".", "./Wavecask/Wavecask", "./Wavecask/Wavecask/tmp"}},
      {"empty test root is unset",
       {{"HOME", "/h"}, {"WAVECASK_TEST_ROOT", ""}},
       {"/h/.config/Wavecask", "/h/Music/Wavecask", "/h/Videos", "/h/.cache/Wavecask", "/h/.cache/Wavecask/tmp"}},
      {"test root moves everything",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"WAVECASK_TEST_ROOT", "/r"}},
       {"/r/AppData/Wavecask", "/r/Music/Wavecask", "/r/Videos", "/r/LocalAppData/Wavecask", "/r/Temp/Wavecask"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = wc::folder_layout(fake_env(c.env));
    EXPECT_EQ(layout.data, c.expected.data);
    EXPECT_EQ(layout.music, c.expected.music);
    EXPECT_EQ(layout.videos, c.expected.videos);
    EXPECT_EQ(layout.cache, c.expected.cache);
    EXPECT_EQ(layout.temp, c.expected.temp);
  }
}

TEST(Folders, MediaFoldersFromUserDirs) {
  TempRoot home;  // a made-up home; the real one is never read
  const auto h = home.path();
  // Each call overwrites the same file, so entries from an earlier text cannot leak into the next
  // check.
  auto layout_with = [&](std::string_view dirs) {
    write_file(h / ".config" / "user-dirs.dirs", dirs);
    return wc::folder_layout(fake_env({{"HOME", h.string()}}));
  };

  auto layout = layout_with(
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "  XDG_MUSIC_DIR = \"$HOME/Meine Musik\"\n"
      "XDG_VIDEOS_DIR=\"/srv/Fil\\\"me\"\n");
  // Music gets its own Wavecask subfolder, videos do not. In the file the second entry reads
  // Fil\"me, and the backslash is dropped on reading.
  EXPECT_EQ(layout.music, h / "Meine Musik" / "Wavecask");
  EXPECT_EQ(layout.videos, fs::path("/srv/Fil\"me"));

  // Relative, unquoted, unterminated and look-alike entries are ignored.
  layout = layout_with(
      "XDG_MUSIC_DIR=\"Musik\"\n"
      "XDG_MUSIC_DIR=$HOME/Plain\n"
      "XDG_MUSIC_DIR=\"$HOMEWORK/x\"\n"
      "XDG_VIDEOS_DIR=\"/open\n"
      "#XDG_VIDEOS_DIR=\"/commented\"\n");
  // With each entry rejected the defaults below the home folder remain. $HOMEWORK in particular
  // must not be read as $HOME followed by WORK.
  EXPECT_EQ(layout.music, h / "Music" / "Wavecask");
  EXPECT_EQ(layout.videos, h / "Videos");

  // The later valid line wins; "$HOME" alone is the home folder.
  layout = layout_with("XDG_MUSIC_DIR=\"/first\"\nXDG_MUSIC_DIR=\"/second/\"\nXDG_VIDEOS_DIR=\"$HOME\"\n");
  EXPECT_EQ(layout.music, fs::path("/second/") / "Wavecask");
  EXPECT_EQ(layout.videos, h);

  // user-dirs.dirs follows XDG_CONFIG_HOME.
  write_file(h / "conf" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"/elsewhere\"\n");
  // The file from the previous check still lies in .config with /second/ in it, so /elsewhere can
  // only come from the new folder.
  layout = wc::folder_layout(fake_env({{"HOME", h.string()}, {"XDG_CONFIG_HOME", (h / "conf").string()}}));
  EXPECT_EQ(layout.music, fs::path("/elsewhere/Wavecask"));
}

TEST(Folders, HelpersCreateTheirFoldersBelowTestRoot) {
  TempRoot root;
  // A radioSaveDir left by another test would replace the default radio folder expected below.
  wc::settings_reset_for_tests();
  const auto r = root.path();
  ASSERT_EQ(wc::test_root_override(), r);
  EXPECT_EQ(wc::data_dir(), r / "AppData" / "Wavecask");
  // Asked twice on purpose: the second call meets a folder that already exists and must give the
  // same path.
  EXPECT_EQ(wc::data_dir(), r / "AppData" / "Wavecask");
  EXPECT_EQ(wc::music_output_dir(), r / "Music" / "Wavecask");
  EXPECT_EQ(wc::default_radio_dir(), r / "Music" / "Wavecask" / "Radio");
  EXPECT_EQ(wc::converted_dir(), r / "Music" / "Wavecask" / "Konvertiert");
  EXPECT_EQ(wc::videos_dir(), r / "Videos");
  EXPECT_EQ(wc::local_cache_dir(), r / "LocalAppData" / "Wavecask");
  EXPECT_EQ(wc::managed_bin_dir(), r / "AppData" / "Wavecask" / "bin");
  EXPECT_EQ(wc::app_temp_dir(), r / "Temp" / "Wavecask");
  for (const auto& dir : {wc::data_dir(), wc::default_radio_dir(), wc::converted_dir(), wc::videos_dir(),
                          wc::local_cache_dir(), wc::managed_bin_dir(), wc::app_temp_dir()})
    EXPECT_TRUE(fs::is_directory(dir)) << dir;

  // An older temporary folder with loose permissions is made private again.
  fs::permissions(wc::app_temp_dir(), fs::perms::all);
  // The call inside this check does the repair; the mode is then 0700, for the owner only.
  EXPECT_EQ(fs::status(wc::app_temp_dir()).permissions() & fs::perms::all, fs::perms::owner_all);

  // A folder deleted while running is recreated by the next call.
  fs::remove_all(r / "AppData");
  EXPECT_TRUE(fs::is_directory(wc::data_dir()));

  // A file in the way is not reported; the path is still answered.
  write_file(r / "Videos-file", "x");
  // With a plain file as root no folder can be created below it. The variable is set for the whole
  // process and is pointed back at the temporary root afterwards.
  setenv("WAVECASK_TEST_ROOT", (r / "Videos-file").c_str(), 1);
  EXPECT_EQ(wc::videos_dir(), r / "Videos-file" / "Videos");
  setenv("WAVECASK_TEST_ROOT", r.c_str(), 1);
}

TEST(Folders, RadioFolderFollowsSetting) {
  TempRoot root;
  wc::settings_reset_for_tests();
  const auto chosen = root.path() / "Aufnahmen";
  // A chosen folder is used as it stands, with nothing appended. A setting of white space alone,
  // here blank, tab and a no-break space, counts as not set.
  for (const auto& [setting, expected] : std::vector<std::pair<std::optional<std::string>, fs::path>>{
           {chosen.string(), chosen},
           {" \t\xC2\xA0", root.path() / "Music" / "Wavecask" / "Radio"},
           {std::nullopt, root.path() / "Music" / "Wavecask" / "Radio"}}) {
    wc::settings_update([&](wc::Settings& s) { s.radioSaveDir = setting; });
    EXPECT_EQ(wc::default_radio_dir(), expected);
    // Aufnahmen was never created by the test, so its presence shows that asking for the folder
    // made it.
    EXPECT_TRUE(fs::is_directory(expected));
  }
}
