#pragma once
// Takes the FLAC stream out of Ogg FLAC part files: the STREAMINFO of the first mapping
// header and the audio frames in order. The header packets every part repeats are dropped;
// a packet cut by a part boundary is dropped whole. Anything that does not fit one FLAC
// stream (another codec, a second logical stream, a restart with other sample parameters)
// marks the input unusable, and the caller takes another way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wc::radio {

class OggFlacUnwrap {
 public:
  // A new part file starts: a packet left open by the last one is dropped.
  void begin_part();
  // Appends bytes of the current part; complete pages are processed, the rest waits for more.
  void feed(std::string_view bytes);
  // The 34-byte STREAMINFO body of the stream, once its first header has been read.
  const std::optional<std::string>& streaminfo() const { return streaminfo_; }
  // The FLAC frames taken so far, handed over once.
  std::string take_frames() { return std::exchange(frames_, {}); }
  bool failed() const { return failed_; }

 private:
  void process_page(std::string_view page);
  void process_packet(std::string_view packet);

  std::string scan_;
  std::string packet_;
  bool packetOpen_ = false;
  std::optional<std::uint32_t> serial_;
  std::optional<std::string> streaminfo_;
  std::string frames_;
  bool failed_ = false;
};

}  // namespace wc::radio
