// The editor's pure rules: options, output formats, bitrates, filters, argument lists, error texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "playback/editor.hpp"
#include "playback/editor_preview.hpp"
#include "playback/editor_render.hpp"

namespace fs = std::filesystem;

namespace wc::playback {
namespace {

using Strings = std::vector<std::string>;

// Joins with single spaces and no quoting, which is enough for comparing argument lists whose
// members contain no spaces.
std::string joined(const Strings& args) {
  std::string text;
  for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

TEST(EditorOptions, ReadsDefaultsValuesAndRefusals) {
  auto defaults = read_audio_edit_options(nlohmann::json::object());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, AudioEditOptions{});

  // Whole JSON numbers are accepted for the fractional fields, as with 1 and 2 here, and an
  // unknown key is ignored.
  auto given = read_audio_edit_options(nlohmann::json{{"startFraction", 0.2}, {"endFraction", 1}, {"fadeIn", 2},
                                                      {"normalize", true}, {"bitrate", 320}, {"other", "x"}});
  ASSERT_TRUE(given);
  EXPECT_DOUBLE_EQ(given->start_fraction, 0.2);
  EXPECT_DOUBLE_EQ(given->end_fraction, 1.0);
  EXPECT_DOUBLE_EQ(given->fade_in, 2);
  EXPECT_TRUE(given->normalize);
  EXPECT_EQ(given->bitrate, 320u);

  // A key that is present but null is refused and does not fall back to the default. The bitrate
  // must be a whole number that fits 32 unsigned bits; 4294967296 is the first value too large.
  // Numbers given as text and a document that is not an object are refused as well.
  for (const auto& bad : {nlohmann::json{{"fadeIn", nullptr}}, nlohmann::json{{"denoise", 1}},
                          nlohmann::json{{"bitrate", 1.5}}, nlohmann::json{{"bitrate", -1}},
                          nlohmann::json{{"bitrate", 4294967296LL}}, nlohmann::json{{"startFraction", "0"}},
                          nlohmann::json::array()})
    EXPECT_FALSE(read_audio_edit_options(bad)) << bad.dump();
}

TEST(EditorOutput, FormatFollowsTheSourceExtensionAndCodec) {
  struct Case {
    fs::path file;
    std::optional<std::string> codec;
    Strings codec_args;
    std::string extension;
    std::optional<std::string> copy_extension;
    bool keeps_video;
  };
  const Strings mp3{"-c:a", "libmp3lame", "-q:a", "2"};
  const Strings aac{"-c:a", "aac", "-b:a", "256k"};
  // The copy extension is the one used when the audio can be taken over without encoding; nullopt
  // means it has to be encoded. It can differ from the encoding's extension: an .aac source
  // encodes to m4a but copies to aac. For Ogg the codec picks the encoder, and WAV keeps pcm_s24le
  // but turns adpcm_ms into 16-bit PCM.
  const Case cases[] = {
      {"/m/SONG.MP3", "mp3", mp3, "mp3", "mp3", true},
      {"/m/Song", std::nullopt, mp3, "mp3", "mp3", true},
      {"/m/a.m4a", "aac", aac, "m4a", "m4a", true},
      {"/m/a.aac", "aac", aac, "m4a", "aac", false},
      {"/m/a.ogg", "opus", {"-c:a", "libopus", "-b:a", "192k"}, "ogg", "ogg", false},
      {"/m/a.oga", "vorbis", {"-c:a", "libvorbis", "-q:a", "6"}, "ogg", "ogg", false},
      {"/m/a.ogg", std::nullopt, {"-c:a", "libvorbis", "-q:a", "6"}, "ogg", "ogg", false},
      {"/m/a.opus", "opus", {"-c:a", "libopus", "-b:a", "192k"}, "opus", "opus", false},
      {"/m/a.flac", "flac", {"-c:a", "flac"}, "flac", std::nullopt, true},
      {"/m/a.wav", "pcm_s24le", {"-c:a", "pcm_s24le"}, "wav", std::nullopt, false},
      {"/m/a.wav", "adpcm_ms", {"-c:a", "pcm_s16le"}, "wav", std::nullopt, false},
      {"/m/a.wav", std::nullopt, {"-c:a", "pcm_s16le"}, "wav", std::nullopt, false},
      {"/m/a.webm", "opus", mp3, "mp3", std::nullopt, true},
      {"/m/a.wma", "wmav2", mp3, "mp3", std::nullopt, true},
      {"/m/a.mkv", "flac", mp3, "mp3", std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto format = editor_output_format(source_extension(c.file), c.codec);
    EXPECT_EQ(format, (EditorOutputFormat{c.codec_args, c.extension, c.copy_extension, c.keeps_video})) << c.file;
  }
}

TEST(EditorOutput, BitrateIsRequestedOrTheSourcesClampedAndLosslessIgnoresIt) {
  struct Case {
    std::string extension;
    std::uint32_t requested;
    std::optional<std::uint32_t> source;
    Strings expected;
  };
  // A requested rate comes first and is held between 32 and 320: 500 becomes 320k and 8 becomes
  // 32k. Zero means none was requested, so the source's rate applies, with 1411 cut to 320k. If
  // neither is known the format's own quality setting stays. FLAC and WAV ignore both numbers.
  const Case cases[] = {
      {"mp3", 500, 128, {"-c:a", "libmp3lame", "-b:a", "320k"}},
      {"mp3", 8, std::nullopt, {"-c:a", "libmp3lame", "-b:a", "32k"}},
      {"mp3", 0, 128, {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {"mp3", 0, 1411, {"-c:a", "libmp3lame", "-b:a", "320k"}},
      {"mp3", 0, std::nullopt, {"-c:a", "libmp3lame", "-q:a", "2"}},
      {"m4a", 192, std::nullopt, {"-c:a", "aac", "-b:a", "192k"}},
      {"flac", 320, 900, {"-c:a", "flac"}},
      {"wav", 320, 1411, {"-c:a", "pcm_s16le"}},
  };
  for (const auto& c : cases) {
    auto format = editor_output_format(c.extension, std::nullopt);
    // Changes the format in place: a chosen bitrate takes the place of the quality or bitrate
    // arguments that editor_output_format had set.
    apply_output_bitrate(format, c.requested, c.source);
    EXPECT_EQ(format.codec_args, c.expected) << c.extension << " " << c.requested;
  }
}

TEST(EditorOutput, ProbeReadsCodecsAndBitrateFromTheInformationText) {
  const std::string text =
      "Input #0, mp3, from '/m/a.mp3':\n"
      "  Duration: 00:03:00.00, start: 0.025057, bitrate: 192 kb/s\n"
      "  Stream #0:0: Audio: mp3 (mp3float), 44100 Hz, stereo, fltp, 128 kb/s\n"
      "  Stream #0:1: Video: mjpeg (Baseline), yuvj420p, 500x500, 90k tbr (attached pic)\n";
  auto probe = probe_from_info_text(text);
  EXPECT_EQ(probe.audio_codec, "mp3");
  EXPECT_EQ(probe.video_codec, "mjpeg");
  // The audio stream's own 128 kb/s is preferred to the 192 of the whole file, which also counts
  // the cover picture. The FLAC text below gives no rate for the stream, so the overall 900 is
  // used there.
  EXPECT_EQ(probe.bitrate, 128u);
  auto overall = probe_from_info_text("  Duration: 00:00:03.00, bitrate: 900 kb/s\n  Stream #0:0: Audio: flac, 96000 Hz\n");
  EXPECT_EQ(overall.audio_codec, "flac");
  EXPECT_EQ(overall.bitrate, 900u);
  EXPECT_EQ(probe_from_info_text("").audio_codec, std::nullopt);
}

TEST(EditorArgs, StreamCopyOrAtrimWithFiltersAndFades) {
  const fs::path in = "/m/Song.mp3", out = "/m/.x.mp3";
  // The start shared by the expected command lines; what follows it depends on the format, the
  // range and the filters.
  const std::string head = "-hide_banner -nostats -loglevel error -y -protocol_whitelist file -i /m/Song.mp3 -map 0:a:0";
  const auto mp3 = editor_output_format("mp3", std::nullopt);
  const auto flac = editor_output_format("flac", std::nullopt);
  const auto wav = editor_output_format("wav", std::nullopt);
  struct Case {
    EditorOutputFormat format;
    double start;
    bool bounded;
    double length;
    Strings filters;
    fs::path output;
    std::string expected;
  };
  // With a copy extension and no filters the audio is stream-copied, and an unbounded range from
  // zero needs neither -ss nor -t. Otherwise atrim cuts the decoded audio and asetpts sets its
  // clock back to zero, which later fades count from. Times are rounded to three places, 1.23456
  // to 1.235. An unbounded range leaves out the duration, and WAV has no video mapping because it
  // keeps no picture.
  const Case cases[] = {
      {mp3, 6, true, 18, {}, out,
       head + " -map 0:v? -c:v copy -ss 6.000 -t 18.000 -c:a copy -id3v2_version 3 /m/.x.mp3"},
      {mp3, 0, false, 30, {}, out, head + " -map 0:v? -c:v copy -c:a copy -id3v2_version 3 /m/.x.mp3"},
      {flac, 1.23456, true, 2, {}, "/m/.x.flac",
       head + " -map 0:v? -c:v copy -af atrim=start=1.235:duration=2.000,asetpts=PTS-STARTPTS -c:a flac /m/.x.flac"},
      {wav, 80, false, 120, {}, "/m/.x.wav", head + " -af atrim=start=80.000,asetpts=PTS-STARTPTS -c:a pcm_s16le /m/.x.wav"},
      {mp3, 0, true, 10, {"afftdn=nr=12"}, out,
       head + " -map 0:v? -c:v copy -af atrim=start=0.000:duration=10.000,asetpts=PTS-STARTPTS,afftdn=nr=12 "
              "-c:a libmp3lame -q:a 2 -id3v2_version 3 /m/.x.mp3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(joined(build_editor_ffmpeg_args(in, c.format, c.start, c.bounded, c.length, c.filters, c.output)),
              c.expected);
}

TEST(EditorArgs, FiltersAndPlanOfRangeAndFades) {
  AudioEditOptions all;
  all.denoise = true;
  // Fractions are cut towards zero, not rounded: 12.9 gives 12 here, and the loudness of -16.5
  // below gives -16.
  all.denoise_strength = 12.9;
  all.trim_silence = true;
  all.normalize = true;
  all.loudness_target = -16.5;
  // This filter trims silence at the start. Trimming the end takes a reversal, the same filter
  // again and a second reversal.
  const std::string silence = "silenceremove=start_periods=1:start_threshold=-50dB";
  // The order counts: noise goes first so that it does not hide silence, and loudness is measured
  // last, on what remains.
  EXPECT_EQ(build_editor_filters(all), (Strings{"afftdn=nr=12", silence, "areverse", silence, "areverse",
                                               "loudnorm=I=-16:TP=-1.5:LRA=11"}));
  EXPECT_TRUE(build_editor_filters({}).empty());

  struct Case {
    AudioEditOptions options;
    double duration;
    double start, length;
    bool bounded;
    Strings filters;
  };
  auto with = [](double start, double end, double in, double out, bool trim = false) {
    AudioEditOptions o;
    o.start_fraction = start;
    o.end_fraction = end;
    o.fade_in = in;
    o.fade_out = out;
    o.trim_silence = trim;
    return o;
  };
  // For 30 seconds, 0.2 to 0.8 gives start 6 and length 18. The third row would be 0.01 seconds
  // long and is raised to 0.05. Fades of 0.01 and 0.005 are dropped. A 3-second fade-out of 30
  // starts at 27, but is left out when silence is trimmed, as that moves the end. In the last row
  // the fade-in is cut to the 1-second length, which leaves no room for a fade-out.
  const Case cases[] = {
      {with(0.2, 0.8, 0, 0), 30, 6, 18, true, {}},
      {with(0, 1, 0, 0), 30, 0, 30, false, {}},
      {with(0.999, 1, 0, 0), 10, 9.99, 0.05, false, {}},
      {with(0, 1, 2, 3), 30, 0, 30, true, {"afade=t=in:st=0:d=2.000", "afade=t=out:st=27.000:d=3.000"}},
      {with(0, 1, 0.01, 0.005), 30, 0, 30, false, {}},
      {with(0, 1, 0, 3, true), 30, 0, 30, true, {silence, "areverse", silence, "areverse"}},
      {with(0.5, 0.6, 5, 5), 10, 5, 1, true, {"afade=t=in:st=0:d=1.000"}},
  };
  for (const auto& c : cases) {
    auto plan = plan_edit(c.options, c.duration);
    // The tolerance absorbs the rounding in products such as 30 times 0.2.
    EXPECT_NEAR(plan.start, c.start, 1e-9);
    EXPECT_NEAR(plan.length, c.length, 1e-9);
    EXPECT_EQ(plan.bounded, c.bounded) << c.start;
    EXPECT_EQ(plan.filters, c.filters);
  }
}

TEST(EditorArgs, PreviewSeeksBeforeTheInputAndAlwaysEncodesAac) {
  AudioEditOptions none;
  // With -ss ahead of -i FFmpeg seeks in the input, and -t limits how much of it is read. FLAC is
  // encoded to AAC here too, unlike in an edit, where the format follows the source.
  EXPECT_EQ(joined(preview_ffmpeg_args("/m/a.flac", 12.3456, 3, none, "/t/p.m4a")),
            "-y -ss 12.346 -t 3.000 -protocol_whitelist file -i /m/a.flac -map 0:a -c:a aac -b:a 192k /t/p.m4a");
  AudioEditOptions loud;
  loud.normalize = true;
  loud.denoise = true;
  EXPECT_EQ(joined(preview_ffmpeg_args("/m/a.flac", 0, 20, loud, "/t/p.m4a")),
            "-y -ss 0.000 -t 20.000 -protocol_whitelist file -i /m/a.flac -map 0:a -af "
            "afftdn=nr=12,loudnorm=I=-16:TP=-1.5:LRA=11 -c:a aac -b:a 192k /t/p.m4a");
}

TEST(EditorArgs, ExitErrorKeepsTheLast200Characters) {
  // Of these 5000 characters just the closing 200 letters z may appear in the message.
  std::string long_output(4800, 'a');
  long_output += std::string(200, 'z');
  EXPECT_EQ(ffmpeg_exit_error(1, long_output).text(), "ffmpeg error (exit 1): " + std::string(200, 'z'));
  EXPECT_EQ(ffmpeg_exit_error(-1, "bad\n").text(), "ffmpeg error (exit -1): bad\n");
  // Characters, not bytes: a cut never splits one.
  std::string umlauts;
  for (int i = 0; i < 300; ++i) umlauts += "\xc3\xa4";
  // The umlaut takes two bytes in UTF-8, so the last 200 of the 300 characters fill 400 bytes.
  EXPECT_EQ(ffmpeg_exit_error(2, umlauts).detail.size(), 400u);
}

}  // namespace
}  // namespace wc::playback
