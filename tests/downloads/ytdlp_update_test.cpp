// The managed yt-dlp against a fake release service: a verified asset is installed and used, an
// asset with a wrong checksum never runs, bad tags and short assets are refused, a hanging
// "--version" is cut off, and overlapping forced calls make one download.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <fmt/format.h>
#include <future>
#include <nlohmann/json.hpp>

#include "core/tools.hpp"
#include "downloads/ytdlp_update.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::downloads {
namespace {

namespace fs = std::filesystem;
using wc::testing::FakeHttpServer;
using wc::testing::FakeResponse;

// Drives ensure_ytdlp against a local HTTP server that plays the release service. sha256 gives the
// lowercase hex sum that the served list needs, asset builds a shell script to serve as yt-dlp,
// and Release wires both to the server and to a context pointing at a temporary folder. A test
// then calls ensure_ytdlp and looks at the files left on disk, the requests the server saw and the
// marker that the script leaves when run.
std::string sha256(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum.data(), &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", sum[i]);
  return out;
}

// A shell script that leaves `marker` whenever it runs; padded to `size` bytes.
std::string asset(const fs::path& marker, bool hang = false, std::size_t size = 1'200'000) {
  std::string text = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  // The sleep comes after the marker and before the version is printed, so a hanging script proves
  // that it ran but never answers within the limit.
  if (hang) text += "sleep 600\n";
  text += "[ \"$1\" = --version ] && echo 2024.08.06\nexit 0\n";
  while (text.size() < size) text += "# padding padding padding padding padding padding padding padding\n";
  // The loop can overshoot by part of a line. Cutting to size - 1 and adding a newline gives
  // exactly `size` bytes, so `size` must be larger than the script's own lines.
  text.resize(size - 1);
  text += "\n";
  return text;
}

struct Release {
  wc::testing::TempRoot root;
  FakeHttpServer server;
  // Built from root, so root has to stay declared above it.
  fs::path marker = root.path() / "ran";
  YtdlpUpdateContext context;

