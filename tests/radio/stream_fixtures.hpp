#pragma once
// Stream bytes for the container and HLS tests: encoded by FFmpeg at test time, or built by
// hand where a test needs exact pages and frames.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace wc::radio::testing {

// A sine tone of `seconds`, encoded with `codec_args` (e.g. {"-c:a", "flac"}) into a file of
// that extension; answers the file's bytes.
std::string encoded_tone(const std::vector<std::string>& codec_args, const std::string& extension,
                         double seconds = 1.0, int frequency = 440);

// An HLS folder made by FFmpeg: "index.m3u8" with program date-times and AAC segments
// "seg000.ts", "seg001.ts", ... of about two seconds.
void write_hls_folder(const std::filesystem::path& folder, double seconds);

// One Ogg page holding whole packets (each shorter than 255 bytes); checksum set.
std::string ogg_page(std::uint8_t flags, std::uint64_t granule, std::uint32_t sequence,
                     const std::vector<std::string>& packets);

// One ADTS frame of `length` bytes (at least 7) with the given sampling index.
std::string adts_frame(std::size_t length, int sampling_index = 4);

}  // namespace wc::radio::testing
