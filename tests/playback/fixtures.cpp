/*
 * Makes the audio the playback tests decode and the reference bytes they compare with. Fixtures
 * and tones come from FFmpeg's synthetic sources, so no audio files need to be stored with the
 * tests. A test makes a file, has the player decode it, and holds the result against what a
 * separate FFmpeg run prints for the same file and rate.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/process.hpp"
#include "core/tools.hpp"
#include "testing/ffmpeg_run.hpp"

namespace fs = std::filesystem;

namespace wc::playback::testing {

// Built on the first call and kept until the program ends, so callers may hold the reference.
const std::vector<AudioFixture>& audio_fixtures() {
  static const std::vector<AudioFixture> fixtures{
      {"mp3", "tone.mp3", {"-f", "lavfi", "-i", "sine=f=440:sample_rate=44100:d=3", "-c:a", "libmp3lame", "-b:a", "128k"}},
      {"m4a", "tone.m4a", {"-f", "lavfi", "-i", "sine=f=523:sample_rate=44100:d=3", "-c:a", "aac", "-b:a", "128k"}},
      {"flac-24-96", "tone.flac",
       {"-f", "lavfi", "-i", "sine=f=660:sample_rate=96000:d=3", "-c:a", "flac", "-sample_fmt", "s32"}},
      {"opus", "tone.opus", {"-f", "lavfi", "-i", "sine=f=700:sample_rate=48000:d=3", "-c:a", "libopus"}},
      {"vorbis", "tone.ogg", {"-f", "lavfi", "-i", "sine=f=350:sample_rate=44100:d=3", "-c:a", "libvorbis"}},
      {"mono-wav", "mono.wav", {"-f", "lavfi", "-i", "sine=f=300:sample_rate=22050:d=3", "-c:a", "pcm_s16le"}},
      {"flac-5.1", "surround.flac",
       {"-f", "lavfi", "-i",
        "aevalsrc=sin(300*2*PI*t)|sin(400*2*PI*t)|sin(500*2*PI*t)|0.3*sin(60*2*PI*t)|sin(600*2*PI*t)|"
        "sin(700*2*PI*t):c=5.1:s=48000:d=3",
        "-c:a", "flac"}},
  };
  return fixtures;
}

fs::path make_fixture(const fs::path& folder, const AudioFixture& fixture) {
  auto path = folder / fixture.file;
  if (!fs::exists(path)) {
    fs::create_directories(folder);
    // The shared list is const, so the output path goes on a copy.
    auto args = fixture.args;
    args.push_back(path.string());
    wc::testing::run_ffmpeg(args);
  }
  return path;
}

fs::path make_tone(const fs::path& path, double seconds, int frequency) {
  fs::create_directories(path.parent_path());
  wc::testing::run_ffmpeg({"-f", "lavfi", "-i",
                           "sine=f=" + std::to_string(frequency) + ":sample_rate=44100:d=" + std::to_string(seconds),
                           path.string()});
  return path;
}

// Runs FFmpeg to its end and takes the raw samples from standard output: interleaved stereo
// floats, 8 bytes a frame, with no header. A failed run also fails the calling test.
std::string program_pcm(const fs::path& file, std::uint32_t rate) {
  auto command = ffmpeg_command();
  EXPECT_TRUE(command);
  // EXPECT_TRUE records a failure but carries on, so this return keeps the missing command from
  // being used.
  if (!command) return {};
  for (const char* arg : {"-nostdin", "-hide_banner", "-nostats", "-loglevel", "info", "-i"}) command->arg(arg);
  command->arg(file.string());
  for (const char* arg : {"-map", "0:a:0", "-vn", "-sn", "-dn", "-ac", "2", "-ar"}) command->arg(arg);
  command->arg(std::to_string(rate)).arg("-f").arg("f32le").arg("pipe:1");
  auto run = run_to_completion(*command);
  EXPECT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error().text());
  return run ? run->stdout_bytes : std::string();
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace wc::playback::testing
