#pragma once
// Audio files made at test time with FFmpeg, and the program's own decode for comparison.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace wc::playback::testing {

struct AudioFixture {
  std::string name;               // "mp3", "flac-24-96", ...
  std::string file;               // file name in the fixture folder
  std::vector<std::string> args;  // FFmpeg's arguments that make it (output path appended)
};

// Short tones in the formats the player meets: MP3, AAC (m4a), 24-bit 96 kHz FLAC, Opus,
// Vorbis, mono WAV and 5.1 FLAC.
const std::vector<AudioFixture>& audio_fixtures();

// Makes `fixture` in `folder` (once per folder) and returns its path.
std::filesystem::path make_fixture(const std::filesystem::path& folder, const AudioFixture& fixture);

// A tone of `seconds` (MP3 unless the extension says otherwise).
std::filesystem::path make_tone(const std::filesystem::path& path, double seconds, int frequency = 440);

// What `ffmpeg -nostdin -hide_banner -nostats -loglevel info -i F -map 0:a:0 -vn -sn -dn
// -ac 2 -ar R -f f32le pipe:1` writes.
std::string program_pcm(const std::filesystem::path& file, std::uint32_t rate);

std::string read_bytes(const std::filesystem::path& path);

}  // namespace wc::playback::testing
