/*
 * Turns the bytes of a radio connection into audio, titles and the header bytes that later files
 * need. For a new connection, `begin_stream_format` resets the format state and
 * `sniff_stream_start` then corrects the type from the first bytes. Chunks next pass through the
 * ICY splitter or `OggTitleReader::feed`, both of which keep partial data between calls, so chunk
 * boundaries may fall anywhere. `container_steps` works on the audio about to be written and uses
 * the headers collected in `ContainerState`. Chunks must arrive in stream order, and an ICY or Ogg
 * reader state belongs to one connection.
 */
#include "radio/containers.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/white_space.hpp"
#include "radio/codec_bits.hpp"
#include "radio/title_sources.hpp"
#include "stations/stream_request.hpp"

namespace wc::radio {

namespace {

constexpr std::size_t kSniffBytes = 4096;
constexpr std::size_t kFlacCaptureLimit = 1 << 20;
constexpr std::size_t kPacketLimit = 1 << 20;
// Header pages of real streams take a few kilobytes; a stream whose granule positions stay
// 0 must not make the copy grow for as long as it plays.
constexpr std::size_t kHeaderCopyLimit = 1 << 20;
constexpr std::size_t kOggPageHeader = 27;
// The largest page the format can describe: 27 header bytes, 255 lacing values and 255 segments of
// 255 bytes, so 27 + 255 + 65025 = 65307.
constexpr std::size_t kOggMaxPage = 65307;
// Bounds how long audio is kept back while waiting for a title.
constexpr std::uint64_t kMaxHeldPages = 16;
constexpr std::uint32_t kMaxComments = 1000;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Header values from a stream server are used only when they are plain printable text.
std::string clean_header_value(const HttpHeaders& headers, std::string_view name) {
  const auto* value = headers.find(name);
  if (!value) return {};
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  return std::string(trim_white_space(*value));
}

// `from_chars` rejects a leading plus, so one is removed first: "+16000" gives 16000. Trailing
// text, a minus sign or overflow gives 0, which turns ICY splitting off.
std::uint64_t parse_metaint(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Three ADTS frames in a row from some start position within the first 4 KiB.
bool holds_adts_run(std::string_view bytes) {
  // Only the starting points are limited to this range; the frames themselves may run on beyond
  // it. One matching header can occur by chance in other audio, so the next two must follow
  // exactly where the lengths say.
  const std::size_t starts = std::min(bytes.size(), kSniffBytes);
  for (std::size_t p = 0; p < starts; ++p) {
    std::size_t position = p;
    int frames = 0;
    for (; frames < 3; ++frames) {
      const auto length = adts_frame_length(bytes, position);
      if (!length) break;
      position += *length;
    }
    if (frames == 3) return true;
  }
  return false;
}

bool begins_with_ogg_bos(std::string_view chunk) {
  return chunk.size() > 5 && chunk.starts_with("OggS") && (byte_at(chunk, 5) & 0x02) != 0;
}

std::uint32_t read_le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(byte_at(bytes, at)) | (static_cast<std::uint32_t>(byte_at(bytes, at + 1)) << 8) |
         (static_cast<std::uint32_t>(byte_at(bytes, at + 2)) << 16) |
         (static_cast<std::uint32_t>(byte_at(bytes, at + 3)) << 24);
}

// The title of Vorbis-comment data: "ARTIST - TITLE", TITLE alone, or empty.
std::string comment_title(std::string_view data) {
  // The layout is a little-endian vendor length, the vendor text, a comment count, then
  // length-prefixed comments. With a 4-byte vendor, the count is at offset 8 and the first
  // comment's length at 12. Sizes are compared by subtraction, with `at` never beyond the end, so
  // a huge length cannot wrap past the checks.
  if (data.size() < 4) return {};
  const std::uint64_t vendor = read_le32(data, 0);
  if (data.size() - 4 < vendor || data.size() - 4 - vendor < 4) return {};
  std::size_t at = 4 + vendor;
  const auto count = std::min(read_le32(data, at), kMaxComments);
  at += 4;
  std::string title;
  std::string artist;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Cut-off data ends the loop but keeps what was already read.
    if (data.size() - at < 4) break;
    const std::uint64_t length = read_le32(data, at);
    at += 4;
    if (data.size() - at < length) break;
    const auto comment = stations::utf8_lossy(data.substr(at, length));
    at += length;
    const auto equals = comment.find('=');
    if (equals == std::string::npos) continue;
    const auto key = lower_ascii(std::string_view(comment).substr(0, equals));
    const auto value = trim_white_space(std::string_view(comment).substr(equals + 1));
    if (value.empty()) continue;
    // Keys match in any letter case, and the first non-empty value wins over later duplicates.
    if (key == "title" && title.empty()) title = value;
    if (key == "artist" && artist.empty()) artist = value;
  }
  if (!artist.empty() && !title.empty()) return artist + " - " + title;
  // An artist without a title yields nothing, so that the artist's name is not taken for a song.
  if (!artist.empty()) return {};
  return title;
}

// Where the comment data of a packet starts, when the packet is the comment header of `codec`.
std::optional<std::size_t> comment_data_offset(std::string_view packet, std::string_view codec) {
  if (codec == "vorbis" && packet.size() >= 7 && byte_at(packet, 0) == 3 && packet.substr(1, 6) == "vorbis") return 7;
  if (codec == "opus" && packet.starts_with("OpusTags")) return 8;
  // The mask drops the last-block flag, so both 0x04 and 0x84 mark a comment block. Its data
  // begins after the 4-byte block header.
  if (codec == "flac" && packet.size() >= 4 && (byte_at(packet, 0) & 0x7F) == 4) return 4;
  return std::nullopt;
}

// The granule position fills bytes 6 to 13. Header pages carry 0 there, which is how `feed` tells
// them from audio pages. The caller must pass a complete page.
bool granule_is_zero(std::string_view page) {
  for (std::size_t i = 6; i < 14; ++i)
    if (page[i] != 0) return false;
  return true;
}

}  // namespace

