/*
 * Checks how the shell answers requests for its embedded front end and for files on disk, along
 * with the brotli unpacking, content policy and content types behind those answers. The
 * embedded-file tests give the service files and an empty scope; the LocalFiles fixture does the
 * reverse, passing no embedded files and a scope of callbacks that read the fixture's own fields.
 * An answer holds its content either in memory or as an open file with a start and a size, and
 * body_of reads both forms so that tests can compare bytes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "shell/asset_service.hpp"
#include "shell/brotli.hpp"
#include "shell/content_policy.hpp"
#include "shell_testing.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
using namespace wc::shell;
using wc::shell::testing::brotli_compress;
using wc::shell::testing::sample_front_end;

namespace {

// Passed as the server's own origin; its host and port must come back as the ws: source in the
// page policy.
constexpr std::string_view kOrigin = "http://127.0.0.1:4567";

// Slashes are escaped too, as %2F, so a whole path travels as one piece.
std::string encode_path(const fs::path& p) {
  return boost::urls::encode(p.string(), boost::urls::unreserved_chars);
}

// For an open file only the window from first() over size() bytes is read. pread takes the offset
// as an argument, so the file position plays no part, and a short read fails the test.
std::string body_of(HttpAnswer& a) {
  if (!a.file.is_open()) return a.body;
  std::string out(a.file.size(), '\0');
  EXPECT_EQ(::pread(a.file.fd(), out.data(), out.size(), static_cast<off_t>(a.file.first())), static_cast<ssize_t>(out.size()));
  return out;
}

// A byte pattern in which every offset can be told apart.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  // i * 7 alone would repeat every 256 bytes; the slow i / 251 term shifts each repeat, so byte 0
  // is 0 but byte 256 is 1. A range served from the wrong offset then shows up as different
  // content.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

}  // namespace

TEST(Brotli, UnpacksAndRefusesBrokenStreams) {
  std::string text(200'000, 'x');
  auto packed = brotli_compress(text);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
  EXPECT_EQ(brotli_decompress(bytes).value(), text);
  // A stream cut in half must be an error, not a shorter text.
  EXPECT_FALSE(brotli_decompress(bytes.first(bytes.size() / 2)));
  EXPECT_FALSE(brotli_decompress(bytes, 1000));  // unpacks past the limit
}

TEST(AppFiles, LookupFollowsPathThenHtmlThenIndexThenMainPage) {
  auto front = sample_front_end();
  AssetService assets(front.files(), {});
  // "/tray" has no file of that name and finds "/tray.html"; "/docs" has neither and finds its
  // index. A trailing slash makes no difference. Unknown paths, and even a malformed escape such
  // as %zz, end at the main page, so the lookup never comes back null here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/tray", "/tray.html"},
      {"/tray/", "/tray.html"},
      {"/tray.html", "/tray.html"},
      {"/assets/main.js", "/assets/main.js"},
      {"/assets%2Fmain.js", "/assets/main.js"},  // percent-decoded before the lookup
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/nothing/here", "/index.html"},
      {"/nothing/here/", "/index.html"},
      {"/bad%zzpercent", "/index.html"},
  };
  for (const auto& [request, expected] : cases) {
    const auto* file = assets.find_app_file(request);
    ASSERT_NE(file, nullptr) << request;
    EXPECT_EQ(file->path, expected) << request;
  }
}

TEST(AppFiles, PagesCarryThePolicyWithTheServersSocketOrigin) {
  auto front = sample_front_end();
  AssetService assets(front.files(), {});

  auto page = assets.app_file("/tray", kOrigin);
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, "<!doctype html><div id=\"tray\"></div>");
  EXPECT_EQ(page.header("Content-Type"), "text/html");
  EXPECT_EQ(page.header("Access-Control-Allow-Origin"), kOrigin);
  // The last connect-src entry is the origin with http turned into ws; without it the page could
  // not open its socket to the server.
  EXPECT_EQ(page.header("Content-Security-Policy"),
            "default-src 'self'; "
            "img-src 'self' asset: http://asset.localhost https: data: blob:; "
            "media-src 'self' asset: http://asset.localhost https: http: blob: data:; "
            "connect-src 'self' ipc: http://ipc.localhost https: http: ws://127.0.0.1:4567; "
            "style-src 'self' 'unsafe-inline'; "
            "script-src 'self'");

  auto script = assets.app_file("/assets/main.js", kOrigin);
  EXPECT_EQ(script.header("Content-Type"), "text/javascript");
  EXPECT_EQ(script.header("Content-Security-Policy"), "");
  EXPECT_EQ(script.body, "console.log('main');");
}

TEST(AppFiles, PolicyWithoutConnectSourcesTakesThoseOfDefault) {
  // Pins the length of the built-in policy, so an edit to its text has to be made here as well.
  EXPECT_EQ(kContentSecurityPolicy.size(), 268u);
  // A connect-src directive replaces default-src for connections, so the default's sources are
  // copied into the new one; otherwise 'self' and https: would be lost.
  EXPECT_EQ(policy_with_connect_source("default-src 'self' https:; script-src 'self'", "ws://h:1"),
            "default-src 'self' https:; script-src 'self'; connect-src 'self' https: ws://h:1");
  // A source already listed is not added twice, and the closing semicolon goes.
  EXPECT_EQ(policy_with_connect_source("connect-src ws://h:1;", "ws://h:1"), "connect-src ws://h:1");
}

TEST(AppFiles, CorruptEmbeddedFileAnswers500) {
  // The path is found but these bytes do not unpack, which must give an error status instead of a
  // damaged page.
  static const std::uint8_t junk[] = {1, 2, 3, 4};
  const EmbeddedFile files[] = {{"/index.html", junk, "text/html"}};
  AssetService assets(files, {});
  EXPECT_EQ(assets.app_file("/", kOrigin).status, 500u);
}

// A small file tree with an allowed Music folder and a private folder beside it. Member order
// matters: root is built first because the paths derive from it, and content is ready before the
// constructor body writes it to song.mp3.
class LocalFiles : public ::testing::Test {
 protected:
  // The relative and the empty folder entries must admit nothing; an empty one taken as a prefix
  // would open every path.
  LocalFiles()
      : music(root.path() / "Music"),
        outside(root.path() / "private"),
        assets({}, AssetScope{[this] { return std::vector<fs::path>{music, "relative/ignored", ""}; },
                              [this](const fs::path& p) { return p == library_track; }}) {
    fs::create_directories(music / "album");
    fs::create_directories(outside);
    wc::testing::write_file(music / "album" / "song.mp3", content);
    wc::testing::write_file(outside / "secret.txt", "secret");
    wc::testing::write_file(outside / "track.flac", "flac-bytes");
  }

  HttpAnswer get(const fs::path& p, std::string_view range = {}) {
    return assets.local_file(encode_path(p), range, kOrigin);
  }

  wc::testing::TempRoot root;
  fs::path music, outside;
  // Empty at first, so it equals no requested file. The scope callback reads it on each call, so a
  // test can set it without building a new service.
  fs::path library_track;
  std::string content = pattern(3'000'000);
  AssetService assets;
};

TEST_F(LocalFiles, RangesAnswerThePartsAskedFor) {
  const auto song = music / "album" / "song.mp3";
  const std::string size = "/3000000";
  struct Case {
    std::string range;
    unsigned status;
    std::string content_range;
    std::uint64_t first, length;
  };
  // Both ends of a range are inclusive, so 0-99 is 100 bytes. A suffix counts from the end: -500
  // starts at 3000000 - 500 = 2999500. The last byte is 2999999, so a start of 3000000 is already
  // outside and gives 416, as does a range whose end lies before its start.
  const std::vector<Case> cases = {
      {"", 200, "", 0, 3'000'000},
      {"bytes=0-99", 206, "bytes 0-99" + size, 0, 100},
      {"bytes=2999990-4000000", 206, "bytes 2999990-2999999" + size, 2'999'990, 10},  // clamped, not 416
      {"bytes=-500", 206, "bytes 2999500-2999999" + size, 2'999'500, 500},
      {"bytes=1000-", 206, "bytes 1000-2999999" + size, 1000, 2'999'000},  // open: to the end
      {"bytes=0-2999999", 206, "bytes 0-2999999" + size, 0, 3'000'000},
      {"bytes=-2000000", 206, "bytes 1000000-2999999" + size, 1'000'000, 2'000'000},
      {"bytes=3000000-", 416, "bytes */3000000", 0, 0},
      {"bytes=3000000-3000010", 416, "bytes */3000000", 0, 0},
      {"bytes=20-10", 416, "bytes */3000000", 0, 0},
  };
  for (const auto& c : cases) {
    auto a = get(song, c.range);
    EXPECT_EQ(a.status, c.status) << c.range;
    EXPECT_EQ(a.header("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), kOrigin);
    // A 416 has no part to compare, but its origin header was still checked above.
    if (c.status == 416) continue;
    EXPECT_EQ(a.header("Content-Type"), "audio/mpeg") << c.range;
    EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(body_of(a), content.substr(c.first, c.length)) << c.range;
  }
}

TEST_F(LocalFiles, SeveralRangesAnswerMultipartByteranges) {
  // The third range starts past the end and is left out; it does not spoil the two that can be
  // served.
  auto a = get(music / "album" / "song.mp3", "bytes=0-9, 100-119, 5000000-");
  ASSERT_EQ(a.status, 206u);
  auto type = std::string(a.header("Content-Type"));
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary="));
  // The service picks the boundary, so the expected body is built from the one in its header.
  const std::string boundary = type.substr(type.find('=') + 1);
  const std::string expected = "--" + boundary + "\r\nContent-Type: audio/mpeg\r\nContent-Range: bytes 0-9/3000000\r\n\r\n" +
                               content.substr(0, 10) + "\r\n--" + boundary +
                               "\r\nContent-Type: audio/mpeg\r\nContent-Range: bytes 100-119/3000000\r\n\r\n" +
                               content.substr(100, 20) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(a.body, expected);
}

TEST_F(LocalFiles, ScopeAdmitsOnlyAllowedFoldersAndLibraryTracks) {
  fs::create_symlink(outside / "secret.txt", music / "link-out.mp3");
  fs::create_symlink(music / "album" / "song.mp3", outside / "link-in.mp3");
  fs::create_symlink(outside, music / "dir-out");

  struct Case {
    std::string encoded;
    unsigned status;
  };
  // The scope is judged on the resolved path, after ".." and links, so where a file really lies
  // decides between 200 and 403. Inside the folder a missing file or a directory gives 404. Paths
  // that are relative, badly escaped or contain a zero byte give 400: system calls end a path at
  // that byte, so "song.mp3%00.jpg" would otherwise open song.mp3 under another extension.
  const std::vector<Case> cases = {
      {encode_path(music / "album" / "song.mp3"), 200},
      {encode_path(outside / "secret.txt"), 403},
      {encode_path(music / ".." / "private" / "secret.txt"), 403},
      {encode_path(music / "album" / ".." / ".." / "private" / "secret.txt"), 403},
      {encode_path(music / "link-out.mp3"), 403},               // a link that leaves the folder
      {encode_path(music / "dir-out" / "secret.txt"), 403},     // a linked folder that leaves it
      {encode_path(outside / "link-in.mp3"), 200},              // a link into the folder
      {encode_path(music) + "%2Fmissing.mp3", 404},
      {encode_path(music / "album"), 404},                       // a folder is no file
      {encode_path(fs::path("album") / "song.mp3"), 400},       // relative
      {"relative%2Fsong.mp3", 400},
      {"%2Fetc%2Fpasswd", 403},
      {encode_path(music / "album" / "song.mp3") + "%00.jpg", 400},
      {"%zz", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(assets.local_file(c.encoded, {}, kOrigin).status, c.status) << c.encoded;

  // A library track is served wherever it lies.
  EXPECT_EQ(get(outside / "track.flac").status, 403u);
  // The same service now admits the file it has just refused, though its folder is still outside
  // the scope.
  library_track = outside / "track.flac";
  auto track = get(outside / "track.flac");
  EXPECT_EQ(track.status, 200u);
  EXPECT_EQ(track.header("Content-Type"), "audio/flac");
  EXPECT_EQ(body_of(track), "flac-bytes");
}

TEST_F(LocalFiles, AllowedFolderReachedThroughALinkStillServes) {
  fs::create_symlink(music, root.path() / "music-link");
  // Requested files are resolved through links, so the allowed folder has to be resolved as well,
  // or nothing under it would match. The library callback is left empty and must simply admit
  // nothing.
  AssetService linked({}, AssetScope{[&] { return std::vector<fs::path>{root.path() / "music-link"}; }, {}});
  EXPECT_EQ(linked.local_file(encode_path(music / "album" / "song.mp3"), {}, kOrigin).status, 200u);
  EXPECT_EQ(linked.local_file(encode_path(root.path() / "music-link" / "album" / "song.mp3"), {}, kOrigin).status,
            200u);
  EXPECT_EQ(linked.local_file(encode_path(outside / "secret.txt"), {}, kOrigin).status, 403u);
}

TEST(LocalFileTypes, ByExtension) {
  // Case does not matter in the extension. HTML and SVG, which can carry script, get the same
  // generic type as a name without an extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.MP3", "audio/mpeg"}, {"a.m4a", "audio/mp4"},  {"a.flac", "audio/flac"},
      {"a.wav", "audio/wav"},  {"a.opus", "audio/ogg"}, {"a.webm", "video/webm"},
      {"a.mp4", "video/mp4"},  {"a.jpg", "image/jpeg"}, {"a.png", "image/png"},
      {"a.webp", "image/webp"}, {"a.html", "application/octet-stream"},
      {"a.svg", "application/octet-stream"}, {"noext", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(local_content_type(name), type) << name;
}
