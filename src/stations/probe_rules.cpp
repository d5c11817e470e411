/*
 * Turns a stream's response headers and the first part of its body into a codec, bitrate, name and
 * metadata flag. The headers are read first; is_playlist then decides whether the body is examined
 * as audio or as playlist text. Audio bytes mostly fill in what the headers left open, while an
 * HLS playlist sets the codec itself. A plain playlist yields only the address of its first
 * stream, for the caller to probe. The functions share no state, and an unknown value is an empty
 * string or 0.
 */
#include "stations/probe_rules.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/adts_header.hpp"
#include "core/white_space.hpp"

namespace wc::stations {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Lines as the playlist rules see them: split at "\n", a "\r" before it dropped.
template <class F>
void for_each_line(std::string_view text, F&& visit) {
  // A final "\n" adds no empty last line, and `visit` returns false to stop early.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!visit(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// Layer III bitrates by index 1..14 (0 and 15 are never used).
constexpr std::array<std::int64_t, 16> kMpeg1Kbps{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
// Serves both MPEG-2 and MPEG 2.5.
constexpr std::array<std::int64_t, 16> kMpeg2Kbps{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
// Sampling rates by version bits (0 MPEG 2.5, 2 MPEG-2, 3 MPEG-1) and rate index.
constexpr std::array<std::array<std::int64_t, 3>, 4> kSampleRates{{
    {11025, 12000, 8000},
    {0, 0, 0},
    {22050, 24000, 16000},
    {44100, 48000, 32000},
}};

}  // namespace

// The ordered type keeps the keys in the order they are set here; the plain one would sort them.
nlohmann::ordered_json probe_result_json(const ProbeResult& result) {
  nlohmann::ordered_json out;
  out["icy"] = result.icy;
  out["bitrate"] = result.bitrate;
  out["codec"] = result.codec;
  out["name"] = result.name;
  return out;
}

// One byte outside printable ASCII and tab makes the whole field count as absent, so a name with a
// UTF-8 accent is dropped, not cut. A blank field is still present and gives an empty string.
std::optional<std::string> usable_header(const HttpHeaders& headers, std::string_view name) {
  const std::string* value = headers.find(name);
  if (!value) return std::nullopt;
  bool visible = std::ranges::all_of(*value, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 32 && u <= 126) || c == '\t';
  });
  if (!visible) return std::nullopt;
  return std::string(trim_ascii(*value));
}

// Anything but an optional sign and digits gives 0, as does a number out of range: "+128" is 128,
// "128k" is 0.
std::int64_t parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc()) return 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return 0;
    // The smallest value has no positive counterpart, so it is returned directly instead of by
    // negation.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  return magnitude > kMax ? 0 : static_cast<std::int64_t>(magnitude);
}

// Takes the first number of "icy-br" ("128,64" gives 128). If that is 0 or missing,
// "ice-audio-info" is searched: "ice-samplerate=44100;ice-bitrate=192" gives 192. The first
// bitrate key there decides, even if its value reads as 0.
std::int64_t bitrate_from_headers(const HttpHeaders& headers) {
  std::int64_t bitrate = 0;
  if (auto icy_br = usable_header(headers, "icy-br")) {
    std::string_view text = *icy_br;
    bitrate = parse_signed_decimal(trim_ascii(text.substr(0, text.find(','))));
  }
  if (bitrate != 0) return bitrate;
  auto info = usable_header(headers, "ice-audio-info");
  if (!info) return 0;
  std::string_view rest = *info;
  for (;;) {
    auto end = rest.find(';');
    std::string_view piece = rest.substr(0, end);
    if (auto equals = piece.find('='); equals != std::string_view::npos) {
      std::string key = lower_ascii(trim_ascii(piece.substr(0, equals)));
      if (key == "ice-bitrate" || key == "bitrate") return parse_signed_decimal(trim_ascii(piece.substr(equals + 1)));
    }
    if (end == std::string_view::npos) return 0;
    rest.remove_prefix(end + 1);
  }
}

