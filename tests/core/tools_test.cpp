/*
 * Checks where helper programs are looked for, by planting small scripts in a temporary root and
 * comparing the path that comes back. Some tests hand a ToolSearch straight to the finder. Others
 * install it with set_tool_search, which is process-wide state that the ffmpeg and yt-dlp calls
 * read later. Located paths are kept in that state, so a test that adds a file must install the
 * search again before the kept paths can show it.
 */
#include "core/tools.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/temp_root.hpp"

namespace {

namespace fs = std::filesystem;
using wc::testing::write_file;

class Tools : public ::testing::Test {
 protected:
  // The search outlives the fixture, so without this a later test would look into this test's
  // root.
  void TearDown() override { wc::set_tool_search(wc::default_tool_search()); }

  fs::path at(const std::string& relative) const { return root_.path() / relative; }

  void make_file(const std::string& relative, bool executable) const {
    write_file(at(relative), "#!/bin/sh\n");
    // The plain variant differs from a usable tool by the missing execute bit alone, so a refusal
    // can have no other cause.
    fs::permissions(at(relative), executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }

  wc::ToolSearch search() const {
    // Empty and relative PATH entries both mean the working folder and must be passed over.
    return {at("app"), at("data/bin"), ":rel:" + at("path1").string() + ":" + at("path2").string()};
  }

  wc::testing::TempRoot root_;
};

// The order the table pins down: app, app/binaries, then the name with a target suffix, then
// data/bin, then the PATH entries from left to right. A plain name in app/binaries wins over a
// suffixed one in app, so both folders are tried for the plain name first.
TEST_F(Tools, SearchOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> executables;
    std::vector<std::string> plain_files;  // not executable
    std::vector<std::string> folders;
    const char* expected;  // relative to the root; "" for none
  };
  const Case cases[] = {
      {"beside the executable first", {"app/ffmpeg", "data/bin/ffmpeg", "path1/ffmpeg"}, {}, {}, "app/ffmpeg"},
      {"binaries folder", {"app/binaries/ffmpeg", "data/bin/ffmpeg"}, {}, {}, "app/binaries/ffmpeg"},
      {"target name in binaries before managed folder",
       {"app/binaries/ffmpeg-x86_64-unknown-linux-gnu", "data/bin/ffmpeg"}, {}, {},
       "app/binaries/ffmpeg-x86_64-unknown-linux-gnu"},
      {"plain name before target name", {"app/ffmpeg-i686-unknown-linux-gnu", "app/binaries/ffmpeg"}, {}, {},
       "app/binaries/ffmpeg"},
      {"folder named like the tool", {"data/bin/ffmpeg"}, {}, {"app/ffmpeg"}, "data/bin/ffmpeg"},
      {"not executable", {"path2/ffmpeg"}, {"app/ffmpeg", "data/bin/ffmpeg", "path1/ffmpeg"}, {}, "path2/ffmpeg"},
      {"managed folder before PATH", {"data/bin/ffmpeg", "path1/ffmpeg"}, {}, {}, "data/bin/ffmpeg"},
      {"PATH in order", {"path1/ffmpeg", "path2/ffmpeg"}, {}, {}, "path1/ffmpeg"},
      {"nothing", {"path1/ffprobe"}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases share one root. A leftover app/ffmpeg from the first case would win in the later ones.
    fs::remove_all(root_.path());
    fs::create_directories(root_.path());
    for (const auto& f : c.executables) make_file(f, true);
    for (const auto& f : c.plain_files) make_file(f, false);
    for (const auto& f : c.folders) fs::create_directories(at(f));
    auto found = wc::find_tool_executable("ffmpeg", search());
    if (*c.expected == '\0') {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, at(c.expected));
    }
  }
}

TEST_F(Tools, LinkToAnExecutableCounts) {
  make_file("elsewhere/real-ffmpeg", true);
  fs::create_directories(at("path1"));
  fs::create_symlink(at("elsewhere/real-ffmpeg"), at("path1/ffmpeg"));
  // The link's own path is the answer, not the file it points to.
  EXPECT_EQ(wc::find_tool_executable("ffmpeg", search()), at("path1/ffmpeg"));
}

TEST_F(Tools, WorkingFolderIsNeverSearched) {
  // One file for each place a relative lookup would hit: "" gives ffmpeg and binaries/ffmpeg,
  // "bin" gives bin/ffmpeg, and the PATH text adds rel/ffmpeg. If one relative entry were
  // followed, a tool would be found.
  for (auto f : {"cwd/ffmpeg", "cwd/binaries/ffmpeg", "cwd/rel/ffmpeg", "cwd/bin/ffmpeg"}) make_file(f, true);
  auto previous = fs::current_path();
  fs::current_path(at("cwd"));
  wc::ToolSearch relative{"", "bin", ":.:rel:binaries"};
  auto found = wc::find_tool_executable("ffmpeg", relative);
  auto bare = wc::find_on_search_path("ffmpeg", "");
  // The working folder belongs to the whole process, so it is put back before the results are
  // judged.
  fs::current_path(previous);
  EXPECT_FALSE(found.has_value());
  EXPECT_FALSE(bare.has_value());
}

TEST_F(Tools, LocatedPathsAreKeptUntilTheSearchIsSetAgain) {
  wc::set_tool_search(search());
  // This miss is kept as well, which is why the file made next stays unseen until the search is
  // installed again.
  EXPECT_FALSE(wc::ffmpeg_path().has_value());
  EXPECT_FALSE(wc::ffmpeg_command().has_value());
  make_file("app/ffmpeg", true);
  EXPECT_FALSE(wc::ffmpeg_path().has_value()) << "an FFmpeg installed while running is seen after a restart";

  wc::set_tool_search(search());
  EXPECT_EQ(wc::ffmpeg_path(), at("app/ffmpeg"));
  auto command = wc::ffmpeg_command();
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->program, at("app/ffmpeg"));
  EXPECT_TRUE(command->args.empty());
  EXPECT_TRUE(command->env.empty());
}

// Two lookups are compared: ytdlp_path keeps what it located, while ytdlp_executable looks into
// data/bin on every call and falls back to the PATH copy. After the second file appears without a
// new set_tool_search, they therefore give different answers.
TEST_F(Tools, YtdlpPrefersTheManagedCopyLookingEveryTime) {
  wc::set_tool_search(search());
  EXPECT_FALSE(wc::ytdlp_command().has_value());

  make_file("path1/yt-dlp", true);
  wc::set_tool_search(search());
  EXPECT_EQ(wc::ytdlp_executable(), at("path1/yt-dlp"));

  make_file("data/bin/yt-dlp", true);  // installed while running
  EXPECT_EQ(wc::ytdlp_executable(), at("data/bin/yt-dlp"));
  EXPECT_EQ(wc::ytdlp_path(), at("path1/yt-dlp"));
  auto command = wc::ytdlp_command();
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->program, at("data/bin/yt-dlp"));
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(command->env, (Env{{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}}));
}

}  // namespace
