#pragma once
// Cover pictures as bytes: which kind they are, how large, and the picture block that Ogg
// and Opus files carry them in (they have no picture stream of their own).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wc::library {

enum class PictureFormat { jpeg, png };

// JPEG or PNG by the file signature; none for anything else (an HTML page, an empty body).
std::optional<PictureFormat> picture_format(std::string_view bytes);
std::string_view picture_mime_type(PictureFormat format);

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;  // bits per pixel
};

// Decodes the picture to learn its size; none when it does not decode.
std::optional<PictureSize> decoded_picture_size(std::string_view bytes);

struct EmbeddedPicture {
  std::string bytes;
  std::string description;
  std::uint32_t type = 3;  // front cover
};

// The picture type number of a name as FFmpeg prints it in a picture stream's "comment"
// ("Cover (front)" -> 3); none for other texts.
std::optional<std::uint32_t> picture_type_from_name(std::string_view name);

// The picture as a FLAC picture block (big-endian fields: type, MIME type, description,
// width, height, depth, colours, data), as Vorbis comments embed it after base64 encoding.
std::string flac_picture_block(const EmbeddedPicture& picture);

std::string base64_encode(std::string_view bytes);

}  // namespace wc::library
