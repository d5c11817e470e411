/*
 * Checks the steps that turn a title into a usable file name: replacing forbidden characters,
 * escaping device names, cutting to 255 bytes and numbering names already taken. The first three
 * are pure string functions. Numbering asks whether a path is taken, by default on the disk and
 * otherwise through a function passed in, which lets the tests simulate full folders without
 * creating files.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/file_names.hpp"
#include "testing/temp_root.hpp"

namespace {

namespace fs = std::filesystem;
using wc::clean_file_name;
using wc::escape_reserved_device_name;

// `count` copies of `c` followed by `tail`.
std::string run_of(std::size_t count, char c, std::string_view tail = {}) {
  std::string s(count, c);
  s += tail;
  return s;
}

TEST(CleanFileName, ReplacesForbiddenCharactersAndTrims) {
  // One dash stands for one character and runs are not merged. The NUL case passes its length of
  // 3, since a plain literal would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Rock/Pop: Best of?", "Rock-Pop- Best of-"},
      {"a\"b*c<d>e\\f|g", "a-b-c-d-e-f-g"},
      {"   ", ""},
      {"", ""},
      {"a\tb", "a-b"},
      {"\ttitle\t", "-title-"},  // replaced before trimming, so it stays
      {std::string("a\0b", 3), "a-b"},
      {"\x1f" "x\x7f", "-x\x7f"},  // DEL is not replaced
      {"Straße café 🎵", "Straße café 🎵"},
      {"  name...  ", "name..."},
      {"a--b", "a--b"},
      {"\u3000\u00a0ideographic\u2003", "ideographic"},  // Unicode white space
      {"\xff bad ", "\xff bad"},  // invalid UTF-8 is left alone
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_file_name(in), out) << in;
}

// The part before the first dot decides, whatever its case: Lpt9.tar.gz has the stem Lpt9. COM0
// and COM10 are no device names. Trailing dots and blanks go only from names that are not escaped,
// so "nul." keeps its dot.
TEST(EscapeReservedDeviceName, PrefixesDeviceStemsAndTrimsOthers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CON", "_CON"},         {"con.mp3", "_con.mp3"}, {"Lpt9.tar.gz", "_Lpt9.tar.gz"},
      {"nul.", "_nul."},       {"COM0", "COM0"},        {"COM10.mp3", "COM10.mp3"},
      {"CONSOLE.mp3", "CONSOLE.mp3"}, {"song. . ", "song"}, {"...", ""},
      {"aux x.mp3", "aux x.mp3"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_reserved_device_name(in), out) << in;
}

TEST(FitFileName, CutsTheStemAtACharacterBoundaryAndKeepsTheExtension) {
  EXPECT_EQ(wc::fit_file_name("short.mp3"), "short.mp3");

  std::string stem;
  for (int i = 0; i < 200; ++i) stem += "é";  // 400 bytes
  // The extension leaves 255 - 4 = 251 bytes; 125 two-byte characters fill 250, which makes 254 in
  // total.
  std::string fitted = wc::fit_file_name(stem + ".mp3");
  EXPECT_EQ(fitted.size(), 255u - 1);  // 251 bytes of stem would split a character
  EXPECT_TRUE(fitted.ends_with("é.mp3"));

  std::string ascii(300, 'a');
  EXPECT_EQ(wc::fit_file_name(run_of(300, 'a', ".mp3")), run_of(251, 'a', ".mp3"));
  EXPECT_EQ(wc::fit_file_name("." + ascii).size(), 255u);  // no extension to keep
  // This extension alone is longer than the limit, so it cannot be kept whole and the name is cut
  // all the same.
  EXPECT_EQ(wc::fit_file_name("x." + ascii).size(), 255u);
}

TEST(UniqueFileName, NumbersTakenNamesFromTwo) {
  wc::testing::TempRoot root;
  const fs::path song = root.path() / "song.mp3";
  EXPECT_EQ(wc::unique_file_name(song), song);

  wc::testing::write_file(song, "");
  EXPECT_EQ(wc::unique_file_name(song), root.path() / "song (2).mp3");
  wc::testing::write_file(root.path() / "song (2).mp3", "");
  EXPECT_EQ(wc::unique_file_name(song), root.path() / "song (3).mp3");

  // The link's target does not exist, so a check that follows links would call the name free; the
  // link itself still occupies it.
  fs::create_symlink(root.path() / "nowhere", root.path() / "link.mp3");
  EXPECT_EQ(wc::unique_file_name(root.path() / "link.mp3"), root.path() / "link (2).mp3");
}

TEST(UniqueFileName, DefaultsAndFolders) {
  // Treats each path as taken except those given, so the answer proves that exactly this name was
  // tried.
  auto all_but = [](std::set<fs::path> free) {
    return [free = std::move(free)](const fs::path& p) { return !free.contains(p); };
  };
  // Names without an extension get .mp3, and .ogg counts as a stem because of its leading dot. An
  // empty name becomes Datei.
  EXPECT_EQ(wc::unique_file_name("/m/noext", all_but({"/m/noext (2).mp3"})), "/m/noext (2).mp3");
  EXPECT_EQ(wc::unique_file_name("/m/.ogg", all_but({"/m/.ogg (2).mp3"})), "/m/.ogg (2).mp3");
  EXPECT_EQ(wc::unique_file_name("/m/", all_but({"/m/Datei (5).mp3"})), "/m/Datei (5).mp3");
  EXPECT_EQ(wc::unique_file_name("a.ogg", all_but({"a (2).ogg"})), "a (2).ogg");
}

TEST(UniqueFileName, AllNumbersTakenGivesNone) {
  int checks = 0;
  auto taken = [&](const fs::path&) {
    ++checks;
    return true;
  };
  EXPECT_EQ(wc::unique_file_name("/m/a.mp3", taken), std::nullopt);
  EXPECT_EQ(checks, 999);  // the name itself and 2..999

  // The last number, 999, is still offered.
  EXPECT_EQ(wc::unique_file_name("/m/a.mp3", [](const fs::path& p) {
    return p != "/m/a (999).mp3";
  }), "/m/a (999).mp3");
}

TEST(UniqueFileName, NumberedLongNamesStillFit) {
  const std::string name = run_of(255 - 4, 'x', ".mp3");
  // Names over 255 bytes count as taken, so a number simply added to the full-length name would
  // never be accepted.
  auto taken = [&](const fs::path& p) {
    const std::string n = p.filename().string();
    return n == name || n.size() > 255 || n.find("(2)") != std::string::npos;
  };
  auto result = wc::unique_file_name("/m/" + name, taken);
  ASSERT_TRUE(result);
  // " (3).mp3" takes 8 bytes, which leaves 247 for the stem.
  EXPECT_EQ(result->filename().string(), run_of(255 - 8, 'x', " (3).mp3"));
}

}  // namespace
