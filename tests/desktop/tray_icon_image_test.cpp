// The icon's pictures: size limits, the resize, and the recording dot pixel by pixel.
#include <gtest/gtest.h>

#include <array>

#include "desktop/tray_icon_image.hpp"

namespace wc::desktop {
namespace {

using Pixel = std::array<int, 4>;

Pixel at(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.rgba[(std::size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

Image filled(std::uint32_t width, std::uint32_t height, Pixel colour) {
  Image image{width, height, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    for (int c : colour) image.rgba.push_back(static_cast<std::uint8_t>(c));
  return image;
}

TEST(TrayIconSize, KeepsTheDesktopsSizeWithinSixteenToSixtyFour) {
  EXPECT_EQ(tray_icon_size(12), 16u);
  EXPECT_EQ(tray_icon_size(24), 24u);
  EXPECT_EQ(tray_icon_size(96), 64u);
}

TEST(RecordingDot, RedDiscWithAWhiteRingInTheLowerRightCorner) {
  const Image dot = with_recording_dot(filled(32, 32, {0, 0, 0, 0}));
  // At n = 32 the centre is (24, 24), the disc has radius 6 and the ring reaches 8.
  EXPECT_EQ(at(dot, 24, 24), (Pixel{255, 59, 48, 255}));
  EXPECT_EQ(at(dot, 28, 24), (Pixel{255, 59, 48, 255}));
  EXPECT_EQ(at(dot, 31, 24), (Pixel{255, 255, 255, 255}));  // touches the right edge
  EXPECT_EQ(at(dot, 24, 31), (Pixel{255, 255, 255, 255}));  // and the bottom edge
  EXPECT_EQ(at(dot, 0, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(at(dot, 31, 31), (Pixel{0, 0, 0, 0}));  // outside the ring, in the corner

  // The ring's rim is partly covered: white at that share of opacity.
  const Pixel rim = at(dot, 29, 29);
  EXPECT_EQ(rim[0], 255);
  EXPECT_EQ(rim[1], 255);
  EXPECT_GT(rim[3], 0);
  EXPECT_LT(rim[3], 255);
  // Where disc and ring meet, the colour lies between red and white.
  const Pixel seam = at(dot, 28, 28);
  EXPECT_EQ(seam[3], 255);
  EXPECT_GT(seam[1], 59);
  EXPECT_LT(seam[1], 255);
}

TEST(RecordingDot, BlendsOverAnOpaquePictureAndScalesWithTheSize) {
  const Image blue = with_recording_dot(filled(16, 16, {0, 0, 255, 255}));
  EXPECT_EQ(at(blue, 12, 12), (Pixel{255, 59, 48, 255}));  // centre (12, 12) at n = 16
  EXPECT_EQ(at(blue, 3, 3), (Pixel{0, 0, 255, 255}));
  const Pixel rim = at(blue, 14, 14);  // partly ring over blue: stays opaque, mixes
  EXPECT_EQ(rim[3], 255);
  EXPECT_GT(rim[0], 0);
  EXPECT_LT(rim[0], 255);
}

TEST(ResizeLanczos3, KeepsFlatColoursAndLetsNoColourBleedFromTransparentPixels) {
  const Image flat = resize_lanczos3(filled(128, 128, {10, 20, 30, 255}), 32, 32);
  ASSERT_EQ(flat.rgba.size(), 32u * 32 * 4);
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) ASSERT_EQ(at(flat, x, y), (Pixel{10, 20, 30, 255})) << x << "," << y;

  // Left half transparent red, right half opaque green: the transparent red must not tint
  // the edge, which it would without premultiplied alpha.
  Image halves = filled(128, 128, {0, 255, 0, 255});
  for (std::uint32_t y = 0; y < 128; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      std::uint8_t* p = &halves.rgba[(std::size_t{y} * 128 + x) * 4];
      p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 0;
    }
  const Image small = resize_lanczos3(halves, 16, 16);
  bool some_partial = false;
  for (std::uint32_t x = 0; x < 16; ++x) {
    const Pixel p = at(small, x, 8);
    if (p[3] > 0) {
      EXPECT_EQ(p[0], 0) << "column " << x;
    }
    some_partial = some_partial || (p[3] > 0 && p[3] < 255);
  }
  EXPECT_TRUE(some_partial);
  EXPECT_EQ(at(small, 0, 8)[3], 0);
  EXPECT_EQ(at(small, 15, 8), (Pixel{0, 255, 0, 255}));
}

TEST(TrayIconImages, TheStoredPictureScaledWithAndWithoutTheDot) {
  auto picture = decode_image(app_icon_png());
  ASSERT_TRUE(picture) << picture.error().text();
  EXPECT_EQ(picture->width, 128u);
  EXPECT_EQ(picture->height, 128u);

  const TrayIconImages images = build_tray_icon_images(app_icon_png(), 32);
  EXPECT_EQ(images.idle.width, 32u);
  EXPECT_EQ(images.idle.rgba.size(), 32u * 32 * 4);
  EXPECT_NE(at(images.idle, 24, 24), (Pixel{255, 59, 48, 255}));
  EXPECT_EQ(at(images.recording, 24, 24), (Pixel{255, 59, 48, 255}));
  EXPECT_EQ(at(images.recording, 4, 4), at(images.idle, 4, 4));
}

TEST(TrayIconImages, AnUnreadablePictureGivesADarkSquareThatStillGetsItsDot) {
  const std::array<std::uint8_t, 4> junk = {1, 2, 3, 4};
  EXPECT_FALSE(decode_image(junk));
  const TrayIconImages images = build_tray_icon_images(junk, 16);
  EXPECT_EQ(images.idle.width, 16u);
  EXPECT_EQ(at(images.idle, 12, 12), (Pixel{42, 42, 42, 255}));
  EXPECT_EQ(at(images.recording, 12, 12), (Pixel{255, 59, 48, 255}));
  EXPECT_EQ(at(images.recording, 0, 0), (Pixel{42, 42, 42, 255}));
}

}  // namespace
}  // namespace wc::desktop
