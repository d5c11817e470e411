#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/file_moves.hpp"
#include "testing/temp_root.hpp"

namespace {

using wc::testing::read_file;
using wc::testing::write_file;

int fails_with(int error) {
  errno = error;
  return -1;
}

// The three kinds of file system the rename meets, by which of its two calls work.
struct MoveFileSystem {
  const char* name;
  bool takes_flag;
  bool has_links;
};

constexpr MoveFileSystem kMoveFileSystems[] = {
    {"no-replace flag", true, true},
    {"hard links only", false, true},
    {"neither", false, false},
};

// The system's calls, with the missing ones failing as such a file system answers; counts
// the links made.
wc::RenameCalls calls_of(const MoveFileSystem& kind, int& links) {
  wc::RenameCalls calls = wc::system_rename_calls();
  if (!kind.takes_flag) calls.rename_no_replace = [](const char*, const char*) { return fails_with(EINVAL); };
  calls.link = [has_links = kind.has_links, &links](const char* from, const char* to) {
    if (!has_links) return fails_with(EPERM);
    const int made = wc::system_rename_calls().link(from, to);
    if (made == 0) ++links;
    return made;
  };
  return calls;
}

TEST(RenameNoReplace, MovesToAFreeNameAndNeverOverATakenOne) {
  for (const auto& kind : kMoveFileSystems) {
    SCOPED_TRACE(kind.name);
    wc::testing::TempRoot root;
    const auto from = root.path() / "a.part";
    const auto to = root.path() / "a.mp3";
    const auto taken = root.path() / "b.mp3";
    int links = 0;
    const auto calls = calls_of(kind, links);
    write_file(from, "new");
    write_file(taken, "old");

    auto refused = wc::rename_no_replace(from, taken, calls);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::file_exists);
    EXPECT_EQ(read_file(from), "new");
    EXPECT_EQ(read_file(taken), "old");

    ASSERT_TRUE(wc::rename_no_replace(from, to, calls)) << kind.name;
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(read_file(to), "new");
    // Only a file system without the flag is served by a link.
    EXPECT_EQ(links, kind.takes_flag || !kind.has_links ? 0 : 1);

    auto missing = wc::rename_no_replace(from, root.path() / "c.mp3", calls);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(std::filesystem::exists(root.path() / "c.mp3"));
  }
}

TEST(RenameNoReplace, ANameTakenJustBeforeTheLinkIsKept) {
  wc::testing::TempRoot root;
  const auto from = root.path() / "a.part";
  const auto to = root.path() / "a.mp3";
  write_file(from, "new");
  // Another program writes the name between the refused flag and the link.
  wc::RenameCalls calls = wc::system_rename_calls();
  calls.rename_no_replace = [&](const char*, const char*) {
    write_file(to, "theirs");
    return fails_with(EINVAL);
  };
  auto moved = wc::rename_no_replace(from, to, calls);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(to), "theirs");
  EXPECT_EQ(read_file(from), "new");
}

}  // namespace
