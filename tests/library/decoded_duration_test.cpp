// The in-process decode answers what the ffmpeg program's full decode answers, to the
// hundredth it prints, for every format the library and the recorder meet.
#include <gtest/gtest.h>

#include <fstream>

#include "core/ffmpeg_probe.hpp"
#include "library/decoded_duration.hpp"
#include "library_fixture.hpp"
#include "testing/ffmpeg_run.hpp"

namespace wc::library {
namespace {

namespace fs = std::filesystem;
using wc::testing::run_ffmpeg;

class DecodedDurationTest : public testing::LibraryTest {
 protected:
  // A tone of an uneven length, so that frame padding and priming show in the hundredths.
  fs::path tone(const std::string& name, const std::string& source, const std::vector<std::string>& codec) {
    auto path = root_.path() / name;
    std::vector<std::string> args = {"-f", "lavfi", "-i", source};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(path.string());
    run_ffmpeg(args);
    return path;
  }
};

TEST_F(DecodedDurationTest, AnswersWhatTheProgramMeasures) {
  const std::string mono = "sine=frequency=440:sample_rate=44100:duration=3.217";
  const std::string stereo = "sine=frequency=330:sample_rate=48000:duration=2.9031,aformat=channel_layouts=stereo";
  const std::string low = "sine=frequency=220:sample_rate=22050:duration=1.777";
  struct Case {
    std::string name;
    std::string source;
    std::vector<std::string> codec;
    bool exact_header;
  };
  const std::vector<Case> cases = {
      {"lame.mp3", mono, {"-c:a", "libmp3lame", "-b:a", "128k"}, false},
      {"no-lame-header.mp3", mono, {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, false},
      {"vbr.mp3", stereo, {"-c:a", "libmp3lame", "-q:a", "2"}, false},
      {"low.mp3", low, {"-c:a", "libmp3lame", "-b:a", "32k", "-write_xing", "0"}, false},
      {"adts.aac", stereo, {"-c:a", "aac", "-b:a", "96k", "-f", "adts"}, false},
      {"tone.m4a", mono, {"-c:a", "aac", "-b:a", "128k"}, false},
      {"vorbis.ogg", stereo, {"-c:a", "libvorbis", "-q:a", "4"}, false},
      {"tone.opus", mono, {"-c:a", "libopus", "-b:a", "64k"}, false},
      {"tone.flac", stereo, {"-c:a", "flac"}, true},
      {"low.flac", low, {"-c:a", "flac"}, true},
      {"tone.wav", mono, {"-c:a", "pcm_s16le"}, true},
      {"float.wav", stereo, {"-c:a", "pcm_f32le"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = tone(c.name, c.source, c.codec);
    const double program = measure_decoded_duration_by_program(file);
    ASSERT_GT(program, 1);
    EXPECT_EQ(measure_decoded_duration(file), program);
    const auto header = exact_header_duration(file);
    EXPECT_EQ(header.has_value(), c.exact_header);
    if (header) {
      EXPECT_EQ(*header, program);
    }
  }
}

TEST_F(DecodedDurationTest, DamagedAndTaggedFilesToo) {
  const std::string source = "sine=frequency=440:sample_rate=44100:duration=4.31";
  // Cut in the middle of a frame.
  auto whole = tone("whole.mp3", source, {"-c:a", "libmp3lame", "-b:a", "128k"});
  auto cut = root_.path() / "cut.mp3";
  fs::copy_file(whole, cut);
  fs::resize_file(cut, fs::file_size(whole) * 2 / 3 + 77);
  // Noise in the middle of the audio.
  auto noisy = root_.path() / "noisy.mp3";
  fs::copy_file(whole, noisy);
  {
    std::fstream f(noisy, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(whole) / 2));
    f << std::string(3000, '\x55');
  }
  // A picture stream before the audio.
  auto picture = tone("cover.png", "color=c=red:s=32x32:d=1", {"-frames:v", "1"});
  auto tagged = root_.path() / "tagged.mp3";
  run_ffmpeg({"-i", picture.string(), "-i", whole.string(), "-map", "0:v", "-map", "1:a", "-c", "copy",
              "-disposition:v", "attached_pic", "-id3v2_version", "3", tagged.string()});
  // A FLAC file cut short: its header still promises the whole length.
  auto flac = tone("whole.flac", source, {"-c:a", "flac"});
  auto short_flac = root_.path() / "short.flac";
  fs::copy_file(flac, short_flac);
  fs::resize_file(short_flac, fs::file_size(flac) / 2);

  // Streams joined end to end, as recordings are: an Ogg chain restarts its clock, MP3
  // changes its rate, and a FLAC stream that restarts with other parameters goes backwards.
  auto join = [&](const std::string& name, const std::vector<fs::path>& pieces) {
    auto path = root_.path() / name;
    std::string bytes;
    for (const auto& piece : pieces) bytes += wc::testing::read_file(piece);
    wc::testing::write_file(path, bytes);
    return path;
  };
  const std::string other = "sine=frequency=330:sample_rate=48000:duration=2.9031";
  auto chained = join("chained.ogg", {tone("a.ogg", source, {"-c:a", "libvorbis"}),
                                      tone("b.ogg", other, {"-c:a", "libvorbis"})});
  auto rates = join("rates.mp3", {whole, tone("b.mp3", other, {"-c:a", "libmp3lame", "-write_xing", "0"})});
  auto restarted = join("restarted.flac", {flac, tone("b.flac", other, {"-c:a", "flac"})});

  for (const auto& file : {cut, noisy, tagged, short_flac, chained, rates, restarted}) {
    SCOPED_TRACE(file.filename().string());
    const double program = measure_decoded_duration_by_program(file);
    ASSERT_GT(program, 1);
    EXPECT_EQ(measure_decoded_duration(file), program);
  }
  EXPECT_FALSE(exact_header_duration(short_flac));  // its header promises more than it holds
  // A cover picture beside the sound leaves the header's count exact.
  auto covered = root_.path() / "covered.flac";
  run_ffmpeg({"-i", flac.string(), "-i", picture.string(), "-map", "0:a", "-map", "1:v", "-c", "copy",
              "-disposition:v", "attached_pic", covered.string()});
  EXPECT_EQ(exact_header_duration(covered), measure_decoded_duration_by_program(covered));
}

TEST_F(DecodedDurationTest, WhatTheLibrariesRefuseGoesToTheProgram) {
  auto noise = root_.path() / "noise.mp3";
  wc::testing::write_file(noise, std::string(6000, 'x'));
  EXPECT_EQ(measure_decoded_duration(noise), 0);
  EXPECT_EQ(measure_decoded_duration(root_.path() / "missing.flac"), 0);
  EXPECT_EQ(measure_decoded_duration("relative.flac"), 0);
  EXPECT_FALSE(exact_header_duration(noise));
}

// A measurement is remembered only for the file as it was: rewritten in place, or replaced by
// another file under its name, it is measured anew.
TEST_F(DecodedDurationTest, AChangedFileIsMeasuredAgain) {
  const std::vector<std::string> mp3 = {"-c:a", "libmp3lame", "-b:a", "128k"};
  const auto file = tone("track.mp3", "sine=frequency=440:sample_rate=44100:duration=2.5", mp3);
  const double first = measure_decoded_duration(file);
  ASSERT_GT(first, 2);
  EXPECT_EQ(measure_decoded_duration(file), first);

  tone("track.mp3", "sine=frequency=440:sample_rate=44100:duration=3.5", {"-y", "-c:a", "libmp3lame", "-b:a", "128k"});
  const double rewritten = measure_decoded_duration(file);
  EXPECT_EQ(rewritten, measure_decoded_duration_by_program(file));
  EXPECT_GT(rewritten, first + 0.9);

  const auto other = tone("other.mp3", "sine=frequency=440:sample_rate=44100:duration=1.5", mp3);
  fs::rename(other, file);
  EXPECT_EQ(measure_decoded_duration(file), measure_decoded_duration_by_program(file));
  EXPECT_LT(measure_decoded_duration(file), first - 0.9);
}

}  // namespace
}  // namespace wc::library