  explicit Release(std::string tag = "2024.08.06", std::string body = {}, std::string listed_sum = {}) {
    if (body.empty()) body = asset(marker);
    // Summed after the default body is filled in, so a release without an explicit sum lists the
    // right one.
    if (listed_sum.empty()) listed_sum = sha256(body);
    // The tag is served with spaces around it, while the download paths below use it bare: they
    // are found only if the updater trims it.
    server.on("/repos/yt-dlp/yt-dlp/releases/latest", FakeResponse::json(nlohmann::json{{"tag_name", " " + tag + " "}}.dump()));
    const std::string base = "/yt-dlp/yt-dlp/releases/download/" + tag + "/";
    server.on(base + "SHA2-256SUMS", FakeResponse::text(listed_sum + "  yt-dlp\n" + std::string(64, 'a') + "  yt-dlp.exe\n"));
    server.on(base + "yt-dlp", FakeResponse::text(body, "application/octet-stream"));
    context.api_base = context.web_base = server.base_url();
    context.bin_dir = root.path() / "bin";
    context.state_file = root.path() / "ytdlp.json";
    // Well above a busy machine's start of a shell script; the hanging case shortens it.
    context.version_limit = std::chrono::seconds(60);
    set_tool_search(ToolSearch{{}, context.bin_dir, std::nullopt});
    // The tool search and the time of the last forced check live outside this object, so each
    // Release sets them anew and no test inherits them from an earlier one.
    reset_forced_check_time();
  }
  std::size_t asset_requests() const {
    std::size_t n = 0;
    // Only the asset's path ends in "/yt-dlp"; the sum list and the latest release do not, though
    // both contain that name.
    for (const auto& r : server.requests()) n += r.path.ends_with("/yt-dlp");
    return n;
  }
};

TEST(YtdlpUpdate, VerifiedAssetIsInstalledAndUsed) {
  Release release;
  ensure_ytdlp(false, release.context);
  const auto managed = release.context.bin_dir / "yt-dlp";
  ASSERT_TRUE(fs::is_regular_file(managed));
  EXPECT_EQ(ytdlp_executable().value_or(""), managed);
  auto state = nlohmann::json::parse(wc::testing::read_file(release.context.state_file));
  EXPECT_EQ(state["installedVersion"], "2024.08.06");
  EXPECT_GT(state["lastCheck"].get<std::uint64_t>(), 0u);
  for (const auto& r : release.server.requests()) EXPECT_EQ(r.headers.value("User-Agent"), "WavecaskStudio");
  // Within the day nothing more is asked.
  const auto before = release.server.request_count();
  ensure_ytdlp(false, release.context);
  EXPECT_EQ(release.server.request_count(), before);
}

TEST(YtdlpUpdate, RefusedAssetsNeverRunAndLeaveNothing) {
  struct Case {
    const char* what;
    std::string tag;
    std::optional<std::size_t> size;
    bool wrong_sum;
    bool hang;
  };
  // Apart from the first row, the listed sum matches the body, so the 999,999-byte asset can be
  // refused only for its size.
  const Case cases[] = {
      {"wrong checksum", "2024.08.06", std::nullopt, true, false},
      {"999,999 bytes", "2024.08.06", 999'999, false, false},
      {"hanging --version", "2024.08.06", std::nullopt, false, true},
      {"tag with a path", "../../evil", std::nullopt, false, false},
      {"tag with a prefix", "v2024.08.06", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wc::testing::TempRoot scratch;
    // The body is needed before Release exists, so its marker lives in a separate folder and not
    // in Release's own.
    const fs::path marker = scratch.path() / "ran";
    const std::string body = asset(marker, c.hang, c.size.value_or(1'200'000));
    Release release(c.tag, body, c.wrong_sum ? std::string(64, 'b') : std::string());
    if (c.hang) release.context.version_limit = std::chrono::seconds(2);
    ensure_ytdlp(false, release.context);
    EXPECT_FALSE(fs::exists(release.context.bin_dir / "yt-dlp"));
    EXPECT_FALSE(fs::exists(release.context.state_file));
    // The hanging asset passes its checksum and has to be run to be asked its version, so only the
    // other rows must leave no marker.
    if (!c.hang) {
      EXPECT_FALSE(fs::exists(marker));
    }
    std::error_code ec;
    // Catches leftovers under other names too, such as a partial download. With the error code, a
    // folder that was never made simply ends the loop.
    for (fs::directory_iterator it(release.context.bin_dir, ec), end; !ec && it != end; it.increment(ec))
      ADD_FAILURE() << "left behind: " << it->path();
    // A bad tag has to be refused before it becomes part of a download path.
    if (c.tag.starts_with("..") || c.tag.starts_with("v")) {
      EXPECT_EQ(release.asset_requests(), 0u);
    }
  }
}

TEST(YtdlpUpdate, OverlappingForcedCallsMakeOneDownload) {
  Release release;
  auto a = std::async(std::launch::async, [&] { ensure_ytdlp(true, release.context); });
  auto b = std::async(std::launch::async, [&] { ensure_ytdlp(true, release.context); });
  a.get();
  b.get();
  EXPECT_TRUE(fs::is_regular_file(release.context.bin_dir / "yt-dlp"));
  // The two threads may also run one after the other; the count must be one in that case as well.
  EXPECT_EQ(release.asset_requests(), 1u);
}

TEST(YtdlpUpdate, TagsAndSumLists) {
  for (const char* ok : {"2024.08.06", "2023.03.04.1"}) EXPECT_TRUE(valid_release_tag(ok)) << ok;
  // Month and day need two digits, and a trailing space is refused, so a tag has to be trimmed
  // before this check.
  for (const char* bad : {"", "2024.8.6", "v2024.08.06", "2024.08.06/../x", "2024.08.06.", "2024.08.06 "})
    EXPECT_FALSE(valid_release_tag(bad)) << bad;
  const std::string sum(64, 'c');
  EXPECT_EQ(checksum_for(sum + " *yt-dlp\n", "yt-dlp"), sum);
  // The name must match whole: the yt-dlp.exe row comes first and is passed over. The last row
  // also counts without a newline.
  EXPECT_EQ(checksum_for(std::string(64, 'd') + "  yt-dlp.exe\n" + sum + "  yt-dlp", "yt-dlp"), sum);
  EXPECT_EQ(checksum_for("xyz  yt-dlp\n", "yt-dlp"), "");
}

}  // namespace
}  // namespace wc::downloads
