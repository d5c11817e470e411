#pragma once
// Byte fixtures of the containers the gapless readers parse, built in the tests: MP4 boxes with
// an edit list and an iTunSMPB comment, ID3v2 tags and MPEG Layer III frames with Xing/LAME
// headers. Shared by the reader tests and their mutation run.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace wc::testing::containers {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void put64(Bytes& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v >> 32));
  put32(out, static_cast<std::uint32_t>(v));
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) append(out, part);
  return out;
}

inline Bytes box(std::string_view type, const Bytes& body) {
  Bytes out;
  put32(out, static_cast<std::uint32_t>(body.size() + 8));
  append(out, type);
  append(out, body);
  return out;
}
// The same with the 64-bit size form (size field 1).
inline Bytes box64(std::string_view type, const Bytes& body) {
  Bytes out;
  put32(out, 1);
  append(out, type);
  put64(out, body.size() + 16);
  append(out, body);
  return out;
}

inline Bytes ftyp() { return box("ftyp", Bytes{'M', '4', 'A', ' ', 0, 0, 0, 0}); }

// "mvhd" or "mdhd" body of version 0 or 1 with its time scale.
inline Bytes header_with_scale(std::uint8_t version, std::uint32_t scale) {
  Bytes body{version, 0, 0, 0};
  if (version == 1) {
    put64(body, 0);
    put64(body, 0);
  } else {
    put32(body, 0);
    put32(body, 0);
  }
  put32(body, scale);
  put32(body, 0);  // duration
  return body;
}

inline Bytes hdlr(std::string_view handler) {
  Bytes body{0, 0, 0, 0, 0, 0, 0, 0};
  append(body, handler);
  append(body, Bytes(12, 0));
  return body;
}

struct EditEntry {
  std::uint64_t duration;
  std::int64_t media_time;
};

inline Bytes elst(std::uint8_t version, std::initializer_list<EditEntry> entries) {
  Bytes body{version, 0, 0, 0};
  put32(body, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    if (version == 1) {
      put64(body, e.duration);
      put64(body, static_cast<std::uint64_t>(e.media_time));
    } else {
      put32(body, static_cast<std::uint32_t>(e.duration));
      put32(body, static_cast<std::uint32_t>(e.media_time));
    }
    put32(body, 0x00010000);  // media rate 1.0
  }
  return body;
}

inline Bytes trak(std::string_view handler, std::uint32_t media_scale, const Bytes& edit_list) {
  Bytes mdia = cat({box("mdhd", header_with_scale(0, media_scale)), box("hdlr", hdlr(handler))});
  return box("trak", cat({box("tkhd", Bytes(84, 0)), box("edts", box("elst", edit_list)), box("mdia", mdia)}));
}

// The metadata atom an AAC encoder writes: "----" with mean, name and a data atom.
inline Bytes itunes_comment(std::string_view value) {
  Bytes data{0, 0, 0, 1, 0, 0, 0, 0};
  append(data, value);
  Bytes name{0, 0, 0, 0};
  append(name, "iTunSMPB");
  Bytes mean{0, 0, 0, 0};
  append(mean, "com.apple.iTunes");
  Bytes ilst = box("----", cat({box("mean", mean), box("name", name), box("data", data)}));
  Bytes meta{0, 0, 0, 0};
  append(meta, box("ilst", ilst));
  return box("udta", box("meta", meta));
}

inline constexpr std::string_view kSmpbText = " 00000000 00000840 00000300 0000000000010000 00000000";

// An AAC-in-MP4 moov body: a video track first, then the sound track with an edit list whose
// first entry is empty, then the iTunSMPB comment.
inline Bytes sample_moov() {
  return cat({box("mvhd", header_with_scale(0, 1000)), trak("vide", 25, elst(0, {{10000, 0}})),
              trak("soun", 44100, elst(0, {{0, -1}, {10000, 2112}})), itunes_comment(kSmpbText)});
}

inline Bytes sample_mp4() { return cat({ftyp(), box("free", Bytes(20, 0)), box("moov", sample_moov())}); }

// An ID3v2.3 tag (flags byte as given) holding one frame.
inline Bytes id3_tag(const Bytes& frames, std::uint8_t flags = 0) {
  Bytes out{'I', 'D', '3', 3, 0, flags};
  const auto n = static_cast<std::uint32_t>(frames.size());
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<std::uint8_t>((n >> shift) & 0x7F));
  append(out, frames);
  if (flags & 0x10) append(out, Bytes{'3', 'D', 'I', 3, 0, flags, out[6], out[7], out[8], out[9]});
  return out;
}

// A COMM frame "iTunSMPB" with the value, plain (encoding 0) or UTF-16 with byte-order marks.
inline Bytes comm_frame(std::string_view value, bool utf16) {
  Bytes body{static_cast<std::uint8_t>(utf16 ? 1 : 0), 'e', 'n', 'g'};
  auto text = [&](std::string_view s) {
    if (utf16) {
      append(body, Bytes{0xFF, 0xFE});
      for (char c : s) append(body, Bytes{static_cast<std::uint8_t>(c), 0});
      append(body, Bytes{0, 0});
    } else {
      append(body, s);
      body.push_back(0);
    }
  };
  text("iTunSMPB");
  text(value);
  Bytes out;
  append(out, "COMM");
  put32(out, static_cast<std::uint32_t>(body.size()));
  append(out, Bytes{0, 0});
  append(out, body);
  return out;
}

// The first frame of a LAME-encoded MPEG-1 Layer III file at 128 kbit/s, 44100 Hz (417 bytes),
// with a Xing or Info header (flags as given) and a LAME extension, followed by a second frame
// header. `frame_count`, delay and padding as the encoder wrote them.
inline Bytes lame_frame(bool mono, std::uint32_t flags, std::uint32_t frame_count, std::uint32_t delay,
                        std::uint32_t padding, std::string_view tag = "Xing") {
  Bytes frame{0xFF, 0xFB, 0x90, static_cast<std::uint8_t>(mono ? 0xC0 : 0x00)};
  frame.resize(4 + (mono ? 17 : 32), 0);
  append(frame, tag);
  put32(frame, flags);
  if (flags & 1) put32(frame, frame_count);
  if (flags & 2) put32(frame, 123456);
  if (flags & 4) append(frame, Bytes(100, 7));
  if (flags & 8) put32(frame, 57);
  append(frame, "LAME3.100");
  frame.resize(frame.size() + 12, 0);
  frame.push_back(static_cast<std::uint8_t>(delay >> 4));
  frame.push_back(static_cast<std::uint8_t>(((delay & 0x0F) << 4) | (padding >> 8)));
  frame.push_back(static_cast<std::uint8_t>(padding & 0xFF));
  frame.resize(417, 0);
  append(frame, Bytes{0xFF, 0xFB, 0x90, 0x00});
  frame.resize(frame.size() + 40, 0);
  return frame;
}

}  // namespace wc::testing::containers
