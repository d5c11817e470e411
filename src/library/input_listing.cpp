#include "library/input_listing.hpp"

#include <cstddef>

#include "core/white_space.hpp"
#include "core/unicode_text.hpp"

namespace wc::library {
namespace {

std::size_t indent_of(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// "Stream #0:1[0x0](eng): Video: mjpeg ..." -> "Video".
std::string stream_kind(std::string_view line) {
  auto first = line.find(": ");
  if (first == std::string_view::npos) return {};
  auto rest = line.substr(first + 2);
  auto end = rest.find(':');
  return std::string(trim_white_space(rest.substr(0, end)));
}

}  // namespace

InputListing parse_input_listing(std::string_view text) {
  InputListing listing;
  // Whose "Metadata:" block comes next: nobody's before the input line, then the file's until
  // its duration line, a chapter's, or a stream's.
  enum class Owner { none, file, other, stream };
  Owner owner = Owner::none;
  bool in_block = false;
  std::size_t block_indent = 0;
  std::vector<ListedTag>* block = nullptr;  // where the open block's tags go; null: read and dropped
  ListedTag* last = nullptr;                // the entry a continuation line belongs to

  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto content = trim_white_space(line);
    const auto indent = indent_of(line);

    if (in_block) {
      if (!content.empty() && indent > block_indent) {
        auto colon = content.find(':');
        if (colon == std::string_view::npos) continue;
        auto key = ascii_lower(trim_white_space(content.substr(0, colon)));
        auto value = std::string(trim_white_space(content.substr(colon + 1)));
        if (key.empty()) {
          // FFmpeg prints each further line of a value under an empty key.
          if (last) last->value += "\n" + value;
          continue;
        }
        if (block) {
          block->push_back({std::move(key), std::move(value)});
          last = &block->back();
        } else {
          last = nullptr;
        }
        continue;
      }
      in_block = false;
      last = nullptr;
    }

    if (content.starts_with("Input #")) {
      // Only one input is ever described; a second would not be this file.
      if (owner != Owner::none) break;
      owner = Owner::file;
    } else if (content.starts_with("Chapter #")) {
      owner = Owner::other;
    } else if (content.starts_with("Stream #")) {
      owner = Owner::stream;
      ListedStream stream;
      stream.kind = stream_kind(content);
      stream.attached_picture = content.find("(attached pic)") != std::string_view::npos;
      listing.streams.push_back(std::move(stream));
    } else if (content.starts_with("Duration:")) {
      if (owner == Owner::file) owner = Owner::other;
    } else if (content == "Metadata:") {
      in_block = true;
      block_indent = indent;
      last = nullptr;
      if (owner == Owner::file)
        block = &listing.tags;
      else if (owner == Owner::stream)
        block = &listing.streams.back().tags;
      else
        block = nullptr;
    }
  }
  return listing;
}

}  // namespace wc::library