// Expects lower case. The order matters: "aacp" also contains "aac", and "audio/ogg; codecs=opus"
// must meet the Opus test before the Ogg one. "mpegurl" is a playlist type, so it must not pass as
// MP3.
std::string codec_for_content_type(std::string_view type) {
  if (contains(type, "mpeg") && !contains(type, "mpegurl")) return "MP3";
  if (contains(type, "aacp")) return "AAC+";
  if (contains(type, "aac") || contains(type, "mp4")) return "AAC";
  if (contains(type, "opus")) return "OPUS";
  if (contains(type, "ogg")) return "OGG";
  if (contains(type, "flac")) return "FLAC";
  return {};
}

StreamHead read_stream_head(const HttpHeaders& headers) {
  StreamHead head;
  head.result.icy = usable_header(headers, "icy-metaint").has_value();
  head.result.name = usable_header(headers, "icy-name").value_or("");
  head.content_type = lower_ascii(usable_header(headers, "content-type").value_or(""));
  head.result.bitrate = bitrate_from_headers(headers);
  head.result.codec = codec_for_content_type(head.content_type);
  return head;
}

// The body's opening bytes catch playlists sent under another content type.
bool is_playlist(std::string_view content_type, std::string_view body) {
  if (contains(content_type, "mpegurl") || contains(content_type, "scpls")) return true;
  return body.starts_with("#EXTM3U") || body.starts_with("[playlist]");
}

// `p` is the second byte of a possible frame header, so the frame starts at p - 1. A header counts
// only if another sync follows exactly one frame later, because the pattern also turns up inside
// audio data.
std::optional<SniffedAudio> sniff_mpeg_audio(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t length = text.size();
  // Also keeps the unsigned `length - 3` below from wrapping round.
  if (length < 4) return std::nullopt;
  for (std::size_t p = 1; p <= length - 3; ++p) {
    const unsigned a = bytes[p];
    if (bytes[p - 1] != 0xFF || a < 0xE0) continue;
    // Sync with layer bits 00 marks ADTS; the mask ignores the version and protection bits.
    if ((a & 0xF6) == 0xF0) {
      // Four bits of sync and two of layer pass by chance about once in 16 KiB of MP3, so an
      // ADTS header counts only where the next one follows at its frame length, as for MP3.
      const auto frame_length = adts_frame_length(text, p - 1);
      const std::size_t next = p - 1 + frame_length.value_or(0);
      if (frame_length && next + 1 < length && bytes[next] == 0xFF && (bytes[next + 1] & 0xF6) == 0xF0)
        return SniffedAudio{"AAC", 0};
      continue;
    }

    const unsigned b = bytes[p + 1];
    const unsigned version = (a >> 3) & 3;
    const unsigned layer = (a >> 1) & 3;
    const unsigned bitrate_index = b >> 4;
    const unsigned rate_index = (b >> 2) & 3;
    const unsigned padding = (b >> 1) & 1;
    // Must come before the table lookups: rate index 3 lies outside the table, and version 1 has a
    // rate of 0, which would be divided by. Layer bits 01 mean Layer III.
    if (rate_index == 3 || bitrate_index == 0 || bitrate_index == 15 || layer != 1 || version == 1) continue;

    const std::int64_t kbps = version == 3 ? kMpeg1Kbps[bitrate_index] : kMpeg2Kbps[bitrate_index];
    const std::int64_t rate = kSampleRates[version][rate_index];
    // MPEG-1 at 128 kbps and 44100 Hz gives 18432000 / 44100 = 417 bytes, or 418 with padding.
    const auto frame_length =
        static_cast<std::size_t>((version == 3 ? kbps * 144000 : kbps * 72000) / rate + padding);
    if (frame_length < 5 || p + frame_length + 1 > length) continue;
    if (bytes[p + frame_length - 1] == 0xFF && bytes[p + frame_length] > 0xDF) return SniffedAudio{"MP3", kbps};
  }
  return std::nullopt;
}

