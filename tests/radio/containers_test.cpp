/*
 * Feeds radio byte streams to the ICY demultiplexer, the container steps and the Ogg title reader
 * in pieces of several sizes, and expects the same bytes, titles and headers wherever the cuts
 * fall. For a container, begin_stream_format clears the state and takes the label,
 * sniff_stream_start may correct it from the first bytes, and container_steps then sees each chunk
 * before it is written and returns what belongs in front of it. Setting headersPending marks the
 * start of a new file. Where a file starts in the middle of a stream, ffmpeg has to decode the
 * result.
 */
#include "radio/containers.hpp"

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/tools.hpp"
#include "radio/codec_bits.hpp"
#include "stream_fixtures.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio {
namespace {

using testing::adts_frame;
using testing::encoded_tone;
using testing::ogg_page;

// Demultiplexed output with neighbouring audio pieces joined, so that results of different
// chunkings compare equal: "A:<bytes>" and "T:<title>" entries.
std::vector<std::string> joined(const std::vector<IcyChunk>& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) {
    if (const auto* audio = std::get_if<IcyAudio>(&c)) {
      EXPECT_FALSE(audio->bytes.empty());
      // Only the last entry can grow, so a title between two pieces keeps them apart and its place
      // in the audio stays visible.
      if (!out.empty() && out.back().starts_with("A:"))
        out.back() += audio->bytes;
      else
        out.push_back("A:" + audio->bytes);
    } else {
      out.push_back("T:" + std::get<IcyTitle>(c).text);
    }
  }
  return out;
}

// Builds one ICY block: a length byte counting units of 16 bytes, the text, then zeros.
// "StreamTitle='A - B';" has 20 characters, so (20 + 15) / 16 = 2 units, 12 zeros of padding and
// 33 bytes in all. The length is a single byte, so the text may have at most 255 * 16 = 4080
// bytes.
std::string metadata_block(std::string_view text) {
  const auto blocks = (text.size() + 15) / 16;
  std::string out(1, static_cast<char>(blocks));
  out += text;
  out.append(blocks * 16 - text.size(), '\0');
  return out;
}

TEST(IcyFraming, TitlesAtExactOffsetsWhateverTheChunking) {
  const std::string a1(16000, 'a'), a2(16000, 'b'), a3(16000, 'c'), a4(500, 'd');
  const std::string stream = a1 + metadata_block("StreamTitle='A - B';") + a2 + std::string(1, '\0') + a3 +
                             metadata_block("StreamTitle='C - D';StreamUrl='';") + a4;
  // The zero length byte after a2 is an empty block: it gives no title, so a2 and a3 join. The
  // final 500 bytes come out although their interval is not full.
  const std::vector<std::string> expected = {"A:" + a1, "T:A - B", "A:" + a2 + a3, "T:C - D", "A:" + a4};

  // The sizes put cuts at the critical places: 16000 ends just before the length byte, 16001 just
  // after it, and 16033 takes in the whole first block (16000 + 1 + 32). Pieces of one byte split
  // everything.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16000}, std::size_t{16001},
                            std::size_t{16033}, stream.size()}) {
    IcyDemuxState state(16000);
    std::vector<IcyChunk> all;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      auto out = parse_icy_metadata(state, std::string_view(stream).substr(at, piece));
      all.insert(all.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
    }
    EXPECT_EQ(joined(all), expected) << "pieces of " << piece;
  }

  // The exact case: 16000 audio bytes, length byte 2, 32 bytes of metadata in one chunk.
  IcyDemuxState state(16000);
  const auto out = parse_icy_metadata(state, a1 + metadata_block("StreamTitle='A - B';"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::get<IcyAudio>(out[0]).bytes, a1);
  EXPECT_EQ(std::get<IcyTitle>(out[1]).text, "A - B");
  // After a block the state is back in audio with a full interval to count down, ready for the
  // next chunk.
  EXPECT_EQ(state.phase, IcyDemuxState::Phase::audio);
  EXPECT_EQ(state.audioLeft, 16000u);
}

TEST(IcyFraming, BlockWithoutTitleAndEmptyTitle) {
  IcyDemuxState state(4);
  const auto out = parse_icy_metadata(
      state, "abcd" + metadata_block("StreamUrl='x';") + "efgh" + metadata_block("StreamTitle='';") + "ij");
  // A block without StreamTitle says nothing about the title and yields no entry, while an empty
  // StreamTitle is reported as an empty title.
  EXPECT_EQ(joined(out), (std::vector<std::string>{"A:abcdefgh", "T:", "A:ij"}));
}