StreamHeaders stream_response_headers(const HttpHeaders& headers) {
  StreamHeaders out;
  out.metaint = parse_metaint(clean_header_value(headers, "icy-metaint"));
  out.contentType = lower_ascii(clean_header_value(headers, "content-type"));
  return out;
}

// Headers captured from an earlier connection must not be put in front of this one's audio.
// `headersPending` is left as it is, because it follows the temporary file and not the connection.
void begin_stream_format(ContainerState& state, std::string_view content_type) {
  state.contentType = std::string(content_type);
  state.sniffBuffer.clear();
  state.oggHeader.clear();
  state.flacHeader.clear();
  state.flacCapture.reset();
  state.sniffDone = false;
}

// The first bytes outrank the label: "audio/mpeg" over data starting with "OggS" becomes
// "audio/ogg". A label that already means Ogg is kept, along with any codec it names. With fewer
// than 4 bytes, the label alone decides.
SniffResult sniff_stream_start(ContainerState& state, std::string_view first_bytes) {
  if (first_bytes.size() >= 4) {
    if (first_bytes.starts_with("OggS") && audio_kind_from_codec(state.contentType) != AudioKind::ogg)
      state.contentType = "audio/ogg";
    else if (first_bytes.starts_with("fLaC"))
      state.contentType = "audio/flac";
  }
  const auto kind = audio_kind_from_codec(state.contentType);
  SniffResult result;
  if (kind == AudioKind::ogg || kind == AudioKind::flac) {
    // Skips the ADTS search in `container_steps`, which could otherwise relabel the stream as AAC.
    state.sniffDone = true;
    result.refresh_engine = true;
  }
  if (kind == AudioKind::flac) state.flacCapture.emplace();
  result.ogg = kind == AudioKind::ogg;
  return result;
}

std::string container_steps(ContainerState& state, std::string_view chunk) {
  if (!state.sniffDone) {
    // At most 4096 bytes are added per chunk, so the buffer ends at 8191 bytes or fewer: 4095 held
    // plus 4096 new. The test runs once, when enough has gathered.
    state.sniffBuffer.append(chunk.substr(0, kSniffBytes));
    if (state.sniffBuffer.size() >= kSniffBytes) {
      state.sniffDone = true;
      if (state.contentType.find("aac") == std::string::npos && holds_adts_run(state.sniffBuffer))
        state.contentType = "audio/aac";
      state.sniffBuffer.clear();
      state.sniffBuffer.shrink_to_fit();
    }
  }

  // Capture runs before the replay below and spans chunks until all metadata blocks are in. It is
  // given up when it exceeds 1 MiB or does not start with "fLaC"; the prefix test is written this
  // way round so that a first chunk of just "fL" still passes.
  if (state.flacCapture) {
    auto& capture = *state.flacCapture;
    capture.append(chunk);
    if (const auto end = flac_audio_offset(capture)) {
      state.flacHeader = capture.substr(0, *end);
      state.flacCapture.reset();
    } else if (capture.size() > kFlacCaptureLimit ||
               !std::string_view("fLaC").starts_with(std::string_view(capture).substr(0, 4))) {
      state.flacCapture.reset();
    }
  }

  if (!state.headersPending) return {};
  // Cleared on the first write whatever the format, so a header goes into a file at most once.
  state.headersPending = false;
  switch (audio_kind_from_codec(state.contentType)) {
    case AudioKind::ogg:
      // A chunk that opens with a beginning-of-stream page brings its own header, and replaying
      // the stored one would duplicate it. The FLAC case below follows the same rule.
      if (!begins_with_ogg_bos(chunk)) return state.oggHeader;
      break;
    case AudioKind::flac:
      if (!(chunk.size() > 3 && chunk.starts_with("fLaC"))) return state.flacHeader;
      break;
    case AudioKind::mp3:
    case AudioKind::aac:
      break;
  }
  return {};
}

