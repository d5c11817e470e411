/*
 * Checks placeholder filling, text lookup by key, the hooks that follow a change of table, and the
 * choice of language. A lookup without a text answers the key, and text_format fills placeholders
 * in whatever the lookup gave. Table and language belong to the whole process, so one test's state
 * is seen by the next unless it is replaced.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "core/texts.hpp"

namespace {

using wc::fill_placeholders;
using wc::text_lookup;

struct PlaceholderCase {
  std::string text;
  std::vector<std::string> args;
  std::string expected;
};

TEST(Placeholders, FillAsTheFrontEndDoes) {
  // A placeholder without an argument stays as written, and so does one whose index is too large.
  // {01} means index 1 and gives b. Braces around a placeholder are kept, so {{0}} becomes {a}. %d
  // and %@ take an argument too, yet %date% stays whole.
  const std::vector<PlaceholderCase> cases = {
      {"“{0}” is playing on {1} and is being recorded.", {"Song", "Radio X"},
       "“Song” is playing on Radio X and is being recorded."},
      {"“{0}” is playing on {1} and is being recorded.", {"Song"},
       "“Song” is playing on {1} and is being recorded."},
      {"{} and {x}", {"a"}, "{} and {x}"},
      {"{01}", {"a", "b"}, "b"},
      {"{99999999999999999999999}", {"a"}, "{99999999999999999999999}"},
      {"{0", {"a"}, "{0"},
      {"{{0}}", {"a"}, "{a}"},
      {"{1}{0}{1}", {"a", "b"}, "bab"},
      {"%d songs", {"5"}, "5 songs"},
      {"total %d", {"5"}, "total 5"},
      {"%date%", {"5"}, "%date%"},
      {"%dX", {"5"}, "5X"},
      {"%dé", {"5"}, "5é"},
      {"%@x", {"5"}, "5x"},
      {"100%", {"5"}, "100%"},
      {"%%d", {"5"}, "%5"},
      {"%s", {"5"}, "%s"},
      {"%@ %d {0}", {}, "%@ %d {0}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fill_placeholders(c.text, c.args), c.expected) << "text: " << c.text;
}

// The table is process-wide; each case starts from the empty table of a fresh start.
class TextTable : public ::testing::Test {
 protected:
  void SetUp() override { wc::replace_native_texts({}); }
};

TEST_F(TextTable, MissingOrEmptyTextsAnswerTheKey) {
  EXPECT_EQ(text_lookup("menubar.quit"), "menubar.quit");
  EXPECT_TRUE(wc::text_table_empty());

  // An empty text counts as missing, so the key is answered instead of a blank.
  wc::replace_native_texts({{"menubar.quit", ""}, {"cancel", "Cancel"}});
  EXPECT_EQ(text_lookup("menubar.quit"), "menubar.quit");
  EXPECT_EQ(text_lookup("cancel"), "Cancel");

  wc::replace_native_texts({{"menubar.quit", "Quit"}});
  EXPECT_EQ(text_lookup("menubar.quit"), "Quit");
  EXPECT_EQ(text_lookup("cancel"), "cancel");  // gone with the second table

  wc::replace_native_texts({});
  EXPECT_TRUE(wc::text_table_empty());
  EXPECT_EQ(text_lookup("menubar.quit"), "menubar.quit");
}

TEST_F(TextTable, FormatLooksUpThenFills) {
  wc::replace_native_texts({{"wishlist.notifySavedBody", "“{0}” was saved."}});
  EXPECT_EQ(wc::text_format("wishlist.notifySavedBody", {"Song"}), "“Song” was saved.");
  // With no text for the key, the key itself is filled.
  EXPECT_EQ(wc::text_format("missing.{0}", {"x"}), "missing.x");
}

TEST_F(TextTable, HooksRunInOrderAfterTheSwapAndMayLookUp) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> calls;
  };
  // Hooks can outlive this test, so they share ownership of the record instead of referring to a
  // local.
  auto seen = std::make_shared<Seen>();
  for (std::string name : {"first", "second"}) {
    wc::add_text_change_hook([seen, name] {
      std::lock_guard lock(seen->mutex);
      // The lookup inside the hook would hang if hooks ran under a plain lock that lookups also
      // take.
      seen->calls.push_back(name + ":" + text_lookup("menubar.openApp"));
    });
  }
  wc::replace_native_texts({{"menubar.openApp", "Open"}});
  wc::replace_native_texts({});
  EXPECT_EQ(seen->calls, (std::vector<std::string>{"first:Open", "second:Open",
                                                   "first:menubar.openApp",
                                                   "second:menubar.openApp"}));
}

TEST(UiLanguage, TagsMapToSupportedCodes) {
  // The first non-empty part between hyphens decides, whatever its case: -ja gives ja, x-de gives
  // nothing. An underscore does not split, so en_US is unknown.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"de-AT", "de"}, {"zh-TW", "zh-Hans"}, {"ZH", "zh-Hans"}, {"zh-Hans", "zh-Hans"},
      {"EN", "en"},    {"pt-BR", "pt"},      {"-ja", "ja"},     {"sv", std::nullopt},
      {"en_US", std::nullopt}, {"", std::nullopt}, {"x-de", std::nullopt},
  };
  for (const auto& [tag, code] : cases) EXPECT_EQ(wc::ui_language_code(tag), code) << tag;
}

TEST(UiLanguage, UnknownTagKeepsThePreviousLanguage) {
  wc::set_ui_language("zh-Hans");
  EXPECT_EQ(wc::ui_language(), "zh-Hans");
  wc::set_ui_language("de-AT");
  EXPECT_EQ(wc::ui_language(), "de");
  wc::set_ui_language("sv");
  EXPECT_EQ(wc::ui_language(), "de");
}

}  // namespace
