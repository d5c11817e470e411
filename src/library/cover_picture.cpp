/*
 * Recognises cover pictures by their leading bytes, measures them by decoding with gdk-pixbuf, and
 * packs them into the block that is embedded as base64 text. flac_picture_block combines the other
 * steps: it takes the size from a full decode and the MIME type from the signature, then writes
 * the fields in fixed order. base64_encode is a separate step for the caller. Nothing is kept
 * between calls.
 */
#include "library/cover_picture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <memory>

namespace wc::library {
namespace {

struct GObjectRelease {
  void operator()(void* object) const { g_object_unref(object); }
};
using PixbufLoader = std::unique_ptr<GdkPixbufLoader, GObjectRelease>;

// Memory that GLib allocated has to go back through g_free, not delete.
struct GFreeRelease {
  void operator()(void* memory) const { g_free(memory); }
};

// The names FFmpeg gives the ID3v2 picture types, in type order.
constexpr std::array<std::string_view, 21> kPictureTypeNames{
    "Other",
    "32x32 pixels 'file icon'",
    "Other file icon",
    "Cover (front)",
    "Cover (back)",
    "Leaflet page",
    "Media (e.g. label side of CD)",
    "Lead artist/lead performer/soloist",
    "Artist/performer",
    "Conductor",
    "Band/Orchestra",
    "Composer",
    "Lyricist/text writer",
    "Recording Location",
    "During recording",
    "During performance",
    "Movie/video screen capture",
    "A bright coloured fish",
    "Illustration",
    "Band/artist logotype",
    "Publisher/Studio logotype",
};

// Most significant byte first, whatever the machine's own order: 1000 becomes 00 00 03 E8.
void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts bytes, not characters, and an empty text still writes its four zero bytes, so
// the fields behind it stay in place.
void append_sized(std::string& out, std::string_view bytes) {
  append_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out += bytes;
}

// Pictures kept from a file may be of any kind FFmpeg knows by MIME type; the block must name
// it, or FFmpeg skips the picture when it reads the file again.
std::string_view carried_mime_type(std::string_view bytes) {
  if (auto format = picture_format(bytes)) return picture_mime_type(*format);
  if (bytes.starts_with("GIF8")) return "image/gif";
  if (bytes.starts_with("BM")) return "image/bmp";
  // The explicit length keeps the zero byte in the signature; a plain literal would end before it.
  if (bytes.starts_with(std::string_view("II*\0", 4)) || bytes.starts_with(std::string_view("MM\0*", 4)))
    return "image/tiff";
  // The four bytes between the two marks hold the RIFF size. The length check comes first because
  // substr throws when it starts past the end.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return "image/jpeg";
}

}  // namespace

std::optional<PictureFormat> picture_format(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return PictureFormat::jpeg;
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return PictureFormat::png;
  return std::nullopt;
}

std::string_view picture_mime_type(PictureFormat format) {
  return format == PictureFormat::png ? "image/png" : "image/jpeg";
}

std::optional<PictureSize> decoded_picture_size(std::string_view bytes) {
  PixbufLoader loader(gdk_pixbuf_loader_new());
  if (!loader) return std::nullopt;
  GError* error = nullptr;
  bool fed = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                     &error);
  // Clearing also sets the pointer back to null, which GLib requires before the close call can
  // report into it.
  if (error) g_clear_error(&error);
  // Closing is needed even after a failed write, and reports whether the picture was whole.
  bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  if (error) g_clear_error(&error);
  if (!fed || !closed) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!pixbuf) return std::nullopt;
  PictureSize size;
  size.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  size.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  // Describes the decoded pixels, not the stored file: 8 bits times 3 channels gives 24, with an
  // alpha channel 32.
  size.depth = static_cast<std::uint32_t>(gdk_pixbuf_get_bits_per_sample(pixbuf) * gdk_pixbuf_get_n_channels(pixbuf));
  return size;
}

// The position in the table is the type number, so its order must not change. The match is exact,
// including case.
std::optional<std::uint32_t> picture_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kPictureTypeNames.size(); ++i)
    if (kPictureTypeNames[i] == name) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

std::string flac_picture_block(const EmbeddedPicture& picture) {
  // A picture that does not decode still travels; only its size fields stay 0.
  auto size = decoded_picture_size(picture.bytes).value_or(PictureSize{});
  std::string block;
  // The eight number fields take 32 bytes and the longest MIME type 10, so 64 covers everything
  // besides the picture and its description.
  block.reserve(picture.bytes.size() + 64 + picture.description.size());
  append_u32(block, picture.type);
  append_sized(block, carried_mime_type(picture.bytes));
  append_sized(block, picture.description);
  append_u32(block, size.width);
  append_u32(block, size.height);
  append_u32(block, size.depth);
  append_u32(block, 0);  // colours: only for indexed pictures
  append_sized(block, picture.bytes);
  return block;
}

std::string base64_encode(std::string_view bytes) {
  std::unique_ptr<gchar, GFreeRelease> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return encoded ? std::string(encoded.get()) : std::string();
}

}  // namespace wc::library
