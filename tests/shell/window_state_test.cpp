/*
 * Covers how window positions, sizes, flags and themes are written to a small JSON file and read
 * back, and how the stored theme picks a start colour. Reading is forgiving: a bad entry is
 * dropped by itself, and a file that is missing or is no JSON object gives an empty set. Writing
 * reports failure to the caller.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>

#include "shell/window_host.hpp"
#include "shell/window_state.hpp"
#include "testing/temp_root.hpp"

namespace {

using namespace wc::shell;

TEST(WindowState, RoundTripsThroughTheFile) {
  wc::testing::TempRoot root;
  // The negative x must survive, as a window can stand left of the origin. The second entry leaves
  // its flags and theme at their defaults.
  WindowStates states{{"main", WindowState{-20, 40, 1300, 800, true, false, true, "light"}},
                      {"tray", WindowState{1, 2, 300, 400}}};
  auto file = window_state_path(root.path());
  EXPECT_EQ(file.filename(), ".window-state.json");
  ASSERT_TRUE(save_window_states(file, states).has_value());
  // No temporary file may stay behind beside the saved one.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  EXPECT_EQ(read_window_states(file), states);
}

TEST(WindowState, UnreadableEntriesAreSkipped) {
  // Each entry but "main" has one defect: no size, a zero width, a width beyond 32 bits, a number
  // given as text, or no object at all.
  auto states = parse_window_states(R"({
    "main": {"x": 10, "y": 20, "width": 900, "height": 600, "fullscreen": true},
    "nosize": {"x": 1, "y": 2},
    "zero": {"x": 1, "y": 2, "width": 0, "height": 600},
    "huge": {"x": 1, "y": 2, "width": 9999999999, "height": 600},
    "text": {"x": "1", "y": 2, "width": 900, "height": 600},
    "array": [1, 2]
  })");
  ASSERT_EQ(states.size(), 1u);
  // Of the three flags only the middle one was in the text; the others take their defaults.
  EXPECT_EQ(states["main"], (WindowState{10, 20, 900, 600, false, true, true}));
  EXPECT_TRUE(parse_window_states("not json").empty());
  EXPECT_TRUE(parse_window_states("[]").empty());
  EXPECT_TRUE(read_window_states("/nonexistent/.window-state.json").empty());
}

// The remembered theme of the main page picks the colour its window starts in.
TEST(WindowState, TheStoredThemeChoosesThePageBackground) {
  // Only the exact lower-case "light" selects the light colour; "Light" and unknown names get the
  // dark one.
  const std::vector<std::pair<std::string, Rgba>> cases{
      {"light", kMainPageLightBackground}, {"dark", kMainPageBackground}, {"", kMainPageBackground},
      {"Light", kMainPageBackground}, {"sepia", kMainPageBackground}};
  for (const auto& [theme, colour] : cases) {
    const Rgba chosen = main_page_background(theme);
    EXPECT_EQ((std::array{chosen.r, chosen.g, chosen.b, chosen.a}), (std::array{colour.r, colour.g, colour.b, colour.a}))
        << theme;
  }
  // Unlike a bad size, a bad theme does not cost the entry: "old" stays, with an empty theme.
  const auto light = parse_window_states(R"({"main": {"x": 1, "y": 2, "width": 900, "height": 600, "theme": "light"},
                                             "old": {"x": 1, "y": 2, "width": 900, "height": 600, "theme": 7}})");
  EXPECT_EQ(light.at("main").theme, "light");
  EXPECT_EQ(light.at("old").theme, "") << "an unreadable theme is none";
}

TEST(WindowState, WriterIsTheCallersChoice) {
  std::string written;
  // The given writer replaces the disk access, so the folder /x need not exist.
  auto ok = save_window_states("/x/.window-state.json", {{"main", WindowState{0, 0, 1, 1}}},
                               [&](const std::filesystem::path& p, std::string_view text) -> wc::Status {
                                 written = std::string(p.string()) + "|" + std::string(text);
                                 return {};
                               });
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(written.starts_with("/x/.window-state.json|{"));
  // The default writer does not create a missing folder, and it fails even with no windows to
  // save.
  EXPECT_FALSE(save_window_states("/nonexistent-folder/.window-state.json", {}).has_value());
}

}  // namespace
