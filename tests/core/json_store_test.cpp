/*
 * Checks how JSON values become text, and how store files are replaced and read back. A save goes
 * to a sibling temporary file first and is then renamed onto the target, so the tests block each
 * of those two steps in turn and look at what is left on disk. Reading sorts a file into missing,
 * ok or unreadable, and an unreadable one is moved aside under its corrupt name. The tests that
 * touch files work in a TempRoot of their own.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <thread>

#include "core/codes.hpp"
#include "core/json_store.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
using wc::testing::read_file;
using wc::testing::TempRoot;
using wc::testing::write_file;

TEST(JsonStore, PrettyTextIsExact) {
  // The text mixes characters that need an escape with some that must stay as they are: the slash
  // and the UTF-8 letters are written raw. Infinity has no JSON form and becomes null.
  nlohmann::ordered_json value = {
      {"text", "a/b \"q\" \\ \b\f\n\r\t \x01\x1f \xC3\xA9 \xE2\x82\xAC"},
      {"emptyObject", nlohmann::ordered_json::object()},
      {"emptyArray", nlohmann::ordered_json::array()},
      {"list", {1, -2}},
      {"nested", {{"inner", nullptr}}},
      {"notFinite", std::numeric_limits<double>::infinity()},
  };
  EXPECT_EQ(wc::pretty_json(value),
            "{\n"
            "  \"text\": \"a/b \\\"q\\\" \\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \xC3\xA9 \xE2\x82\xAC\",\n"
            "  \"emptyObject\": {},\n"
            "  \"emptyArray\": [],\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"inner\": null\n"
            "  },\n"
            "  \"notFinite\": null\n"
            "}");
  EXPECT_EQ(wc::compact_json(value["list"]), "[1,-2]");
  // A file name with broken UTF-8 must not make the save throw.
  EXPECT_EQ(wc::compact_json(std::string("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonStore, SiblingNames) {
  EXPECT_EQ(wc::temp_path_for("/d/settings.json"), fs::path("/d/settings.json.tmp"));
  // A name without an extension gets .json before .tmp, while settings.json just gets .tmp added.
  EXPECT_EQ(wc::temp_path_for("/d/ytdlp"), fs::path("/d/ytdlp.json.tmp"));
  EXPECT_EQ(wc::corrupt_path_for("/d/favorites.json"), fs::path("/d/favorites.corrupt.json"));
  // Only the last dot starts the extension, so the leading dot of a hidden file stays part of the
  // name.
  EXPECT_EQ(wc::corrupt_path_for("/d/.window-state.json"), fs::path("/d/.window-state.corrupt.json"));
}

TEST(JsonStore, WriteReplacesFileAndLeavesNoTemporary) {
  TempRoot root;
  const auto path = root.path() / "store.json";
  write_file(path, "old");
  ASSERT_TRUE(wc::write_json_atomic(path, {{"a", 1}}));
  EXPECT_EQ(read_file(path), "{\n  \"a\": 1\n}");
  EXPECT_FALSE(fs::exists(root.path() / "store.json.tmp"));
}

TEST(JsonStore, FailedRenameLeavesTargetAndRemovesTemporary) {
  TempRoot root;
  // A non-empty folder cannot be replaced by a file; the write must fail cleanly.
  const auto path = root.path() / "store.json";
  write_file(path / "keep.txt", "kept");
  auto saved = wc::write_text_atomic(path, "new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, wc::codes::kFileSaveFailed);
  EXPECT_NE(saved.error().detail.find("store.json"), std::string::npos);
  EXPECT_EQ(read_file(path / "keep.txt"), "kept");
  // The temporary was already written when the rename failed, so the failing save has to remove it
  // itself.
  EXPECT_FALSE(fs::exists(root.path() / "store.json.tmp"));
}

TEST(JsonStore, FailedTemporaryWriteLeavesOldFile) {
  TempRoot root;
  const auto path = root.path() / "store.json";
  write_file(path, "old");
  // A folder under the temporary's name makes the first step fail, before the target is touched.
  fs::create_directories(root.path() / "store.json.tmp");
  auto saved = wc::write_text_atomic(path, "new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, wc::codes::kFileSaveFailed);
  EXPECT_EQ(read_file(path), "old");

  // A missing parent folder is reported as a failure, not created.
  EXPECT_FALSE(wc::write_text_atomic(root.path() / "no-such-folder" / "x.json", "new"));
}

TEST(JsonStore, ConcurrentWritesOfOneFileNeverInterleave) {
  TempRoot root;
  const auto path = root.path() / "busy.json";
  std::set<std::string> payloads;
  // Each payload is one letter repeated 200,000 times, so a file mixed from two writes, or cut
  // short, would equal none of the eight.
  for (char c = 'a'; c < 'a' + 8; ++c) payloads.insert(std::string(200000, c));
  std::atomic<int> failures = 0;
  std::vector<std::thread> writers;
  // The threads hold references to the set's elements, so the set must stay unchanged until they
  // are joined.
  for (const auto& payload : payloads)
    writers.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        if (!wc::write_text_atomic(path, payload)) ++failures;
    });
  for (auto& t : writers) t.join();
  // The writers share one target and thus one temporary name. A rename that took away another
  // writer's temporary would show up here as a failed save.
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(payloads.contains(read_file(path)));
  EXPECT_FALSE(fs::exists(root.path() / "busy.json.tmp"));
}

TEST(JsonStore, ReadDistinguishesMissingGoodAndUnreadable) {
  TempRoot root;
  const auto path = root.path() / "favorites.json";
  EXPECT_EQ(wc::read_json_store(path).state, wc::StoreFile::missing);

  // The text starts with a UTF-8 byte order mark, which must be skipped. Member b comes before a
  // to show that the file's order is kept.
  write_file(path, "\xEF\xBB\xBF{\"b\": 1, \"a\": [true]}");
  auto good = wc::read_json_store(path);
  ASSERT_EQ(good.state, wc::StoreFile::ok);
  EXPECT_EQ(wc::compact_json(good.value), R"({"b":1,"a":[true]})");

  // The cases are a cut-off object, an empty file, text after the value and invalid UTF-8. An
  // empty file is unreadable, not missing.
  for (std::string broken : {"{\"a\": ", "", "{} x", "\"\xFF\""}) {
    SCOPED_TRACE(broken);
    write_file(path, broken);
    auto bad = wc::read_json_store(path);
    EXPECT_EQ(bad.state, wc::StoreFile::unreadable);
    EXPECT_FALSE(bad.problem.empty());
    EXPECT_EQ(bad.set_aside, root.path() / "favorites.corrupt.json");
    EXPECT_FALSE(fs::exists(path));
    // The corrupt name is the same in each round, so a newer broken file must replace the one set
    // aside before it.
    EXPECT_EQ(read_file(root.path() / "favorites.corrupt.json"), broken);
  }
}

TEST(JsonStore, ReadTextFileReportsMissingSeparately) {
  TempRoot root;
  auto missing = wc::read_text_file(root.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, wc::codes::kFileNotFound);
  // A folder exists but cannot be read as text, so it must not get the code for a missing file.
  auto folder = wc::read_text_file(root.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, wc::codes::kIoFailed);
}
