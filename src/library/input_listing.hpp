#pragma once
// The description FFmpeg prints of an input file ("ffmpeg -i"), taken apart into the
// file's own tags and its streams with theirs. Only "Metadata:" blocks are read, each for
// its owner: chapter titles and a picture's title never pass for the file's tags.
#include <string>
#include <string_view>
#include <vector>

namespace wc::library {

struct ListedTag {
  std::string key;    // lower-case
  std::string value;  // trimmed; the lines of a multi-line value joined by "\n"
};

struct ListedStream {
  std::string kind;  // "Audio", "Video", "Data", ...
  bool attached_picture = false;
  std::vector<ListedTag> tags;
};

struct InputListing {
  std::vector<ListedTag> tags;  // of the file itself, in printed order
  std::vector<ListedStream> streams;
};

InputListing parse_input_listing(std::string_view text);

}  // namespace wc::library