void apply_audio_body(ProbeResult& result, std::string_view body) {
  if (body.size() >= 4) {
    if (body.starts_with("OggS")) {
      result.codec = contains(body, "OpusHead") ? "OPUS" : "OGG";
    } else if (body.starts_with("fLaC")) {
      result.codec = "FLAC";
    }
  }
  // A more specific codec such as "AAC+" stays, since the sniffer can only answer "MP3" or "AAC".
  if (!result.codec.empty() && result.codec != "MP3" && result.codec != "AAC") return;
  auto sniffed = sniff_mpeg_audio(body);
  if (!sniffed) return;
  // A codec named by the headers stands when the bytes disagree; only an empty one is filled in.
  if (result.codec.empty() || (result.codec == "MP3") == (sniffed->codec == "MP3")) result.codec = sniffed->codec;
  if (result.bitrate == 0) result.bitrate = sniffed->bitrate;
}

// A quoted value runs to its closing quote, so the commas in a CODECS list survive; an unquoted
// one ends at the first comma.
std::optional<std::string> hls_attribute(std::string_view line, std::string_view name) {
  std::string key = std::string(name) + "=";
  auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + key.size());
  if (rest.starts_with('"')) {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(trim_white_space(rest.substr(0, rest.find(','))));
}

// Picks the last ladder step no more than 4 kbps above the bandwidth: 124000 gives 124, so a step
// of 128 would still qualify. If no step qualifies, the plain kbps value is returned.
std::int64_t hls_ladder_bitrate(std::int64_t bandwidth) {
  const std::int64_t kbps = bandwidth / 1000;
  std::int64_t chosen = kbps;
  for (std::int64_t step : kHlsBitrateLadder) {
    if (step <= kbps + 4) chosen = step;
  }
  return chosen;
}

// False means the text is not HLS and `result` is untouched. True also covers a playlist without
// variants, which gets codec "AAC" and keeps its header bitrate.
bool apply_hls_playlist(ProbeResult& result, std::string_view text) {
  if (!contains(text, "#EXT-X-")) return false;
  result.codec = "AAC";
  struct Variant {
    std::int64_t bandwidth = 0;
    std::optional<std::string> codecs;
  };
  std::optional<Variant> chosen;
  for_each_line(text, [&](std::string_view line) {
    if (line.starts_with("#EXT-X-STREAM-INF:")) {
      Variant variant{parse_signed_decimal(hls_attribute(line, "BANDWIDTH").value_or("")),
                      hls_attribute(line, "CODECS")};
      // The highest bandwidth wins, and the earlier variant on a tie; a missing bandwidth counts
      // as 0.
      if (!chosen || variant.bandwidth > chosen->bandwidth) chosen = std::move(variant);
    }
    return true;
  });
  if (!chosen) return true;
  if (chosen->bandwidth > 0) result.bitrate = hls_ladder_bitrate(chosen->bandwidth);
  std::string codecs = lower_ascii(chosen->codecs.value_or(""));
  // "mp4a.40.2" matches none of these tests and keeps "AAC".
  if (contains(codecs, "mp4a.40.5") || contains(codecs, "mp4a.40.29")) {
    result.codec = "AAC+";
  } else if (contains(codecs, "mp4a.40.34") || contains(codecs, "mp3")) {
    result.codec = "MP3";
  } else if (contains(codecs, "opus")) {
    result.codec = "OPUS";
  } else if (contains(codecs, "flac")) {
    result.codec = "FLAC";
  }
  return true;
}

std::optional<std::string> first_playlist_stream(std::string_view text) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = trim_white_space(raw);
    std::string_view candidate = line;
    if (auto equals = line.find('='); equals != std::string_view::npos &&
                                      lower_ascii(line.substr(0, equals)).starts_with("file")) {
      // Not trimmed: "File1 = http://..." names no stream.
      candidate = line.substr(equals + 1);
    }
    if (candidate.starts_with("http://") || candidate.starts_with("https://")) {
      found = std::string(candidate);
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace wc::stations
