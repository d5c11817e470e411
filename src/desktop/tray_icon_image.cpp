/*
 * Turns the bytes of an encoded picture into the two square RGBA pictures of the icon, one plain
 * and one with the recording dot. build_tray_icon_images drives the rest: it decodes, resizes only
 * when the size differs, and paints the dot on a copy of the result. The steps hand on tightly
 * packed pixels, width * height * 4 bytes, and both the resize and the dot check that length
 * before they index into it. No state is kept between calls.
 */
#include "desktop/tray_icon_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "desktop/codes.hpp"

namespace wc::desktop {
namespace {

// At 0 the quotient would be 0 / 0, so its limit 1 is returned; from 3 on the window has run out.
// In between the value can be negative: x = 1.5 gives about -0.135. Sums weighted with it can
// therefore leave 0..1, and the resize has to clamp them.
double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The source samples that make up one output sample, and their weights (summing to 1).
struct Taps {
  // Index of the source sample that weights[0] belongs to; the others follow without gaps.
  std::size_t first = 0;
  std::vector<double> weights;
};

// Example for 128 to 32: ratio 4, support 12. Output sample 16 has its centre at 66 and reads
// samples 54 to 77; sample 0 has its centre at 2 and reads only 0 to 13, because the range is cut
// at the edge. When enlarging, the stretch stays 1 and the support 3.
std::vector<Taps> taps_for(std::uint32_t from, std::uint32_t to) {
  const double ratio = static_cast<double>(from) / to;
  const double stretch = std::max(ratio, 1.0);  // a shrinking filter widens with the ratio
  const double support = 3.0 * stretch;
  std::vector<Taps> all(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    const double centre = (i + 0.5) * ratio;
    const auto lo = static_cast<std::size_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::size_t>(std::min<double>(from, std::ceil(centre + support)));
    Taps& taps = all[i];
    taps.first = lo;
    double sum = 0;
    for (std::size_t j = lo; j < hi; ++j) {
      double w = lanczos3((j + 0.5 - centre) / stretch);
      taps.weights.push_back(w);
      sum += w;
    }
    // Cut ranges and the discrete sampling leave sums other than 1; dividing keeps an evenly
    // coloured area at its own value, up to the border.
    if (sum != 0)
      for (double& w : taps.weights) w /= sum;
  }
  return all;
}

// The clamp comes before the cast, since converting a double outside the byte's range is
// undefined.
std::uint8_t to_byte(double unit) { return static_cast<std::uint8_t>(std::clamp(std::round(unit * 255.0), 0.0, 255.0)); }

Image solid(std::uint32_t n, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Image image{n, n, {}};
  image.rgba.reserve(std::size_t{n} * n * 4);
  for (std::size_t i = 0; i < std::size_t{n} * n; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, a});
  return image;
}

}  // namespace

std::uint32_t tray_icon_size(std::uint32_t desktop_size) { return std::clamp<std::uint32_t>(desktop_size, 16, 64); }

Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  // Closing is part of reading: data that ends too early may only be reported there. It is skipped
  // when the write has already failed, so error is set at most once.
  bool read = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
  if (!read) {
    std::string message = error ? error->message : "unreadable image";
    if (error) g_error_free(error);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return fail(codes::kImageUnreadable, message);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  // The loader owns pixbuf, while gdk_pixbuf_add_alpha returns a new picture with its own
  // reference. That is why the loader can be released before the pixels are read, and why rgba is
  // released at the end.
  GdkPixbuf* rgba = pixbuf ? gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0) : nullptr;
  g_object_unref(loader);
  if (!rgba) return fail(codes::kImageUnreadable, "no picture");
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.rgba.reserve(std::size_t(width) * height * 4);
  // Rows may be padded up to the stride, so they are copied one by one, without the padding.
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + std::ptrdiff_t(y) * stride;
    image.rgba.insert(image.rgba.end(), row, row + std::ptrdiff_t(width) * 4);
  }
  g_object_unref(rgba);
  return image;
}