TEST(StreamHeaders, MetaintAndContentType) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::uint64_t metaint;
    std::string contentType;
  };
  // An interval may have a plus sign and blanks around it, but trailing letters, hex, a minus
  // sign, a lone sign or an overflow give 0, which stands for no metadata. Control characters
  // other than a tab, and bytes outside ASCII, void a value. The literal "81\x01" "92" is split
  // because the hex escape would otherwise swallow the digits that follow.
  const std::vector<Case> cases = {
      {{{"icy-metaint", "16000"}, {"Content-Type", "Audio/MPEG"}}, 16000, "audio/mpeg"},
      {{{"Icy-MetaInt", " +8192 "}}, 8192, ""},
      {{{"icy-metaint", "8192x"}}, 0, ""},
      {{{"icy-metaint", "0x10"}}, 0, ""},
      {{{"icy-metaint", "-5"}}, 0, ""},
      {{{"icy-metaint", "+"}}, 0, ""},
      {{{"icy-metaint", "99999999999999999999999"}}, 0, ""},
      {{{"icy-metaint", "81\x01" "92"}, {"content-type", "audio/aac\x7f"}}, 0, ""},
      {{{"content-type", "audio/ogg;\tcodecs=opus"}}, 0, "audio/ogg;\tcodecs=opus"},
      {{{"content-type", "audio/mpeg \xc3\xa4"}}, 0, ""},
      {{}, 0, ""},
  };
  for (const auto& c : cases) {
    HttpHeaders headers;
    for (const auto& [name, value] : c.fields) headers.add(name, value);
    const auto out = stream_response_headers(headers);
    EXPECT_EQ(out.metaint, c.metaint) << ::testing::PrintToString(c.fields);
    EXPECT_EQ(out.contentType, c.contentType) << ::testing::PrintToString(c.fields);
  }
}

// Writes chunks as the splitter does: the container steps first, then the chunk.
std::string write_through(ContainerState& state, std::string_view bytes, std::size_t piece) {
  std::string file;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const auto chunk = bytes.substr(at, piece);
    // What the steps return is a stream header or nothing. It has to come first, since a decoder
    // needs it before the frames in the chunk.
    file += container_steps(state, chunk);
    file += chunk;
  }
  return file;
}

TEST(AdtsSniffing, MpegLabelBecomesAacOnlyForAdtsBytes) {
  const auto adts = encoded_tone({"-c:a", "aac", "-b:a", "64k", "-f", "adts"}, "aac");
  const auto mp3 = encoded_tone({"-c:a", "libmp3lame", "-b:a", "64k"}, "mp3");
  std::string frames;
  while (frames.size() < 5000) frames += adts_frame(300);
  struct Case {
    std::string name;
    std::string bytes;
    std::string label;
    std::string expected;
  };
  // Junk ahead of the frames is tolerated within the first 4 KiB: after 1000 bytes the frames are
  // still found, after 4096 they are not and the label stays. A label that already names AAC is
  // left alone.
  const std::vector<Case> cases = {
      {"encoded aac", adts, "audio/mpeg", "audio/aac"},
      {"junk before frames", std::string(1000, '\x01') + frames, "audio/mpeg", "audio/aac"},
      {"aacp kept", frames, "audio/aacp", "audio/aacp"},
      {"mp3", mp3, "audio/mpeg", "audio/mpeg"},
      {"frames after 4 KiB", std::string(4096, '\x01') + frames, "audio/mpeg", "audio/mpeg"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1000}, std::size_t{4096}, c.bytes.size()}) {
      ContainerState state;
      begin_stream_format(state, c.label);
      // Sniffing may keep a copy of the bytes but must neither delay nor change what is written.
      EXPECT_EQ(write_through(state, c.bytes, piece), c.bytes) << c.name;
      EXPECT_EQ(state.contentType, c.expected) << c.name << ", pieces of " << piece;
      EXPECT_TRUE(state.sniffDone) << c.name;
      EXPECT_TRUE(state.sniffBuffer.empty()) << c.name;
    }
  }
}

