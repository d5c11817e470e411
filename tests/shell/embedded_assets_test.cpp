// The asset table compiled into the program must hold the pages and the audio worklet under the
// paths the front end asks for, and each entry must unpack to the bundled file byte for byte.
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "shell/embedded_files.hpp"
#include "shell/window_host.hpp"

namespace wc::shell {
namespace {

// Room for one byte more than expected, so that an entry that unpacks too long fails too.
std::optional<std::string> unpack(std::span<const std::uint8_t> compressed, std::size_t expected_size) {
  std::string out(expected_size + 1, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(compressed.size(), compressed.data(), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string bundled(const std::string& path) {
  std::ifstream in(std::filesystem::path(WAVECASK_WEB_DIST) / path.substr(1), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const EmbeddedFile* find(std::string_view path) {
  for (const EmbeddedFile& file : embedded_files()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

TEST(EmbeddedAssets, PagesAndWorkletAreServedWithTheirTypes) {
  struct Expected {
    std::string_view path;
    std::string_view content_type;
  };
  for (Expected e : {Expected{"/index.html", "text/html"}, Expected{"/tray.html", "text/html"},
                     Expected{"/assets/main.js", "text/javascript"}, Expected{"/assets/tray.js", "text/javascript"},
                     Expected{"/assets/main.css", "text/css"},
                     Expected{"/assets/deck-worklet-CPENV5xr.js", "text/javascript"}}) {
    const EmbeddedFile* file = find(e.path);
    ASSERT_NE(file, nullptr) << e.path;
    EXPECT_EQ(file->content_type, e.content_type) << e.path;
  }
}

TEST(EmbeddedAssets, EveryEntryUnpacksToTheBundledFile) {
  ASSERT_FALSE(embedded_files().empty());
  std::string_view previous;
  for (const EmbeddedFile& file : embedded_files()) {
    ASSERT_TRUE(file.path.starts_with("/")) << file.path;
    EXPECT_LT(previous, file.path) << "paths are sorted and unique";
    previous = file.path;

    const std::string original = bundled(std::string(file.path));
    auto content = unpack(file.brotli, original.size());
    ASSERT_TRUE(content) << file.path << " is not valid brotli or longer than the bundled file";
    EXPECT_EQ(*content, original) << file.path;
  }

  const EmbeddedFile* worklet = find("/assets/deck-worklet-CPENV5xr.js");
  ASSERT_NE(worklet, nullptr);
  const std::string source = bundled("/assets/deck-worklet-CPENV5xr.js");
  EXPECT_NE(source.find("registerProcessor(\"wc-deck\""), std::string::npos);
}

// The window paints the page's background before the page loads: the colour of the main
// style sheet's first "--bg", the dark theme of ":root".
TEST(EmbeddedAssets, TheMainWindowStartsInThePagesBackground) {
  const std::string css = bundled("/assets/main.css");
  const auto at = css.find("--bg:");
  ASSERT_NE(at, std::string::npos);
  const auto hash = css.find('#', at);
  ASSERT_NE(hash, std::string::npos);
  const std::string hex = css.substr(hash + 1, 6);
  const auto channel = [&](int i) { return static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16)); };

  const auto background = main_window_spec("/").background;
  ASSERT_TRUE(background.has_value());
  EXPECT_EQ((std::array{background->r, background->g, background->b, background->a}),
            (std::array{channel(0), channel(1), channel(2), std::uint8_t{255}}))
      << "--bg: #" << hex;
}

}  // namespace
}  // namespace wc::shell
