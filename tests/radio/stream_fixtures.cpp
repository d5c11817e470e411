/*
 * Makes audio data for the tests in two ways. Sine tones are encoded by running ffmpeg, either to
 * a single file returned as bytes or to a folder with an HLS playlist. Ogg pages and ADTS frames
 * are put together byte by byte, which gives exact control over their header fields.
 */
#include "stream_fixtures.hpp"

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "testing/ffmpeg_run.hpp"
#include "core/tools.hpp"
#include "radio/codec_bits.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio::testing {
namespace fs = std::filesystem;

namespace {

using wc::testing::run_ffmpeg;

// These arguments have to come first, since ffmpeg applies options to the next file named after
// them.
std::vector<std::string> tone_input(double seconds, int frequency) {
  return {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds)};
}

}  // namespace

std::string encoded_tone(const std::vector<std::string>& codec_args, const std::string& extension, double seconds,
                         int frequency) {
  wc::testing::TempRoot scratch;
  const auto path = scratch.path() / ("tone." + extension);
  auto args = tone_input(seconds, frequency);
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  args.push_back(path.string());
  run_ffmpeg(args);
  // Read into memory before the scratch folder goes out of scope.
  return wc::testing::read_file(path);
}

void write_hls_folder(const fs::path& folder, double seconds) {
  fs::create_directories(folder);
  auto args = tone_input(seconds, 440);
  // List size 0 keeps every segment in the playlist. The last option's value, the segment name
  // pattern, is added after the loop.
  for (std::string a : {"-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
                        "-hls_playlist_type", "vod", "-hls_flags", "program_date_time", "-hls_segment_filename"})
    args.push_back(a);
  args.push_back((folder / "seg%03d.ts").string());
  args.push_back((folder / "index.m3u8").string());
  run_ffmpeg(args);
}

// Each packet gets a single length byte, so packets must be shorter than 255 bytes, with at most
// 255 on a page.
std::string ogg_page(std::uint8_t flags, std::uint64_t granule, std::uint32_t sequence,
                     const std::vector<std::string>& packets) {
  std::string page = "OggS";
  page.push_back('\0');
  page.push_back(static_cast<char>(flags));
  for (int i = 0; i < 8; ++i) page.push_back(static_cast<char>((granule >> (8 * i)) & 0xFF));
  for (int i = 0; i < 4; ++i) page.push_back(static_cast<char>(0x5A));  // serial
  for (int i = 0; i < 4; ++i) page.push_back(static_cast<char>((sequence >> (8 * i)) & 0xFF));
  // The checksum field must be zero while the checksum is computed.
  page.append(4, '\0');
  page.push_back(static_cast<char>(packets.size()));
  for (const auto& p : packets) page.push_back(static_cast<char>(p.size()));
  for (const auto& p : packets) page += p;
  ogg_page_crc(page);
  return page;
}

// `length` includes the 7 header bytes, so it must be at least 7, and at most 8191 to fit 13 bits.
// Those are spread over three bytes: 300 gives 0, 0x25 and 0x9F in the places for the length.
std::string adts_frame(std::size_t length, int sampling_index) {
  std::string frame(length, '\x11');
  frame[0] = '\xFF';
  frame[1] = '\xF1';
  frame[2] = static_cast<char>(0x40 | (sampling_index << 2));
  frame[3] = static_cast<char>(0x80 | ((length >> 11) & 0x03));
  frame[4] = static_cast<char>((length >> 3) & 0xFF);
  frame[5] = static_cast<char>(((length & 0x07) << 5) | 0x1F);
  frame[6] = '\xFC';
  return frame;
}

}  // namespace wc::radio::testing