TEST(StreamStart, SniffedKindDecidesFormat) {
  struct Case {
    std::string label;
    std::string first;
    std::string contentType;
    bool ogg;
    bool refresh;
    bool flacCapture;
  };
  // The strings are built from C literals and end at the first zero byte, so "OggS" or "fLaC"
  // alone is enough to decide. Three bytes, "Ogg", are not. A label that already says Ogg keeps
  // its codecs parameter, and a FLAC stream is also known by a frame's sync code.
  const std::vector<Case> cases = {
      {"audio/mpeg", "OggS\0\x02", "audio/ogg", true, true, false},
      {"application/ogg; codecs=opus", "OggS\0\x02", "application/ogg; codecs=opus", true, true, false},
      {"audio/mpeg", "fLaC\0\0\0\x22", "audio/flac", false, true, true},
      {"audio/flac", "\xFF\xF8\x69\x18", "audio/flac", false, true, true},
      {"audio/mpeg", "ID3\x04", "audio/mpeg", false, false, false},
      {"audio/mpeg", "Ogg", "audio/mpeg", false, false, false},
  };
  for (const auto& c : cases) {
    ContainerState state;
    // Leftovers of an earlier stream; begin_stream_format has to clear them, or an old header
    // could end up in a new file.
    state.oggHeader = "old";
    state.flacHeader = "old";
    state.sniffBuffer = "old";
    state.sniffDone = true;
    begin_stream_format(state, c.label);
    EXPECT_TRUE(state.oggHeader.empty() && state.flacHeader.empty() && state.sniffBuffer.empty());
    EXPECT_FALSE(state.sniffDone);
    const auto result = sniff_stream_start(state, c.first);
    EXPECT_EQ(state.contentType, c.contentType) << c.label;
    EXPECT_EQ(result.ogg, c.ogg) << c.label;
    EXPECT_EQ(result.refresh_engine, c.refresh) << c.label;
    // A recognised container ends the sniffing. Otherwise it stays open, so that container_steps
    // can still look for ADTS frames.
    EXPECT_EQ(state.sniffDone, c.refresh) << c.label;
    EXPECT_EQ(state.flacCapture.has_value(), c.flacCapture) << c.label;
  }
}

// Decodes the file and discards the output. With "-v error" ffmpeg prints only errors, and any
// such text counts as failure even if the exit status is good, since ffmpeg can carry on past
// damaged data. If ffmpeg is not found or does not run, the result is false and errors stays as it
// was.
bool ffmpeg_decodes(const std::filesystem::path& path, std::string& errors) {
  auto command = ffmpeg_command();
  if (!command) return false;
  command->arg("-nostdin").arg("-v").arg("error").arg("-i").arg(path.string()).arg("-f").arg("null").arg("-");
  const auto run = run_to_completion(*command);
  if (!run) return false;
  errors = run->stderr_bytes;
  return run->succeeded() && errors.empty();
}

TEST(FlacStream, HeaderCapturedAndReplayedIntoFilesStartingMidStream) {
  wc::testing::TempRoot root;
  const auto flac = encoded_tone({"-c:a", "flac"}, "flac", 2.0);
  const auto audio_offset = flac_audio_offset(flac);
  ASSERT_TRUE(audio_offset);

  ContainerState state;
  begin_stream_format(state, "application/octet-stream");
  // Sniffing only looks at these bytes. They are fed again from the start below, and the captured
  // header still holds them once.
  sniff_stream_start(state, flac.substr(0, 100));
  ASSERT_EQ(state.contentType, "audio/flac");

  // The first file starts with the stream's own header and gets nothing in front.
  state.headersPending = true;
  // Cutting at a frame start matters: a partial frame at the head of the second file could make
  // ffmpeg report errors.
  const std::size_t cut = flac.find("\xFF\xF8", flac.size() / 2);  // a frame's sync code
  ASSERT_NE(cut, std::string::npos);
  const auto first = write_through(state, std::string_view(flac).substr(0, cut), 1000);
  EXPECT_EQ(first, flac.substr(0, cut));
  EXPECT_EQ(state.flacHeader, flac.substr(0, *audio_offset));
  // The capture ends with the last metadata block; the header is kept for later files.
  EXPECT_FALSE(state.flacCapture);

  // A second file opened in the middle begins with the header and decodes.
  state.headersPending = true;
  const auto second = write_through(state, std::string_view(flac).substr(cut), 1000);
  EXPECT_EQ(second, flac.substr(0, *audio_offset) + flac.substr(cut));
  const auto path = root.path() / "second.flac";
  wc::testing::write_file(path, second);
  std::string errors;
  EXPECT_TRUE(ffmpeg_decodes(path, errors)) << errors;
}