Image resize_lanczos3(const Image& source, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t sw = source.width, sh = source.height;
  // Unusable input gives an image of the requested size with no pixels, which with_recording_dot
  // hands back unchanged.
  if (!width || !height || !sw || !sh || source.rgba.size() != std::size_t{sw} * sh * 4) return Image{width, height, {}};

  // Weighting by alpha keeps the invisible colour of transparent pixels from bleeding into the
  // edges. A channel of 255 at alpha 128 enters as about 0.502.
  std::vector<double> plane(std::size_t{sw} * sh * 4);  // premultiplied, 0..1
  for (std::size_t p = 0; p < std::size_t{sw} * sh; ++p) {
    const double a = source.rgba[p * 4 + 3] / 255.0;
    for (int c = 0; c < 3; ++c) plane[p * 4 + c] = source.rgba[p * 4 + c] / 255.0 * a;
    plane[p * 4 + 3] = a;
  }

  const auto rows = taps_for(sh, height);
  // Between the passes the picture is sw wide and already height tall. It stays in doubles, so
  // rounding happens once, at the end.
  std::vector<double> tall(std::size_t{sw} * height * 4, 0.0);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < sw; ++x)
      for (std::size_t t = 0; t < rows[y].weights.size(); ++t) {
        const double w = rows[y].weights[t];
        const std::size_t from = ((rows[y].first + t) * sw + x) * 4;
        const std::size_t to = (std::size_t{y} * sw + x) * 4;
        for (int c = 0; c < 4; ++c) tall[to + c] += w * plane[from + c];
      }

  const auto columns = taps_for(sw, width);
  Image out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (std::size_t t = 0; t < columns[x].weights.size(); ++t) {
        const double w = columns[x].weights[t];
        const std::size_t from = (std::size_t{y} * sw + columns[x].first + t) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += w * tall[from + c];
      }
      // Alpha is clamped first because the colours are divided by it. Where it is 0 there is no
      // colour to recover and black is written.
      const double a = std::clamp(sum[3], 0.0, 1.0);
      const std::size_t to = (std::size_t{y} * width + x) * 4;
      for (int c = 0; c < 3; ++c) out.rgba[to + c] = a > 0 ? to_byte(std::clamp(sum[c] / a, 0.0, 1.0)) : 0;
      out.rgba[to + 3] = to_byte(a);
    }
  return out;
}

Image with_recording_dot(Image image) {
  const std::uint32_t n = image.width;
  if (!n || image.rgba.size() != std::size_t{n} * image.height * 4) return image;
  // For n = 32 the centre is 24 and the radii are 6 and 8, so the ring just touches the right and
  // bottom edges. The centre comes from the width and serves both axes, which presumes a square
  // picture.
  const double v = n / 32.0;
  const double centre = n - 8 * v;
  const double inner_radius = 6 * v;
  const double outer_radius = 8 * v;
  constexpr double kRed[3] = {1.0, 0.23137255, 0.1882353};

  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      int inner = 0, ring = 0;
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) {
          const double d = std::hypot(x + (k + 0.5) / 4 - centre, y + (j + 0.5) / 4 - centre);
          if (d <= inner_radius) ++inner;
          else if (d <= outer_radius) ++ring;
        }
      // Pixels outside the mark keep their exact bytes, and share below never divides by zero.
      if (inner + ring == 0) continue;
      const double coverage = (inner + ring) / 16.0;
      const double share = static_cast<double>(inner) / (inner + ring);
      std::uint8_t* px = &image.rgba[(std::size_t{y} * n + x) * 4];
      const double a = px[3] / 255.0;
      // Coverage is at least 1/16 here, so alpha is above 0 and can be divided by. Example: a
      // transparent pixel with 4 red and 4 white samples has coverage 0.5 and share 0.5; its green
      // becomes 157 and its alpha 128.
      const double alpha = (1 - coverage) * a + coverage;
      for (int c = 0; c < 3; ++c) {
        const double overlay = 1.0 * (1 - share) + kRed[c] * share;
        px[c] = to_byte(std::clamp((px[c] / 255.0 * a * (1 - coverage) + overlay * coverage) / alpha, 0.0, 1.0));
      }
      px[3] = to_byte(alpha);
    }
  return image;
}

TrayIconImages build_tray_icon_images(std::span<const std::uint8_t> picture, std::uint32_t n) {
  Image idle;
  if (auto decoded = decode_image(picture)) {
    idle = decoded->width == n && decoded->height == n ? std::move(*decoded) : resize_lanczos3(*decoded, n, n);
  } else {
    idle = solid(n, 42, 42, 42, 255);
  }
  // Passed by value, so the dot lands on a copy; this has to come before idle is moved out.
  Image recording = with_recording_dot(idle);
  return {std::move(idle), std::move(recording)};
}

}  // namespace wc::desktop
