// Path comparison by whole components, case kept; UTF-8 checks and lossy text.
#include <gtest/gtest.h>

#include "core/unicode_text.hpp"
#include "library/path_text.hpp"

namespace wc::library {
namespace {

// A plain prefix test would wrongly accept "/m/Mix 2" and "/m/Mixtape.mp3" for "/m/Mix". A folder
// counts as inside itself, and a trailing slash or a "." component makes no difference.
TEST(PathText, ComparesWholeComponentsWithCase) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {
      {"/m/Mix/a.mp3", "/m/Mix", true},   {"/m/Mix", "/m/Mix/", true},        {"/m/Mix 2/a.mp3", "/m/Mix", false},
      {"/m/Mixtape.mp3", "/m/Mix", false}, {"/m/mix/a.mp3", "/m/Mix", false},  {"/m/./Mix/a.mp3", "/m/Mix", true},
      {"/m", "/m/Mix", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  EXPECT_TRUE(same_path("/m/Mix/", "/m/Mix"));
  EXPECT_FALSE(same_path("/m/Mix/a", "/m/Mix"));
  EXPECT_TRUE(same_path_ignoring_case("/M/RADIO", "/m/Radio"));
  // The umlaut shows that folding case reaches beyond ASCII.
  EXPECT_TRUE(same_path_ignoring_case("/m/ÄRZTE", "/m/ärzte"));
  EXPECT_FALSE(same_path_ignoring_case("/m/Radio/x", "/m/Radio"));
}

TEST(PathText, LastComponentOfFolders) {
  EXPECT_EQ(last_component("/srv/radio/"), "radio");
  EXPECT_EQ(last_component("/srv/Radio"), "Radio");
  EXPECT_EQ(last_component("/"), "");
}

TEST(PathText, Utf8ChecksAndReplacement) {
  EXPECT_TRUE(is_valid_utf8("Grüße"));
  // The literal is split because a hex escape takes as many hex digits as follow, and "b" is one.
  EXPECT_FALSE(is_valid_utf8("a\xFF" "b"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  // Each bad byte becomes U+FFFD, which is EF BF BD in UTF-8; this covers both the stray FF and
  // the lead byte C3 cut off at the end.
  EXPECT_EQ(lossy_utf8("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(unicode_lower("ÄRZTE Straße"), "ärzte straße");
}

}  // namespace
}  // namespace wc::library
