/*
 * Feeds handmade Ogg pages to OggFlacUnwrap and checks which FLAC frames come out. The helpers
 * build pages, header packets and frames; unwrap_parts then plays the recorder's part files
 * through one unwrapper, cut into pieces of a chosen size. The cases cover packets across pages
 * and parts, repeated headers, restarts and streams that must be refused.
 */
#include <gtest/gtest.h>

#include "radio/ogg_flac.hpp"

namespace wc::radio {
namespace {

// A page of one logical stream with the lacing given: no checksum, which the unwrap ignores.
std::string flac_page(std::uint8_t flags, std::uint32_t serial, const std::vector<std::uint8_t>& lacing, std::string_view body) {
  std::string page = "OggS";
  page.push_back('\0');
  page.push_back(static_cast<char>(flags));
  page.append(8, '\0');
  // The serial is stored with its low byte first. The zeros before it are the granule position,
  // those after it the sequence number and the checksum.
  for (int i = 0; i < 4; ++i) page.push_back(static_cast<char>((serial >> (8 * i)) & 0xFF));
  page.append(8, '\0');
  page.push_back(static_cast<char>(lacing.size()));
  for (auto l : lacing) page.push_back(static_cast<char>(l));
  page.append(body);
  return page;
}

std::string streaminfo_body(std::uint8_t rate_byte) {
  std::string info(34, '\x01');
  // The sample rate starts at byte 10 of STREAMINFO, so another value here means another format.
  info[10] = static_cast<char>(rate_byte);
  return info;
}

// The mapping's first packet: signature, version 1.0, one more header, then "fLaC" and STREAMINFO.
std::string first_packet(std::uint8_t rate_byte) {
  // The length is given because the text holds zero bytes. 17 bytes and the 34 of STREAMINFO make
  // the 51 in the lacing of headers().
  return std::string("\x7f" "FLAC\x01\x00\x00\x01" "fLaC\x00\x00\x00\x22", 17) + streaminfo_body(rate_byte);
}

// 0x84 marks the last metadata block, of type 4, followed by its length of 4.
const std::string kComment("\x84\x00\x00\x04" "abcd", 8);

std::string frame(char fill, std::size_t length) {
  std::string f(length, fill);
  // FF F8 is the sync code a FLAC frame starts with.
  f[0] = '\xFF';
  f[1] = '\xF8';
  return f;
}

// The header pages every part starts with.
std::string headers(std::uint32_t serial, std::uint8_t rate_byte = 0x0A) {
  return flac_page(0x02, serial, {51}, first_packet(rate_byte)) + flac_page(0x00, serial, {8}, kComment);
}

struct Unwrapped {
  std::optional<std::string> streaminfo;
  std::string frames;
  bool failed = false;
};

// One unwrapper sees all parts, since a repeated header can only be recognised by remembering the
// first. begin_part has to come before a part's bytes: it tells that a packet left open will not
// be continued.
Unwrapped unwrap_parts(const std::vector<std::string>& parts, std::size_t piece) {
  OggFlacUnwrap unwrap;
  Unwrapped out;
  for (const auto& part : parts) {
    unwrap.begin_part();
    for (std::size_t at = 0; at < part.size(); at += piece) {
      unwrap.feed(std::string_view(part).substr(at, piece));
      out.frames += unwrap.take_frames();
    }
  }
  out.streaminfo = unwrap.streaminfo();
  out.failed = unwrap.failed();
  return out;
}

TEST(OggFlacUnwrap, FramesComeOutOfThePagesWhole) {
  // A lacing value of 255 means the packet goes on, a smaller one ends it. So b is 255 + 45 and d
  // is 255 + 30 bytes.
  const auto a = frame('a', 10), b = frame('b', 300), c = frame('c', 20), d = frame('d', 255 + 30);
  // b spans two pages; the second part starts with the last page of d, whose start it never saw.
  const auto spanning = flac_page(0x00, 7, {10, 255}, a + b.substr(0, 255)) + flac_page(0x01, 7, {45}, b.substr(255));
  const auto d_start = flac_page(0x00, 7, {255}, d.substr(0, 255));
  const auto d_rest = flac_page(0x01, 7, {30, 20}, d.substr(255) + c);

  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::string frames;
    bool failed;
  };
  // In the second case d is cut by the part boundary. Its tail of 30 bytes opens the next part
  // without a start and is dropped, while c on the same page is kept.
  const std::vector<Case> cases = {
      {"one part", {headers(7) + spanning + d_start + d_rest}, a + b + d + c, false},
      {"headers repeated, a packet cut by the part boundary",
       {headers(7) + spanning + d_start, d_rest + headers(7) + flac_page(0x00, 7, {20}, c)},
       a + b + c + c, false},
      {"garbage before the first page", {"xyzOgg" + headers(7) + spanning}, a + b, false},
      {"the stream restarts with the same format", {headers(7) + spanning, headers(9) + flac_page(0x00, 9, {20}, c)}, a + b + c, false},
      {"the stream restarts with another sample rate", {headers(7) + spanning, headers(9, 0x0B) + flac_page(0x00, 9, {20}, c)}, a + b,
       true},
      {"a second logical stream", {headers(7) + spanning + flac_page(0x00, 8, {20}, c)}, a + b, true},
      {"audio before any stream header", {flac_page(0x02, 7, {20}, c)}, "", true},
  };
  for (const auto& c : cases) {
    // Single bytes split every header and page; the largest size passes each part in one call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      const auto out = unwrap_parts(c.parts, piece);
      EXPECT_EQ(out.failed, c.failed) << c.name << " in pieces of " << piece;
      if (!c.failed) {
        EXPECT_EQ(out.frames, c.frames) << c.name << " in pieces of " << piece;
        EXPECT_EQ(out.streaminfo, streaminfo_body(0x0A)) << c.name;
      } else {
        // After a failure only a prefix is required, so the test does not fix how much was given
        // out before it.
        EXPECT_TRUE(c.frames.starts_with(out.frames)) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace wc::radio
