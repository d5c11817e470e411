#pragma once
// Joins the part files of an Ogg stream into one logical stream: later parts repeat the
// stream's header pages, which are dropped; pages get one serial number and gap-free
// sequence numbers, granule positions continue across the joins, only the last page ends the
// stream, and every rewritten page gets its checksum. A part that starts another stream (its
// identification header differs) ends the first one and follows unchanged, as a chain.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wc::radio {

class OggJoin {
 public:
  // A new part file starts: its granule offset is unknown again.
  void begin_part();
  // Appends bytes of the current part; complete pages are processed, the rest waits for more.
  void feed(std::string_view bytes);
  // No more input: writes what is still held and marks the end of the stream.
  void finish();
  // The output produced so far, handed over once.
  std::string take_output() { return std::exchange(out_, {}); }

 private:
  void process_page(std::string page);
  void write_page(std::string page);
  void write_rebased(std::string page, std::int64_t granule);
  void flush_held_audio();
  void hold_output(std::string page);

  std::string scan_;
  std::string out_;

  bool streamSeen_ = false;
  std::string firstPacket_;
  std::uint32_t serial_ = 0;
  std::string codec_;

  std::int64_t granuleBase_ = 0;
  std::optional<std::int64_t> partOffset_;
  std::int64_t largestGranule_ = 0;
  std::uint32_t sequence_ = 0;
  std::uint64_t pagesWritten_ = 0;

  std::optional<std::string> heldAudio_;
  std::optional<std::string> heldOutput_;
  bool droppingHeaders_ = false;
  bool passThrough_ = false;
};

// Byte offsets of an Ogg page header.
inline constexpr std::size_t kOggHeaderBytes = 27;

// The length of the page that starts at `bytes[0]` ("OggS"), when all of it is there.
std::optional<std::size_t> ogg_page_length(std::string_view bytes);
std::int64_t ogg_page_granule(std::string_view page);
std::uint32_t ogg_page_serial(std::string_view page);
std::uint32_t ogg_page_sequence(std::string_view page);

}  // namespace wc::radio
