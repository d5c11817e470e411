#pragma once
// The stream header our native FLAC writer puts in front of a recording's frames: the
// stream's own STREAMINFO (its totals cleared, since they describe the broadcast and not the
// track), a Vorbis comment with title, artist and album, and the cover as a front-cover
// picture, as FFmpeg's FLAC muxer lays them out.
#include <optional>
#include <string>
#include <string_view>

#include "radio/id3_tag.hpp"

namespace wc::radio {

inline constexpr std::size_t kStreamInfoBytes = 34;

// "fLaC" and the metadata blocks. `streaminfo` is the 34-byte body of the stream's STREAMINFO
// block. Empty values are left out; a cover too large for one block is left out.
std::string flac_header_with_tags(std::string_view streaminfo, const Id3Values& values);

// The STREAMINFO body at the start of a FLAC stream; none when the bytes do not start so.
std::optional<std::string> flac_streaminfo(std::string_view stream_start);

}  // namespace wc::radio