TEST(FlacStream, NoHeaderWhenMetadataNeverEnds) {
  // A padding block announced as 2 MiB: the capture gives up after 1 MiB.
  std::string start = "fLaC";
  // The first byte marks the last metadata block, of type padding, and the other three give its
  // length: 0x200000 bytes. The explicit size of 4 keeps the zero bytes in the string.
  start += std::string("\x81\x20\x00\x00", 4);
  ContainerState state;
  begin_stream_format(state, "audio/flac");
  sniff_stream_start(state, start);
  container_steps(state, start);
  // At most 20 * 64 KiB = 1.25 MiB is fed, above the limit but below the announced 2 MiB, so the
  // capture can only have ended through the limit.
  for (int i = 0; i < 20 && state.flacCapture; ++i) container_steps(state, std::string(64 * 1024, '\0'));
  EXPECT_FALSE(state.flacCapture);
  EXPECT_TRUE(state.flacHeader.empty());
  state.headersPending = true;
  // With no captured header, a file that starts on a frame gets nothing in front.
  EXPECT_EQ(container_steps(state, "\xFF\xF8\x69\x18"), "");
}

struct OggRead {
  std::vector<std::string> titles;
  std::string audio;
  std::vector<std::size_t> titleOffsets;  // audio bytes passed on before each title
  std::vector<OggHeader> headers;
};

OggRead read_ogg(std::string_view stream, std::size_t piece) {
  OggTitleReader reader;
  OggRead out;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    for (auto& item : reader.feed(stream.substr(at, piece))) {
      if (auto* audio = std::get_if<OggAudio>(&item)) {
        EXPECT_FALSE(audio->bytes.empty());
        out.audio += audio->bytes;
      } else if (auto* title = std::get_if<OggTitle>(&item)) {
        out.titles.push_back(title->text);
        // Taken before the following audio is added, so a title that arrives ahead of its stream's
        // first page gets the offset of that page.
        out.titleOffsets.push_back(out.audio.size());
      } else {
        out.headers.push_back(std::get<OggHeader>(item));
      }
    }
  }
  return out;
}

TEST(OggStream, ChainedStreamsGiveTitlesBeforeTheirPages) {
  struct Case {
    std::string codec;
    std::vector<std::string> args;
    std::string extension;
  };
  const std::vector<Case> cases = {
      {"vorbis", {"-c:a", "libvorbis"}, "ogg"},
      {"opus", {"-c:a", "libopus"}, "opus"},
  };
  for (const auto& c : cases) {
    auto with_tags = [&](std::vector<std::string> tags) {
      auto args = c.args;
      for (auto& t : tags) {
        args.push_back("-metadata");
        args.push_back(t);
      }
      return encoded_tone(args, c.extension);
    };
    const auto one = with_tags({"TITLE=Song", "ARTIST=Band"});
    const auto two = with_tags({"ARTIST=Only Artist"});
    const auto three = with_tags({"TITLE=Only Title"});
    // Ogg streams may simply follow one another; each brings its own header pages and tags.
    const auto chained = one + two + three;

    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, chained.size()}) {
      const auto read = read_ogg(chained, piece);
      // An artist without a title gives an empty title, which also clears the one before it. A
      // title without an artist stands alone.
      EXPECT_EQ(read.titles, (std::vector<std::string>{"Band - Song", "", "Only Title"})) << c.codec;
      EXPECT_EQ(read.titleOffsets, (std::vector<std::size_t>{0, one.size(), one.size() + two.size()})) << c.codec;
      EXPECT_EQ(read.audio, chained) << c.codec << ", pieces of " << piece;
      ASSERT_EQ(read.headers.size(), 3u) << c.codec;
      EXPECT_EQ(read.headers[0].codec, c.codec);
      // The header is an exact copy of the stream's first bytes. The fixed part of an Ogg page
      // header is 27 bytes, so a longer one holds more than that.
      EXPECT_TRUE(two.starts_with(read.headers[1].bytes));
      EXPECT_GT(read.headers[1].bytes.size(), 27u);
    }
  }
}