// Alternates between `metaint` audio bytes, one length byte and the metadata block. With an
// interval of 16000, a 20000-byte chunk whose length byte is 2 gives 16000 audio bytes, 32 of
// metadata and 3967 more of audio, leaving `audioLeft` at 12033 for the next call.
void split_icy_metadata(IcyDemuxState& state, std::string_view chunk,
                        const std::function<void(std::string_view)>& on_audio,
                        const std::function<void(std::string)>& on_title) {
  if (state.metaint == 0) {
    if (!chunk.empty()) on_audio(chunk);
    return;
  }
  while (!chunk.empty()) {
    switch (state.phase) {
      case IcyDemuxState::Phase::audio: {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(state.audioLeft, chunk.size()));
        on_audio(chunk.substr(0, take));
        chunk.remove_prefix(take);
        state.audioLeft -= take;
        if (state.audioLeft == 0) state.phase = IcyDemuxState::Phase::length;
        break;
      }
      case IcyDemuxState::Phase::length:
        // The length byte counts units of 16, so a block has at most 4080 bytes. Zero means no
        // block follows, and audio resumes at once without a title call.
        state.metaLength = static_cast<std::size_t>(byte_at(chunk, 0)) * 16;
        chunk.remove_prefix(1);
        if (state.metaLength == 0) {
          state.audioLeft = state.metaint;
          state.phase = IcyDemuxState::Phase::audio;
        } else {
          state.metaBuffer.clear();
          state.phase = IcyDemuxState::Phase::metadata;
        }
        break;
      case IcyDemuxState::Phase::metadata: {
        const auto take = std::min(state.metaLength - state.metaBuffer.size(), chunk.size());
        state.metaBuffer.append(chunk.substr(0, take));
        chunk.remove_prefix(take);
        if (state.metaBuffer.size() == state.metaLength) {
          // The title is read only from a complete block. The state is moved on to the next audio
          // run before `on_title` is called.
          auto title = icy_block_title(state.metaBuffer);
          state.metaBuffer.clear();
          state.audioLeft = state.metaint;
          state.phase = IcyDemuxState::Phase::audio;
          if (title) on_title(std::move(*title));
        }
        break;
      }
    }
  }
}

// Copies each piece, so the result may outlive `chunk`, which the views given by
// `split_icy_metadata` may not.
std::vector<IcyChunk> parse_icy_metadata(IcyDemuxState& state, std::string_view chunk) {
  std::vector<IcyChunk> out;
  split_icy_metadata(
      state, chunk, [&](std::string_view audio) { out.emplace_back(IcyAudio{std::string(audio)}); },
      [&](std::string title) { out.emplace_back(IcyTitle{std::move(title)}); });
  return out;
}

