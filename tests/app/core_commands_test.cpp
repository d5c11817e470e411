// The application core's own commands, through the dispatcher with fake providers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/app/harness.hpp"

namespace wc::app {
namespace {

using nlohmann::json;
using testing::Harness;

// Compares the whole answer as text, so the order of the keys and the spacing count, not only the
// values.
TEST(AppInfo, AnswersTheFoldersAndToolsInItsKeyOrder) {
  Harness harness;
  EXPECT_EQ(harness.call("app_info"),
            R"(ok:{"version":"1.5.3","libraryDir":"/home/u/Music/Wavecask","radioDir":"/srv/radio",)"
            R"("defaultRadioDir":"/home/u/Music/Wavecask/Radio","hasYtdlp":true,"hasFfmpeg":false})");
}

TEST(AppInfo, WritesAFolderThatIsNotUtf8Lossily) {
  auto services = testing::fake_services();
  // The literal is split because the d of "dio" is a hex digit and would otherwise be read as part
  // of the \xE4 escape.
  services.core.radio_dir = [] { return std::filesystem::path("/srv/r\xE4" "dio"); };
  Harness harness(std::move(services));
  // The lone byte E4 is not valid UTF-8 and comes out as the three bytes of U+FFFD, the
  // replacement character; the text around it is kept.
  EXPECT_NE(harness.call("app_info").find("\"radioDir\":\"/srv/r\xEF\xBF\xBD" "dio\""), std::string::npos);
}

TEST(AppInfo, IsNotImplementedUntilItsProvidersAreWired) {
  auto services = testing::fake_services();
  // One missing provider is enough: the command answers NOT_IMPLEMENTED as a whole instead of
  // leaving out the field it cannot fill.
  services.core.has_ffmpeg = nullptr;
  Harness harness(std::move(services));
  EXPECT_EQ(harness.call("app_info"), "err:NOT_IMPLEMENTED: app_info");
}

TEST(RevealInExplorer, HandsAbsolutePathsToTheDesktopAndRefusesOthers) {
  // Shared between the test and the fake services, so that the test can still read what was
  // launched after the services have moved into the harness.
  auto launches = std::make_shared<testing::Launches>();
  auto services = testing::fake_services(launches);
  Harness harness(std::move(services));
  EXPECT_EQ(harness.call("reveal_in_explorer", {{"filePath", "/home/u/Music/a b.mp3"}}), "ok:null");
  // A relative path is refused with the path repeated after the code; the empty path below has
  // nothing to repeat and gets the bare code.
  EXPECT_EQ(harness.call("reveal_in_explorer", {{"filePath", "Music/a.mp3"}}), "err:INVALID_PATH: Music/a.mp3");
  EXPECT_EQ(harness.call("reveal_in_explorer", {{"filePath", ""}}), "err:INVALID_PATH");
  EXPECT_EQ(harness.call("reveal_in_explorer", {{"filePath", 3}}),
            "err:invalid args `filePath` for command `reveal_in_explorer`: invalid type: integer `3`, expected a string");
  // Only the first of the four calls reached the desktop, and its path arrived with the space
  // unchanged, neither quoted nor escaped.
  EXPECT_EQ(launches->revealed, std::vector<std::string>{"/home/u/Music/a b.mp3"});
}

TEST(RevealInExplorer, AnswersNullEvenWhenNothingCouldBeStarted) {
  auto services = testing::fake_services();
  // Both providers fail here with an error of their own. The commands drop that status, so the
  // page gets null and cannot tell that nothing was opened.
  services.core.reveal = [](const std::filesystem::path&) -> Status { return fail("DESKTOP_UNAVAILABLE"); };
  services.core.open_sound_settings = []() -> Status { return fail("LAUNCH_FAILED"); };
  Harness harness(std::move(services));
  EXPECT_EQ(harness.call("reveal_in_explorer", {{"filePath", "/tmp/x.mp3"}}), "ok:null");
  EXPECT_EQ(harness.call("open_sound_settings"), "ok:null");
}

TEST(OpenSoundSettings, StartsTheSettingsOnce) {
  auto launches = std::make_shared<testing::Launches>();
  Harness harness(testing::fake_services(launches));
  // The command reads no keys, so the extra one is ignored and does not cause an argument error.
  EXPECT_EQ(harness.call("open_sound_settings", {{"ignored", true}}), "ok:null");
  EXPECT_EQ(launches->sound_settings, 1);
}

TEST(NativeTexts, ReachTheTextTableOnlyWhenWellFormed) {
  // The lambdas below hold their own copies of these pointers, so the lists live as long as either
  // the services or the test needs them.
  auto tables = std::make_shared<std::vector<std::map<std::string, std::string>>>();
  auto languages = std::make_shared<std::vector<std::string>>();
  auto services = testing::fake_services();
  services.core.set_native_texts = [tables](std::map<std::string, std::string> texts) { tables->push_back(texts); };
  services.core.set_ui_language = [languages](const std::string& lang) { languages->push_back(lang); };
  Harness harness(std::move(services));

  EXPECT_EQ(harness.call("set_native_texts", {{"texts", {{"menubar.quit", "Quit"}, {"cancel", ""}}}}), "ok:null");
  // For a wrong value inside the map, the message names the argument first and then the member at
  // fault.
  EXPECT_EQ(harness.call("set_native_texts", {{"texts", {{"menubar.quit", 1}}}}),
            "err:invalid args `texts` for command `set_native_texts`: invalid type: integer `1`, expected a string at "
            "key \"menubar.quit\"");
  EXPECT_EQ(harness.call("set_native_texts", {{"texts", json::array()}}),
            "err:invalid args `texts` for command `set_native_texts`: invalid type: an array, expected an object");
  // An empty object is well formed: it is handed on as an empty map and is not treated as a
  // missing argument.
  EXPECT_EQ(harness.call("set_native_texts", json::object({{"texts", json::object()}})), "ok:null");
  // Four calls were made and two arrived, so a refused one hands over nothing, not even the
  // members that were right.
  ASSERT_EQ(tables->size(), 2u);
  // The empty text for "cancel" is kept as a value. The expected keys are in sorted order because
  // std::map keeps them that way.
  EXPECT_EQ((*tables)[0], (std::map<std::string, std::string>{{"cancel", ""}, {"menubar.quit", "Quit"}}));
  EXPECT_TRUE((*tables)[1].empty());

  EXPECT_EQ(harness.call("set_ui_language", {{"lang", "de-AT"}}), "ok:null");
  EXPECT_EQ(*languages, std::vector<std::string>{"de-AT"});
}

TEST(NativeTexts, AreNotImplementedUntilTheTextTableIsWired) {
  auto services = testing::fake_services();
  services.core.set_native_texts = nullptr;
  services.core.set_ui_language = nullptr;
  Harness harness(std::move(services));
  // The arguments are valid here, so the answer can only come from the missing provider.
  EXPECT_EQ(harness.call("set_native_texts", {{"texts", json::object()}}), "err:NOT_IMPLEMENTED: set_native_texts");
  EXPECT_EQ(harness.call("set_ui_language", {{"lang", "en"}}), "err:NOT_IMPLEMENTED: set_ui_language");
}

}  // namespace
}  // namespace wc::app
