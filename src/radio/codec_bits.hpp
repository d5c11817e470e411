#pragma once
// Small facts about the stream formats a recording meets: which kind a content type names,
// where ADTS frames and FLAC audio begin, which codec an Ogg stream carries, and the Ogg
// page checksum. Pure functions over bytes; no state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/adts_header.hpp"

namespace wc::radio {

// The byte at `i` as an unsigned value (the caller checks the bounds).
inline std::uint8_t byte_at(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

enum class AudioKind : std::uint8_t { mp3 = 0, aac = 1, ogg = 2, flac = 3 };

// By substring, in this order: "ogg", "opus" or "vorbis" -> ogg; "flac" -> flac; "aac" -> aac;
// anything else mp3.
AudioKind audio_kind_from_codec(std::string_view content_type);
// "mp3", "aac", "ogg", "flac".
std::string_view audio_kind_extension(AudioKind kind);

// `adts_frame_length` (where an ADTS frame ends) is in core/adts_header.hpp.
// Samples per second of the ADTS header at `position` (its sampling index read through the
// standard table); none when the index is above 12.
std::optional<std::uint32_t> adts_sample_rate(std::string_view bytes, std::size_t position);

// The offset just past "fLaC" and every metadata block, when all of them lie within `bytes`.
std::optional<std::size_t> flac_audio_offset(std::string_view bytes);

// "vorbis", "opus" or "flac" from the first packet of a beginning-of-stream page; empty when
// the page is too short or carries another codec.
std::string ogg_stream_codec(std::string_view page);

// Samples at 48 kHz in the Opus packets that end on this page.
std::uint64_t opus_page_samples(std::string_view page);

// Computes the page's CRC (over the page with its checksum field zeroed) and stores it in
// bytes 22..25. Pages shorter than 27 bytes are left alone.
void ogg_page_crc(std::string& page);
std::uint32_t ogg_crc(std::string_view bytes);

}  // namespace wc::radio