TEST(OggStream, HeaderReplayOnlyForFilesStartingMidStream) {
  wc::testing::TempRoot root;
  const auto vorbis = encoded_tone({"-c:a", "libvorbis", "-metadata", "TITLE=Song"}, "ogg", 3.0);
  const auto read = read_ogg(vorbis, 4096);
  ASSERT_EQ(read.headers.size(), 1u);

  ContainerState state;
  begin_stream_format(state, "audio/ogg");
  // The reader hands the header out as an item, and the test stores it here for container_steps to
  // replay.
  state.oggHeader = read.headers[0].bytes;

  // A file that starts with the stream's first page gets no second copy.
  state.headersPending = true;
  EXPECT_EQ(container_steps(state, vorbis.substr(0, 200)), "");

  // A file that starts on a later page begins with the header pages and plays.
  const auto middle = vorbis.find("OggS", vorbis.size() / 2);
  ASSERT_NE(middle, std::string::npos);
  state.headersPending = true;
  const auto file = write_through(state, std::string_view(vorbis).substr(middle), 4096);
  EXPECT_EQ(file, read.headers[0].bytes + vorbis.substr(middle));
  const auto path = root.path() / "middle.ogg";
  wc::testing::write_file(path, file);
  std::string errors;
  EXPECT_TRUE(ffmpeg_decodes(path, errors)) << errors;

  // Only once per file; MP3 files never get one.
  EXPECT_EQ(container_steps(state, vorbis.substr(middle, 100)), "");
  ContainerState mp3;
  begin_stream_format(mp3, "audio/mpeg");
  // The content type decides: even with a header stored and a file pending, an MP3 stream gets
  // nothing.
  mp3.sniffDone = true;
  mp3.headersPending = true;
  mp3.oggHeader = "x";
  EXPECT_EQ(container_steps(mp3, "abc"), "");
}

TEST(OggStream, HeldStreamWithoutCommentsReleasedAfterSixteenPages) {
  // FLAC in Ogg whose metadata blocks hold no comments, and a stream of nothing but first pages.
  std::string flac = ogg_page(0x02, 0, 0, {std::string("\x7f" "FLAC\x01\x00\x00\x01", 9)});
  std::string firsts;
  for (std::uint32_t i = 1; i < 20; ++i) flac += ogg_page(0x00, 0, i, {std::string("\x01\x00\x00\x02xx", 6)});
  for (std::uint32_t i = 0; i < 16; ++i) firsts += ogg_page(0x02, 0, i, {"?"});
  for (const auto& stream : {flac, firsts}) {
    std::size_t sixteenth_end = 0;
    // The search starts one byte past the last match, so the first round finds page 2 and the
    // sixteenth finds page 17, where page 16 ends. The second stream has just 16 pages, so the
    // last search fails and the stream's size is used instead.
    for (int i = 0; i < 16; ++i) sixteenth_end = stream.find("OggS", sixteenth_end + 1);
    sixteenth_end = std::min(sixteenth_end, stream.size());

    const auto read = read_ogg(stream, 50);
    EXPECT_EQ(read.titles, std::vector<std::string>{""});
    EXPECT_EQ(read.titleOffsets, std::vector<std::size_t>{0});
    EXPECT_EQ(read.audio, stream);

    // Nothing comes out before the 16th page is complete.
    OggTitleReader reader;
    // One byte short of the page's end everything is still held; the next call starts with that
    // byte and releases it all.
    EXPECT_TRUE(reader.feed(std::string_view(stream).substr(0, sixteenth_end - 1)).empty());
    EXPECT_FALSE(reader.feed(std::string_view(stream).substr(sixteenth_end - 1)).empty());
  }
}

TEST(OggStream, JunkBetweenPagesIsDropped) {
  // A Vorbis comment packet with little-endian lengths: an empty vendor string, one comment, and
  // 0x0a for the ten characters of "TITLE=Tune".
  const auto comments = std::string("\x03vorbis", 7) + std::string("\x00\x00\x00\x00\x01\x00\x00\x00\x0a\x00\x00\x00", 12) +
                        "TITLE=Tune";
  const auto bos = ogg_page(0x02, 0, 0, {std::string("\x01vorbis", 7)});
  const auto second = ogg_page(0x00, 0, 1, {comments});
  const auto audio = ogg_page(0x00, 4096, 2, {"aaaa"});
  auto bad_version = audio;
  // Byte 4 of a page, right after "OggS", is the version. With anything but 0 the whole page is
  // dropped as junk.
  bad_version[4] = 1;
  // "junkOgg" and the final "Og" look like the start of a page, so the reader has to wait for more
  // bytes before it can reject them. Pieces of five bytes also cut through the real page marks.
  const auto stream = "xx" + bos + "junkOgg" + second + bad_version + audio + "Og";

  const auto read = read_ogg(stream, 5);
  EXPECT_EQ(read.titles, std::vector<std::string>{"Tune"});
  EXPECT_EQ(read.audio, bos + second + audio);
  ASSERT_EQ(read.headers.size(), 1u);
  EXPECT_EQ(read.headers[0].bytes, bos + second);
  EXPECT_EQ(read.headers[0].codec, "vorbis");
}

}  // namespace
}  // namespace wc::radio
