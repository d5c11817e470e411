// Picture rendering, the cache with its one fetch per key, and the start-up clean-up ages.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/http_client.hpp"
#include "podcasts/artwork.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::podcasts {
namespace {

namespace fs = std::filesystem;
using wc::testing::FakeHttpServer;
using wc::testing::FakeResponse;

// A w x h picture of one colour, alpha as given (-1: no alpha channel), encoded as `type`.
std::string picture(int w, int h, const char* type, int alpha = -1) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha >= 0, 8, w, h);
  // The colour is RGBA with alpha in the low byte. An alpha of 128 masks it to 0x33669980; without
  // an alpha channel the mask changes nothing.
  gdk_pixbuf_fill(p, 0x336699FFu & (alpha >= 0 ? (0xFFFFFF00u | static_cast<guint32>(alpha)) : 0xFFFFFFFFu));
  gchar* buffer = nullptr;
  gsize size = 0;
  // The library allocates the buffer, so it is copied into the string and then released with
  // g_free.
  gdk_pixbuf_save_to_buffer(p, &buffer, &size, type, nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(p);
  return bytes;
}

// A JPEG with an EXIF APP1 segment naming `orientation`.
std::string rotated_jpeg(int w, int h, int orientation) {
  auto jpeg = picture(w, h, "jpeg");
  // MM marks big-endian numbers, so the orientation is a zero byte followed by the value, and two
  // more zero bytes fill its four-byte field.
  std::string tiff = std::string("MM\0\x2A\0\0\0\x08", 8) + std::string("\0\x01", 2) +
                     std::string("\x01\x12\0\x03\0\0\0\x01", 8) + std::string(1, '\0') +
                     std::string(1, static_cast<char>(orientation)) + std::string("\0\0", 2) + std::string(4, '\0');
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment length counts its own two bytes but not the marker. Here the payload is 6 + 26
  // = 32 bytes, so 34 is stored, high byte first.
  const auto length = payload.size() + 2;
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(length >> 8);
  app1 += static_cast<char>(length & 0xFF);
  // The segment goes right behind the two-byte start marker, ahead of the rest of the picture.
  return jpeg.substr(0, 2) + app1 + payload + jpeg.substr(2);
}

std::pair<int, int> size_of(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
  // The loader owns the pixbuf, so the size must be read before the loader is released. Data that
  // yields no picture gives 0 x 0.
  std::pair<int, int> wh{p ? gdk_pixbuf_get_width(p) : 0, p ? gdk_pixbuf_get_height(p) : 0};
  g_object_unref(loader);
  return wh;
}

TEST(ArtworkRender, Table) {
  const auto small_jpeg = picture(300, 300, "jpeg");
  auto same = podcast_artwork_render(small_jpeg, 512);
  ASSERT_TRUE(same);
  // A JPEG that already fits and is upright comes back byte for byte, without a second lossy
  // encoding.
  EXPECT_EQ(same->bytes, small_jpeg);
  EXPECT_EQ(same->extension, "jpg");

  // The picture fits into 512 as well, so only the orientation forces new bytes. Value 6 means a
  // quarter turn, which swaps 300 x 200 to 200 x 300.
  const auto turned = rotated_jpeg(300, 200, 6);
  auto upright = podcast_artwork_render(turned, 512);
  ASSERT_TRUE(upright);
  EXPECT_NE(upright->bytes, turned);
  EXPECT_EQ(upright->extension, "jpg");
  EXPECT_EQ(size_of(upright->bytes), (std::pair{200, 300}));

  auto wide = podcast_artwork_render(picture(2000, 1000, "png"), 256);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->extension, "jpg");
  // The longer side sets the scale: 256 / 2000 = 0.128, and 1000 * 0.128 = 128.
  EXPECT_EQ(size_of(wide->bytes), (std::pair{256, 128}));

  // What counts is real transparency and not the alpha channel: fully opaque pixels become a JPEG,
  // while alpha 128 needs PNG because JPEG cannot hold it.
  EXPECT_EQ(podcast_artwork_render(picture(600, 600, "png", 255), 64)->extension, "jpg");
  EXPECT_EQ(podcast_artwork_render(picture(600, 600, "png", 128), 64)->extension, "png");
  // A valid picture in a format that is not accepted is refused just like broken data.
  EXPECT_FALSE(podcast_artwork_render(picture(8, 8, "bmp"), 64));
  EXPECT_FALSE(podcast_artwork_render("GIF89a....", 64));

  auto huge = picture(16, 16, "png");
  // The width starts at offset 16, after the 8-byte signature and the chunk's length and type;
  // 0x4000 is 16384.
  huge[16] = 0, huge[17] = 0, huge[18] = 0x40, huge[19] = 0;  // IHDR width 16384
  EXPECT_FALSE(podcast_artwork_render(huge, 64));
  EXPECT_EQ(picture_header_size(picture(33, 17, "jpeg")), (std::pair<std::uint32_t, std::uint32_t>{33, 17}));
}

