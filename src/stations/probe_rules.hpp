#pragma once
// What a stream's first answer says about it, as pure rules over header fields and the
// first bytes of the body: ICY support, name, bitrate and codec from the headers, the
// codec and bitrate found in the audio bytes (Ogg, FLAC, ADTS and MPEG Layer III frames),
// and the rules for HLS, M3U and PLS playlists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/http_client.hpp"

namespace wc::stations {

struct ProbeResult {
  bool icy = false;          // the answer carried "icy-metaint"
  std::int64_t bitrate = 0;  // kbit/s, 0 when unknown
  std::string codec;         // "MP3", "AAC", "AAC+", "OGG", "OPUS", "FLAC" or empty
  std::string name;          // "icy-name", empty when none

  bool operator==(const ProbeResult&) const = default;
};

// {"icy", "bitrate", "codec", "name"} in this order.
nlohmann::ordered_json probe_result_json(const ProbeResult& result);

// Familiar bitrates an HLS variant's bandwidth is rounded down to (kbit/s).
inline constexpr std::int64_t kHlsBitrateLadder[] = {24, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 256, 320};

// A field's value, trimmed, when every byte is visible ASCII or a tab; none otherwise
// (raw UTF-8 in "icy-name" therefore gives no name).
std::optional<std::string> usable_header(const HttpHeaders& headers, std::string_view name);

// An optional "+" or "-" and decimal digits that fit 64 bits; anything else gives 0.
std::int64_t parse_signed_decimal(std::string_view text);

// "icy-br" up to its first ","; when that gives 0, the "ice-bitrate" or "bitrate" piece
// of "ice-audio-info".
std::int64_t bitrate_from_headers(const HttpHeaders& headers);

// The codec a lower-case content type names, or empty.
std::string codec_for_content_type(std::string_view content_type);

// What the headers alone say, and the lower-case content type the body rules need.
struct StreamHead {
  ProbeResult result;
  std::string content_type;
};
StreamHead read_stream_head(const HttpHeaders& headers);

bool is_playlist(std::string_view content_type, std::string_view body);

struct SniffedAudio {
  std::string codec;  // "AAC" or "MP3": an ADTS header or Layer III frame whose successor is where it should be
  std::int64_t bitrate = 0;

  bool operator==(const SniffedAudio&) const = default;
};
std::optional<SniffedAudio> sniff_mpeg_audio(std::string_view bytes);

// The codec and bitrate the first audio bytes show, over what the headers said: Ogg
// (Opus when "OpusHead" occurs), FLAC, then the MPEG/ADTS sniffer, which never turns a
// header's "MP3" into "AAC" or back, but fills a missing bitrate.
void apply_audio_body(ProbeResult& result, std::string_view body);

// The value of NAME= in an HLS tag line: quoted up to the next quote, else up to the next
// "," and trimmed. The first occurrence counts, also inside a longer attribute name.
std::optional<std::string> hls_attribute(std::string_view line, std::string_view name);

// The largest ladder value not above kbit/s + 4, or the kbit/s themselves below the ladder.
std::int64_t hls_ladder_bitrate(std::int64_t bandwidth_bits_per_second);

// For a text containing "#EXT-X-": codec and bitrate from the variant with the highest
// bandwidth (the first among equals); false for any other text.
bool apply_hls_playlist(ProbeResult& result, std::string_view text);

// The first entry of an M3U or PLS text that names an http or https address.
std::optional<std::string> first_playlist_stream(std::string_view text);

}  // namespace wc::stations
