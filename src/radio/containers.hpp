#pragma once
// The stream containers a radio recording reads: ICY metadata woven into MP3/AAC, Ogg with
// its comment headers, native FLAC, and ADTS found inside a stream labelled MPEG. They turn
// bytes into audio to write and titles to apply, keep the header bytes every new temporary
// file of an Ogg or FLAC stream must begin with, and decide the content type.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/http_client.hpp"

namespace wc::radio {

// The container fields of a session (guarded by the session's lock).
struct ContainerState {
  std::string contentType;  // lower case
  std::string sniffBuffer;
  bool sniffDone = false;
  std::string oggHeader;
  std::string flacHeader;
  std::optional<std::string> flacCapture;
  bool headersPending = false;  // set when a new temporary file is opened
};

// The ICY metadata interval (0 when absent or not a plain decimal number) and the
// lower-cased content type (empty when absent). A value holding anything outside printable
// ASCII (tab allowed) counts as absent.
struct StreamHeaders {
  std::uint64_t metaint = 0;
  std::string contentType;
};
StreamHeaders stream_response_headers(const HttpHeaders& headers);

// New connection: content type set, sniffing and captured headers reset.
void begin_stream_format(ContainerState& state, std::string_view content_type);

// What the first audio bytes of a connection show.
struct SniffResult {
  bool ogg = false;  // the caller creates an OggTitleReader
  // Ogg or FLAC: lead-in and lead-out no longer apply (the caller re-reads the options).
  bool refresh_engine = false;
};
SniffResult sniff_stream_start(ContainerState& state, std::string_view first_bytes);

// The container steps that run before every write into a temporary file: ADTS sniffing,
// FLAC header capture, and the header replay a new file needs. Answers the bytes to write
// before `chunk` (empty for most chunks).
std::string container_steps(ContainerState& state, std::string_view chunk);

// ICY framing, carried from chunk to chunk.
struct IcyDemuxState {
  enum class Phase { audio, length, metadata };
  explicit IcyDemuxState(std::uint64_t interval) : metaint(interval), audioLeft(interval) {}
  std::uint64_t metaint;
  std::uint64_t audioLeft;
  std::size_t metaLength = 0;
  Phase phase = Phase::audio;
  std::string metaBuffer;
};

// One piece of a demultiplexed stream, in stream order.
struct IcyAudio {
  std::string bytes;
};
struct IcyTitle {
  std::string text;  // not trimmed; may be empty
};
using IcyChunk = std::variant<IcyAudio, IcyTitle>;

std::vector<IcyChunk> parse_icy_metadata(IcyDemuxState& state, std::string_view chunk);

// The same split without copies: audio handed on as views into `chunk`, in order with the titles.
void split_icy_metadata(IcyDemuxState& state, std::string_view chunk,
                        const std::function<void(std::string_view)>& on_audio,
                        const std::function<void(std::string)>& on_title);

// Ogg pages of one connection: passes audio on, holds a new logical stream back until its
// comment header has given a title, and keeps the header pages. One reader per accepted
// response whose first bytes or content type are Ogg; without a reader the caller writes
// each chunk as it is. The caller handles the items in the order given:
//   OggAudio  -> write_audio_chunk(bytes).
//   OggTitle  -> under the session lock: titleChangedAt = now, and the text trimmed, the
//                station's name when it is blank; then apply_stream_title with it.
//   OggHeader -> under the session lock: container.oggHeader = bytes and, when codec is
//                not empty, container.contentType = "audio/ogg; codecs=" + codec.
// A title always comes before the pages of its logical stream, so the file the splitter
// opens for it begins with that stream's first page.
struct OggAudio {
  std::string bytes;
};
struct OggTitle {
  std::string text;  // the comment title; empty when none was found
};
struct OggHeader {
  std::string bytes;  // BOS page up to the first page with a granule position
  std::string codec;  // "vorbis", "opus", "flac" or empty
};
using OggItem = std::variant<OggAudio, OggTitle, OggHeader>;

class OggTitleReader {
 public:
  // The items of one more chunk of the stream, in stream order.
  std::vector<OggItem> feed(std::string_view chunk);

 private:
  // Assembles the packets of a held page while no title was found, looking for the comments.
  void read_comment_page(std::string_view page);

  std::string buffer_;  // an incomplete page, or at most 3 trailing bytes
  bool holding_ = false;
  std::string heldPages_;
  std::uint64_t heldCount_ = 0;
  std::string packet_;
  std::uint64_t packetIndex_ = 0;
  std::optional<std::string> foundTitle_;
  std::string codec_;
  bool collectingHeader_ = false;
  std::string headerCopy_;
};

}  // namespace wc::radio