std::vector<OggItem> OggTitleReader::feed(std::string_view chunk) {
  std::vector<OggItem> items;
  std::string audio;
  // Pages passed on in a row are joined into one item. This must run before a title or header item
  // is added, or audio that precedes it in the stream would come after it.
  auto flush_audio = [&] {
    if (!audio.empty()) items.emplace_back(OggAudio{std::exchange(audio, {})});
  };

  // Hands the held pages on once the title is known (or can no longer be expected).
  auto release_held_pages = [&] {
    if (!foundTitle_ && heldCount_ < kMaxHeldPages) return;
    flush_audio();
    items.emplace_back(OggTitle{foundTitle_.value_or(std::string())});
    audio.append(heldPages_);
    heldPages_.clear();
    holding_ = false;
    heldCount_ = 0;
    packet_.clear();
    foundTitle_.reset();
  };

  buffer_.append(chunk);
  // This view points into `buffer_`, which must stay unchanged until the erase after the loop.
  const std::string_view bytes(buffer_);
  std::size_t consumed = 0;  // everything before this is handled or dropped
  std::size_t scan = 0;
  for (;;) {
    const auto candidate = bytes.find("OggS", scan);
    if (candidate == std::string_view::npos) {
      // Keep the tail that could still be the start of a capture pattern.
      consumed = std::max(consumed, bytes.size() - std::min<std::size_t>(3, bytes.size() - scan));
      break;
    }
    const auto rest = bytes.substr(candidate);
    // A non-zero version byte means "OggS" turned up inside other data, so the search resumes one
    // byte further on.
    if (rest.size() > 4 && rest[4] != 0) {
      scan = candidate + 1;
      continue;
    }
    if (rest.size() < kOggPageHeader) {
      // An incomplete page stays in the buffer for the next chunk, while bytes before it that
      // belong to no page are dropped.
      consumed = candidate;
      break;
    }
    const std::size_t segments = byte_at(rest, 26);
    if (rest.size() < kOggPageHeader + segments) {
      consumed = candidate;
      break;
    }
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += byte_at(rest, kOggPageHeader + i);
    const std::size_t length = kOggPageHeader + segments + body;
    if (length > kOggMaxPage) {
      scan = candidate + 1;
      continue;
    }
    if (rest.size() < length) {
      consumed = candidate;
      break;
    }

    const auto page = rest.substr(0, length);
    const bool bos = (byte_at(page, 5) & 0x02) != 0;
    if (bos) {
      // A further first page during a hold joins the same group: several logical streams may open
      // together. The codec stays that of the first one.
      if (holding_) {
        heldPages_.append(page);
        headerCopy_.append(page);
        ++heldCount_;
        // A stream of nothing but first pages must not be held (and grow) for ever.
        release_held_pages();
      } else {
        // A new logical stream starts here, so everything remembered about the previous one is
        // replaced, including a header copy still being collected.
        holding_ = true;
        heldPages_.assign(page);
        heldCount_ = 1;
        packet_.clear();
        packetIndex_ = 0;
        foundTitle_.reset();
        codec_ = ogg_stream_codec(page);
        headerCopy_.assign(page);
        collectingHeader_ = true;
        read_comment_page(page);
        release_held_pages();
      }
    } else {
      if (collectingHeader_) {
        // The first page with a non-zero granule position ends the header. It is not part of the
        // copy; it goes on below as ordinary audio, or joins the held pages.
        if (!granule_is_zero(page)) {
          collectingHeader_ = false;
          flush_audio();
          items.emplace_back(OggHeader{std::exchange(headerCopy_, {}), codec_});
        } else if (headerCopy_.size() + page.size() > kHeaderCopyLimit) {
          // Over the limit the copy is dropped and no `OggHeader` item is produced for this
          // logical stream. Its pages still pass through.
          collectingHeader_ = false;
          headerCopy_.clear();
        } else {
          headerCopy_.append(page);
        }
      }
      if (holding_) {
        heldPages_.append(page);
        ++heldCount_;
        read_comment_page(page);
        release_held_pages();
      } else {
        audio.append(page);
      }
    }
    scan = candidate + length;
    consumed = scan;
  }
  buffer_.erase(0, consumed);
  flush_audio();
  return items;
}

// Sets `foundTitle_` once the search is over, even to an empty string, which lets
// `release_held_pages` go ahead. Until then it stays unset, and the page limit ends the hold.
void OggTitleReader::read_comment_page(std::string_view page) {
  if (foundTitle_) return;
  const std::size_t segments = byte_at(page, 26);
  // Without the continued flag the page starts a new packet, so an unfinished one from before must
  // not be joined to it.
  if ((byte_at(page, 5) & 0x01) == 0) packet_.clear();
  std::size_t at = kOggPageHeader + segments;
  for (std::size_t i = 0; i < segments; ++i) {
    const std::size_t lacing = byte_at(page, kOggPageHeader + i);
    if (packet_.size() < kPacketLimit) packet_.append(page.substr(at, std::min(lacing, kPacketLimit - packet_.size())));
    // Moves by the full segment even when the copy above was cut at the limit, so later packets
    // are still found.
    at += lacing;
    // A value of 255 means the packet goes on: lacing 255, 255, 10 makes one packet of 520 bytes.
    // If the page ends on 255, `packet_` is kept for the next page.
    if (lacing == 255) continue;

    const auto index = packetIndex_++;
    if (const auto offset = comment_data_offset(packet_, codec_)) {
      foundTitle_ = comment_title(std::string_view(packet_).substr(*offset));
      return;
    }
    // Vorbis and Opus carry their comments in the second packet; FLAC blocks come in any order.
    if (index >= 1 && codec_ != "flac") {
      foundTitle_ = std::string();
      return;
    }
    packet_.clear();
  }
}

}  // namespace wc::radio
