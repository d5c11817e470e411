#pragma once
// The pictures of the notification-area icon: the application's picture scaled to the
// icon size, and the same with a red recording dot in the lower right corner.
#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "shell/window_host.hpp"

namespace wc::desktop {

using Image = shell::WindowIcon;  // RGBA, 8 bits per channel, rows top down

// The application's picture: a square 128 x 128 RGBA PNG stored in the program.
std::span<const std::uint8_t> app_icon_png();

// The icon's edge in pixels: the desktop's small-icon size, kept within 16..64.
std::uint32_t tray_icon_size(std::uint32_t desktop_size);

// RGBA pixels of a PNG (or any format the image loaders know).
Result<Image> decode_image(std::span<const std::uint8_t> bytes);

// Lanczos resize (radius 3) of the colours premultiplied by alpha, vertical pass first,
// then unpremultiplied and rounded to 8 bits.
Image resize_lanczos3(const Image& source, std::uint32_t width, std::uint32_t height);

// The recording mark for an n x n picture: centre (c, c) with c = n - 8v and v = n / 32,
// a red disc of radius 6v and a white ring out to 8v, blended with 4 x 4 samples a pixel.
Image with_recording_dot(Image image);

struct TrayIconImages {
  Image idle;
  Image recording;
};

// Both pictures at n x n from the picture's bytes; an undecodable picture gives a dark
// grey square (which still gets its dot).
TrayIconImages build_tray_icon_images(std::span<const std::uint8_t> picture, std::uint32_t n);

}  // namespace wc::desktop