TEST(ArtworkCache, KeysStepsAndOneFetchForTwoRequests) {
  wc::testing::TempRoot root;
  // Sizes round up to a fixed step: 0 gives the smallest, 65 goes on to 96, and anything over 1024
  // is held at 1024.
  EXPECT_EQ(artwork_size_step(0), 64u);
  EXPECT_EQ(artwork_size_step(64), 64u);
  EXPECT_EQ(artwork_size_step(65), 96u);
  EXPECT_EQ(artwork_size_step(5000), 1024u);
  // Spaces around the address do not make another key, but the size step is part of it.
  EXPECT_EQ(podcast_artwork_key(" https://a/x.png ", 64), podcast_artwork_key("https://a/x.png", 64));
  EXPECT_TRUE(podcast_artwork_key("https://a/x.png", 64).ends_with("_64"));

  FakeHttpServer server;
  // The delay keeps the first fetch running while the second request arrives, so the two really
  // overlap.
  auto slow = FakeResponse::slow({picture(500, 500, "png")}, std::chrono::milliseconds(200));
  server.on("/cover.png", slow);
  const HttpClient client = build_podcast_http_client(kPodcastAppUserAgent);
  // 100 and 128 both round to step 128 and so share one key, one fetch and one file.
  auto a = std::async(std::launch::async, [&] { return podcast_artwork(client, server.url("/cover.png"), 100); });
  auto b = std::async(std::launch::async, [&] { return podcast_artwork(client, server.url("/cover.png"), 128); });
  const auto pa = a.get(), pb = b.get();
  ASSERT_TRUE(pa);
  EXPECT_EQ(pa, pb);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(pa->parent_path(), podcast_artwork_dir());
  EXPECT_EQ(pa->extension(), ".jpg");
  EXPECT_EQ(size_of(wc::testing::read_file(*pa)), (std::pair{128, 128}));
  EXPECT_FALSE(podcast_artwork(client, "ftp://a/x.png", 64));
  EXPECT_FALSE(podcast_artwork(client, server.url("/none.png"), 64));
}

TEST(ArtworkCleanup, AgesByLastWrite) {
  wc::testing::TempRoot root;
  const auto art = root.path() / "art", music = root.path() / "music";
  // Taken once and passed to the clean-up, so the ages do not depend on how long the test runs.
  const auto now = fs::file_time_type::clock::now();
  const auto write = [&](const fs::path& p, std::chrono::seconds age) {
    wc::testing::write_file(p, "x");
    fs::last_write_time(p, now - age);
  };
  const auto day = std::chrono::seconds(86400);
  // The ages lie on both sides of the limits: between 3000 and 3601 s for unfinished files, and
  // between 59 and 61 days for pictures.
  write(art / "a.json.tmp", std::chrono::seconds(3601));
  write(art / "b.json.tmp", std::chrono::seconds(3000));
  write(art / "old.jpg", day * 61);
  write(art / "kept.jpg", day * 59);
  // A leftover download is recognised by a leading dot, a UUID with or without dashes in either
  // letter case, and .part. Names that break this pattern stay however old they are, and the
  // braced one is only 100 s old.
  write(music / ".0f8fad5b-d9cb-469f-a165-70867728950e.part", std::chrono::seconds(4000));
  write(music / ".0F8FAD5BD9CB469FA16570867728950E.part", std::chrono::seconds(4000));
  write(music / ".{0f8fad5b-d9cb-469f-a165-70867728950e}.part", std::chrono::seconds(100));
  write(music / ".not-a-uuid.part", std::chrono::seconds(4000));
  write(music / "0f8fad5b-d9cb-469f-a165-70867728950e.part", std::chrono::seconds(4000));
  podcast_artwork_cleanup(art, music, now);
  std::set<std::string> left;
  for (const auto& dir : {art, music})
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"b.json.tmp", "kept.jpg", ".{0f8fad5b-d9cb-469f-a165-70867728950e}.part",
                                         ".not-a-uuid.part", "0f8fad5b-d9cb-469f-a165-70867728950e.part"}));
  EXPECT_TRUE(is_episode_part_name(".urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e.part"));
}

}  // namespace
}  // namespace wc::podcasts
